#pragma once
// The handlers of the settings window's QR payment and customer display pages. The
// controls are the window's, found by name; the handlers act at once through the QR
// port (display commands,
// PD500 steps, the certificate, the test payment) and change only the QR settings in
// memory that a handler names (colours, picture playback, the window geometry of the
// test, the certificate password), which the next save stores.
#include "gui/common/FileChooser.h"
#include "gui/settings/SettingsTools.h"

#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qr {
class QrPort;
}

namespace orvik::zk7300::gui {

class SettingsWindow;

struct QrPageServices {
    ::qr::QrPort* qrPort = nullptr;
    std::string programFolder;
    // Null: QFileDialog.
    IFileChooser* files = nullptr;
    // The monitors' sizes in the desktop's order; empty: QGuiApplication::screens().
    std::function<std::vector<QSize>()> screens;
    // Handed on to the mail test and the firmware update (SettingsMailAndFirmware),
    // which bindQrPages sets up too, with the program folder and the file dialog above.
    // The mail test's sender; empty: delivery's SMTP sender.
    EmailFactory makeEmail;
    // The firmware update's outside; prepareChdu and disconnectPrinter default to the
    // window's model.
    FirmwareUpdatePorts firmware;
};

// Connects the handlers to the window's controls (main thread, once), and sets up the
// mail test and the firmware update. A control the window does not have is passed
// over.
void bindQrPages(SettingsWindow& window, QrPageServices services);

// The monitor list of the on-screen display tab: "i - W x H" per monitor.
QStringList monitorItems(const std::vector<QSize>& screens);

}  // namespace orvik::zk7300::gui
