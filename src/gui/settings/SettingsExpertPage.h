#pragma once
// The settings window's expert page: the printer's test mode (shown by a switch,
// switched by its button and read afresh whenever the page is shown), the cash
// drawer test, and the precision lists that follow the fixed-formatting switch.
//
// The controls are the expert page's form; this unit adds the handlers. Main thread;
// the printer operations are synchronous.
#include "gui/common/FileChooser.h"
#include "gui/settings/SettingsTools.h"

#include <QObject>

#include <string>

namespace Ui {
class SettingsExpertOptionsPage;
}

namespace orvik::zk7300::gui {

class SettingsExpertOptionsPage;
class SettingsWindow;

class SettingsExpertPage final : public QObject {
    Q_OBJECT
public:
    explicit SettingsExpertPage(SettingsWindow& window);

    void updateTestModeButton();
    void switchTestMode();
    void testDrawer();
    void formatSwitchClicked();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SettingsWindow& window_;
    SettingsExpertOptionsPage& page_;
    Ui::SettingsExpertOptionsPage& form_;
};

// The expert page's CHDU firmware panel: the firmware file chosen from the program's
// firmware folder, and the update started with it (main thread).
class SettingsFirmwarePanel final : public QObject {
    Q_OBJECT
public:
    struct Services {
        // The firmware folder lies here.
        std::string programFolder;
        // Null: QFileDialog.
        IFileChooser* files = nullptr;
        // The update's outside; prepareChdu and disconnectPrinter default to the
        // window's model.
        FirmwareUpdatePorts firmware;
    };

    SettingsFirmwarePanel(SettingsWindow& window, Services services);

    void chooseFirmware() const;
    void updateFirmware() const;

private:
    SettingsWindow& window_;
    Ui::SettingsExpertOptionsPage& form_;
    Services services_;
};

}  // namespace orvik::zk7300::gui
