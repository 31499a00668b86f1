#pragma once
// The connection page's TCP/IP sub-page: the printer's host, port and time-outs
// with the test button under them.
//
// The form is SettingsTcpLinkPage.ui; the window places the page in its card
// and the handler units reach the controls through `form()`.
#include "gui/settings/SettingsPage.h"

#include <memory>

namespace Ui {
class SettingsTcpLinkPage;
}

namespace orvik::zk7300::gui {

class SettingsTcpLinkPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsTcpLinkPage(QWidget* parent = nullptr);
    ~SettingsTcpLinkPage() override;

    Ui::SettingsTcpLinkPage& form() const { return *ui_; }

    std::vector<ConfigRow> configRows(const SettingsPageServices& services) const override;

private:
    std::unique_ptr<Ui::SettingsTcpLinkPage> ui_;
};

}  // namespace orvik::zk7300::gui
