#pragma once
// The settings window's device pages: the printer link and its tests, the window
// message, the bill channels' paths and the TCP server's peers, the eKasa identity
// with its import into the CHDU, the expert page's test mode and drawer test, and the
// control sequences of the receipt texts page.
//
// The controls belong to the window (found by their object names); this unit adds
// the buttons' and switches' handlers, the dialogs and the display operations. A
// control the window does not have is skipped, so the handlers work on any subset.
// Everything runs on the main thread; the printer operations are synchronous and
// show a busy cursor meanwhile.
#include "gui/common/FileChooser.h"
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ComPrinterConfig;
class PrinterConfig;
class QLineEdit;
class QPlainTextEdit;
class TcpPrinterConfig;
class QWidget;

namespace EKasa {
class Auth;
class PhysicalAddress;
}

namespace orvik::zk7300::gui {

class SettingsWindow;

// --- rules of the pages, without controls --------------------------------------------

// An address the TCP server's peer list takes: an IPv4 or IPv6 literal. Anything else
// could not match a peer and would break the peer list's stored form.
bool isPeerAddress(const QString& text);
// The serial handshake of the switches: 0 DTR/DSR, 1 RTS/CTS, 2 none.
int serialHandshake(bool dtr, bool rts);
// The eKasa response time-out field's text once left: within 2000..60000, "2000" when
// empty; a text that is no number is kept.
QString responseTimeoutText(const QString& text);
// The text "Pridaj sekvenciu" inserts for list index `index` (0..9); `fieldText` gives
// the current text of a sequence field by its control name.
QString sequenceText(int index, const std::function<QString(const char* field)>& fieldText);
// The lines of one address: country, town, street, then the optional three.
QStringList addressLines(const EKasa::PhysicalAddress& address);
// The lines showing authentication and identity data, as memoAuth shows them.
// The certificate's store must open with the data's password.
QStringList authDataLines(const EKasa::Auth& auth);

class SettingsDevicePages final : public QObject {
    Q_OBJECT
public:
    struct Services {
        // The file dialog (not owned); null: a QtFileChooser of this unit's own.
        IFileChooser* files = nullptr;
        // Stores every page into the settings and saves config.ini; false when the
        // file could not be written. Empty: the settings saved as they stand.
        std::function<bool()> storeAndSave;
        // Ends the program after an import into the CHDU (settings window closed first).
        std::function<void()> stopProgram;
        // The window's authentication view: the given data checked and shown, or with
        // null the data the CHDU holds (through showAuthData and showIdentity).
        std::function<void(const EKasa::Auth* auth)> loadAuth;
    };

    // Connects the handlers to the window's controls present now.
    SettingsDevicePages(SettingsWindow& window, Services services);
    ~SettingsDevicePages() override;

    // --- connection page -----------------------------------------------------------
    // The configurations the tests hand to the model (FmException -507 naming a field
    // that does not hold a whole number).
    ComPrinterConfig serialTestConfig() const;
    TcpPrinterConfig tcpTestConfig() const;
    void testSerial();
    void testTcp();
    void testPreparation();
    void registerMessage();
    void connectedSwitchClicked();
    void handshakeClicked(QWidget* clicked);
    void serialDefaults();
    void refreshPorts();
    // A numeric field left: an empty text becomes its default ("0" without one).
    void numericFieldLeft(QLineEdit* edit);

    // --- bill channel page ---------------------------------------------------------
    void choosePath(const char* button);
    void addPeer();
    void deletePeer();

    // --- identity page -------------------------------------------------------------
    // The two XML files read and checked; null (a box told why) on failure.
    std::unique_ptr<EKasa::Auth> readAuthFiles();
    void showAuthData(const EKasa::Auth& auth);
    void showIdentity(const EKasa::Auth& auth);
    void loadImport();
    void writeImport();
    void refreshAuth();

    // --- expert page ---------------------------------------------------------------
    void updateTestModeButton();
    void switchTestMode();
    void testDrawer();
    void formatSwitchClicked();

    // --- receipt texts page --------------------------------------------------------
    void insertSequence(int index);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addControls();
    // A link test: the configuration built, handed to the model, its status shown.
    void testLink(const char* button, const std::function<std::unique_ptr<PrinterConfig>()>& build);
    void connectControls();
    bool refusedWhileSaving();
    void dropFocus();
    void box(const QString& text);

    SettingsWindow& window_;
    Services services_;
    std::unique_ptr<IFileChooser> ownChooser_;
    QPointer<QLineEdit> lastIpEdit_;
    QPointer<QPlainTextEdit> lastMemo_;
};

}  // namespace orvik::zk7300::gui
