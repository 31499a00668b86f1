#pragma once
// The expert page: the general switches, language and style, precision lists,
// the drawer and its test, the test mode, and the CHDU firmware file with its
// update button.
//
// The form is SettingsExpertOptionsPage.ui; the page's rows and handlers are below, and other pages
// reach its controls through `form()`.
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

    // The test mode as the printer has it, on the switch and the button (read on the
    // window's device job whenever the page is shown).
    void updateTestModeButton();
    void showTestMode(bool on);
    void switchTestMode();
    void testDrawer();
    // The precision lists follow the fixed-formatting switch.
    void formatSwitchClicked();
    // The firmware panel: the file chosen from the program's firmware folder, and the
    // update started with it.
    void chooseFirmware() const;
    void updateFirmware() const;

protected:
    void connectHandlers() override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::SettingsExpertOptionsPage> ui_;
};

}  // namespace orvik::zk7300::gui
