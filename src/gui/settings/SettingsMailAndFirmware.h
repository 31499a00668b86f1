#pragma once
// The settings window's two tools on the printer settings sub-page: the button that
// tests the mail server with the e-mail group's values as they stand (nothing stored),
// and the firmware panel that picks a CHDU firmware file and starts the update. The
// tools themselves are in SettingsTools.h; this class adds their controls and
// handlers to the window (main thread).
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
    void chooseFirmware() const;
    void updateFirmware() const;

private:
    QString fieldText(const char* name) const;

    SettingsWindow& window_;
    Services services_;
};

}  // namespace orvik::zk7300::gui
