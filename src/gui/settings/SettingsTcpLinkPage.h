#pragma once
// The connection page's TCP/IP sub-page: the printer's host, port and time-outs
// with the test button under them.
//
// The form is SettingsTcpLinkPage.ui; the page's rows and handlers are below, and other pages
// reach its controls through `form()`.
#include "gui/settings/SettingsPage.h"

#include <memory>

class TcpPrinterConfig;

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

    // The configuration the test hands to the model (FmException -507 naming a field
    // that does not hold a whole number).
    TcpPrinterConfig tcpTestConfig() const;
    void testTcp();

protected:
    void connectHandlers() override;

private:
    std::unique_ptr<Ui::SettingsTcpLinkPage> ui_;
};

}  // namespace orvik::zk7300::gui
