#pragma once
// The identity page's "ID užívateľa" sub-page: the eKasa switches and response
// time-out, the receipt header made from the identity data and the refresh
// button.
//
// The form is SettingsIdUserPage.ui; the window places the page in its card and
// the handler units reach the controls through `form()`.
#include "gui/settings/SettingsPage.h"

#include <memory>

namespace Ui {
class SettingsIdUserPage;
}

namespace orvik::zk7300::gui {

class SettingsIdUserPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsIdUserPage(QWidget* parent = nullptr);
    ~SettingsIdUserPage() override;

    Ui::SettingsIdUserPage& form() const { return *ui_; }

    std::vector<ConfigRow> configRows(const SettingsPageServices& services) const override;

private:
    std::unique_ptr<Ui::SettingsIdUserPage> ui_;
};

}  // namespace orvik::zk7300::gui
