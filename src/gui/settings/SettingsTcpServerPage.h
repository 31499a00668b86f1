#pragma once
// The bill channel page's TCP server sub-page: the server's address, port and
// times, and the allowed peers with the address edits and the buttons beside
// the list.
//
// The form is SettingsTcpServerPage.ui; the window places the page in its card
// and the handler units reach the controls through `form()`.
#include "gui/settings/SettingsPage.h"

#include <memory>

namespace Ui {
class SettingsTcpServerPage;
}

namespace orvik::zk7300::gui {

class SettingsTcpServerPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsTcpServerPage(QWidget* parent = nullptr);
    ~SettingsTcpServerPage() override;

    Ui::SettingsTcpServerPage& form() const { return *ui_; }

    std::vector<ConfigRow> configRows(const SettingsPageServices& services) const override;

private:
    std::unique_ptr<Ui::SettingsTcpServerPage> ui_;
};

}  // namespace orvik::zk7300::gui
