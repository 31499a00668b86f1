#pragma once
// The settings window's two tools: the button on the printer settings sub-page that
// tests the mail server with the e-mail group's values as they stand (nothing stored),
// and the expert page's firmware panel (SettingsFirmwarePanel), which this class
// connects with the same services. The tools themselves are in SettingsTools.h
// (main thread).
#include "gui/common/FileChooser.h"
#include "gui/settings/SettingsTools.h"

#include <QObject>

#include <string>

namespace orvik::zk7300::gui {

class SettingsWindow;

class SettingsMailAndFirmware final : public QObject {
    Q_OBJECT
public:
    struct Services {
        // The firmware folder lies here.
        std::string programFolder;
        // Null: QFileDialog.
        IFileChooser* files = nullptr;
        // The mail test's sender; empty: delivery's SMTP sender.
        EmailFactory makeEmail;
        // The firmware update's outside; prepareChdu and disconnectPrinter default to
        // the window's model.
        FirmwareUpdatePorts firmware;
    };

    SettingsMailAndFirmware(SettingsWindow& window, Services services);

    void testMail() const;

private:
    SettingsWindow& window_;
    Services services_;
};

}  // namespace orvik::zk7300::gui
