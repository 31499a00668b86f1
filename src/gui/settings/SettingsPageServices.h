#pragma once
// What the settings pages use outside the window; every member may be empty.
#include "gui/settings/SettingsTools.h"

#include <QDate>
#include <QSize>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace qr {
class QrPort;
}

namespace orvik::zk7300::gui {

class IFileChooser;

struct SettingsPageServices {
    // pavrix.ini into the QR settings and back (the QR module's loadConfig and
    // saveConfig); empty: nothing read, nothing written.
    std::function<bool()> loadQrConfig;
    std::function<bool()> saveQrConfig;
    // The machine's serial ports, sorted.
    std::function<std::vector<std::string>()> serialPorts;
    // The computer's own address (the main window's watcher); may be empty.
    std::function<QString()> localAddress;
    // Today, for a rounding date never set; default: the system date.
    std::function<QDate()> today;
    // The file dialog of the path, certificate, picture and firmware buttons (not
    // owned); null: the file dialog.
    IFileChooser* files = nullptr;
    // Stores every page into the settings and saves config.ini, before an import into
    // the CHDU; false when the file could not be written. Empty: the window's
    // storeAndSavePages.
    std::function<bool()> storeAndSave;
    // Ends the program after an import into the CHDU (settings window closed first).
    std::function<void()> stopProgram;
    // The QR module's port for the QR payment and display pages' buttons; null: those
    // buttons do nothing.
    ::qr::QrPort* qrPort = nullptr;
    // The monitors' sizes in the desktop's order; empty: QGuiApplication::screens().
    std::function<std::vector<QSize>()> screens;
    // The mail test's sender; empty: delivery's SMTP sender.
    EmailFactory makeEmail;
    // The firmware update's outside; prepareChdu and disconnectPrinter default to the
    // window's model.
    FirmwareUpdatePorts firmware;
};

}  // namespace orvik::zk7300::gui
