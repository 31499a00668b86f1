#pragma once
// The expert page: the general switches, language and style, precision lists,
// the drawer and its test, the test mode, and the CHDU firmware file with its
// update button.
//
// The form is SettingsExpertOptionsPage.ui; the window places the page in its
// card and the handler units reach the controls through `form()`.
#include "gui/settings/SettingsPage.h"

#include <memory>

namespace Ui {
class SettingsExpertOptionsPage;
}

namespace orvik::zk7300::gui {

class SettingsExpertOptionsPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsExpertOptionsPage(QWidget* parent = nullptr);
    ~SettingsExpertOptionsPage() override;

    Ui::SettingsExpertOptionsPage& form() const { return *ui_; }

    std::vector<ConfigRow> configRows(const SettingsPageServices& services) const override;

private:
    std::unique_ptr<Ui::SettingsExpertOptionsPage> ui_;
};

}  // namespace orvik::zk7300::gui
