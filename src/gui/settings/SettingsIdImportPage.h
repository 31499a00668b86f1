#pragma once
// The identity page's "Import/Export" sub-page: the two XML files and the
// certificate's password with the buttons that read them and write them into
// the CHDU, and the memo showing what was read.
//
// The form is SettingsIdImportPage.ui; the window places the page in its card
// and the handler units reach the controls through `form()`.
#include "gui/settings/SettingsPage.h"

#include <memory>

namespace Ui {
class SettingsIdImportPage;
}

namespace orvik::zk7300::gui {

class SettingsIdImportPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsIdImportPage(QWidget* parent = nullptr);
    ~SettingsIdImportPage() override;

    Ui::SettingsIdImportPage& form() const { return *ui_; }

    std::vector<ConfigRow> configRows(const SettingsPageServices& services) const override;

private:
    std::unique_ptr<Ui::SettingsIdImportPage> ui_;
};

}  // namespace orvik::zk7300::gui
