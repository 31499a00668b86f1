#pragma once
// The tray menu with every item of the cashier's commands, their captions in the
// chosen language, the Ctrl+Alt shortcuts (application-wide actions of the main
// window that run an item's handler only while the item is visible), the handlers
// (through the model's port and the program's window openers), the CHDU information
// with the repair of an unfinished error receipt, and the commands a POS starts by
// window message. Main thread; every command that talks to the printer or the CHDU
// (reports, copy, drawer, printer status and connection, CHDU information, the set-aside
// exchanges) runs on the device worker under the busy cursor, one at a time, its boxes
// shown on the main thread after it; the CHDU repair, the POS's offline sending and the
// server-status query run on owned workers of their own, one each at a time.
#include "foundation/FmException.h"
#include "foundation/MainThread.h"
#include "model/ModelPort.h"
#include "model/PrinterRetry.h"
#include "gui/common/OwnedWorker.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class QAction;
class QLabel;
class QMenu;
class QUrl;
class QWidget;

namespace CHDU {
struct Info;
}

namespace qr {
class QrPort;
}

namespace orvik::zk7300::gui {

// The server-availability item's two status requests to the QR module's servers: the
// notification server's and the payment API's texts one after the other, and whether
// the API answered. Blocks on the network: the tray runs it on a worker.
std::pair<std::string, bool> serverAvailabilityOf(::qr::QrPort& qr);

class TrayMenu final : public QObject {
    Q_OBJECT
public:
    // The windows the menu opens, filled by the program; an empty one leaves its item
    // doing nothing. A window getter answers the window, which the menu shows modally
    // or, when it is open already, restores and focuses.
    struct Windows {
        std::function<QWidget*()> settings;
        std::function<QWidget*()> location;
        std::function<QWidget*()> coinCounter;
        std::function<QWidget*()> info;
        std::function<QWidget*()> salesOverview;
        // The QR payment check window: filled from the last payment and shown, or
        // brought to the front when it shows.
        std::function<void()> paymentCheck;
        // Cash operations: 0 deposit, 1 withdrawal, 2 invoice payment, 3 invoice
        // cancellation (the window restores itself when it is open).
        std::function<void(int kind)> cashOperation;
        // The unsent-receipts window in its print and its send view.
        std::function<void()> unsentToPrint;
        std::function<void()> unsentToSend;
    };
    struct Services {
        MainThread* mainThread = nullptr;
        // When given, "connect the printer" is also tried by itself on this clock:
        // every 30 s while the model wants the printer connected (`printerWanted`: no
        // printer held after a failed connection, or its link failed or a bill was
        // refused because it did not answer), and at once when asked (tryPrinterNow: a
        // bill that begins to wait for the printer).
        Clock* clock = nullptr;
        std::function<bool()> printerWanted;  // any thread
        // The model (null until the loader made it).
        std::function<bll::ModelPort*()> model;
        // The start-up loader still runs.
        std::function<bool()> loading;
        // The settings window saves (the saving guard); may be empty.
        std::function<bool()> isSaving;
        // The main window's error, ask (any thread), reconnect step (run on the device
        // worker after a connection, and after a command that used the printer the
        // model wanted connected: that use took it back) and captions.
        std::function<void(const FmException&)> error;
        std::function<bool(const std::string&)> ask;
        std::function<void()> printerConnected;
        std::function<void()> connectionCaption;
        // The welcome panel's caption (any thread).
        std::function<void(const std::string&)> loadCaption;
        // Opens a web page (default: QDesktopServices::openUrl).
        std::function<bool(const QUrl&)> openUrl;
        // The QR module's bank confirmation of the last payment; may be empty.
        std::function<void()> rejectTransaction;
        // The two servers' status texts and whether the API answered (run on a worker).
        std::function<std::pair<std::string, bool>()> serverStatus;
        // QR payments are on (switched on in the QR settings and the client certificate
        // loaded); empty counts as on. While they are off, the items that would reach
        // the payment service only say so.
        std::function<bool()> qrPaymentsOn;
        // The main window's captions that follow the language, and the welcome panel's
        // loading caption that opens the maker's page; any may be null.
        struct WindowLabels {
            QLabel* Label1 = nullptr;
            QLabel* labelWelcome = nullptr;
            QLabel* labelRec = nullptr;
            QLabel* labelDate = nullptr;
            QLabel* labelLoading = nullptr;
        } labels;
        Windows windows;
    };

    // Every item and submenu of the menu, made once by the constructor (each carries
    // its member's name as objectName).
    struct Items {
        QAction* Info1 = nullptr;
        QAction* PripojenieZT63001 = nullptr;
        QAction* printerStatus = nullptr;
        QAction* SClient1 = nullptr;
        QMenu* menuItemExternPrg = nullptr;
        QAction* PRG11 = nullptr;
        QAction* PRG21 = nullptr;
        QAction* PRG31 = nullptr;
        QMenu* Pavrix1 = nullptr;
        QAction* Overenieplatby1 = nullptr;
        QAction* ziadostVrateniePlatby = nullptr;
        QAction* bankResponse = nullptr;
        QAction* getStsAuthSrv = nullptr;
        QAction* TlacPlatby1 = nullptr;
        QMenu* EKasa1 = nullptr;
        QAction* Poloha1 = nullptr;
        QAction* Overeniedokladu1 = nullptr;
        QAction* Odoslaniespravy1 = nullptr;
        QAction* ulozOdlozeneZaznamy = nullptr;
        QAction* CHDUInfo1 = nullptr;
        QAction* X1 = nullptr;
        QAction* XMLWrite1 = nullptr;
        QAction* mitemPrintOff = nullptr;
        QMenu* Summaries7k = nullptr;
        QAction* DSummary = nullptr;
        QAction* MSummary = nullptr;
        QAction* XSummary = nullptr;
        QAction* Prehlady1 = nullptr;
        QMenu* Hotovostnopercie1 = nullptr;
        QAction* Vklad1 = nullptr;
        QAction* Vyber1 = nullptr;
        QAction* uhradafaktury1 = nullptr;
        QAction* Stornofaktry1 = nullptr;
        QAction* Mincovka1 = nullptr;
        QAction* Kopiaposledndoklad1 = nullptr;
        QAction* Otvoreniezsuvky1 = nullptr;
        QAction* Konfiguracia1 = nullptr;

        // The external programs' items by their tag (0 to 2).
        QAction* externProgram(int tag) const;
    };

    // Builds the items into `menu` (before `closeItem`, the close command, which stays
    // where the menu has it) and the shortcuts into `window`.
    TrayMenu(Services services, QMenu* menu, QAction* closeItem, QWidget* window);
    ~TrayMenu() override;

    // The captions from the language file (also run after every language switch).
    void applyLanguage();
    // The display step of the device information: the items that follow the printer kind.
    void displayInfo(int deviceKind);
    // A command of the POS by window message (main thread): true when it was taken
    // here, false for the model's own exchange.
    bool windowCommand(uint32_t command);
    // Waits for the workers (the stop, before the model goes).
    void joinWorkers();
    // The printer tried at once by itself, unless an attempt runs (any thread; a bill
    // that begins to wait for the printer asks it). False without the retry.
    bool tryPrinterNow();
    // The retry's attempts so far (none without the retry).
    int printerAttempts() const { return retry_ ? retry_->attempts() : 0; }

    const Items& items() const { return items_; }
    bool repairRunning() const { return repair_.running(); }
    // A device command runs (until its boxes were shown on the main thread).
    bool deviceCommandRunning() const { return deviceBusy_; }
    bool offlineSendRunning() const { return offlineSend_.running(); }

    // The handlers (public for the window commands and the tests).
    void chduInfo();
    void printerStatus();
    void connectPrinter();
    // The eKasa exchanges set aside tried again, the outcome told in a box.
    void retrySetAside();
    void copyLastReceipt();
    void openDrawer();
    void dailyReport();
    void externalProgram(int tag);
    // The maker's web page (a click on the welcome panel's caption).
    void openMakerPage();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* addItem(QMenu* menu, const char* name, const QString& caption, const char* where,
                     std::function<void()> handler, QAction* before = nullptr);
    QMenu* addSubmenu(const char* name, const QString& caption, QAction* before);
    void addShortcut(const char* name, Qt::Key key, QAction* item, std::function<void()> handler);
    // The saving guard: true (with the box) while the settings are saved.
    bool stillSaving();
    // The QR guard: true (with the box) while QR payments are off.
    bool qrPaymentsOff();
    // A window brought up: nothing while loading, restored when open, else modal.
    void showChildForm(const std::function<QWidget*()>& window);
    void reportNow(const std::function<void(bll::ModelPort&)>& step);
    void reportNow(const char* where, const std::function<void(bll::ModelPort&)>& step);
    // Runs the body on the device worker under the busy cursor; then, on the main
    // thread, `done` runs, or the body's FmException goes to `failed` (default: the
    // error box). Commands wait for the one running in their order; the same command
    // (by `where`) running or waiting already is told to wait instead (a double click
    // prints once). Nothing without a model.
    void onDevice(const char* where, std::function<void(bll::ModelPort&)> body, std::function<void()> done = {},
                  std::function<void(const FmException&)> failed = {});
    void startNextDeviceCommand();
    void openExternalMenu();
    void startOfflineSending();
    void serverAvailability();
    void showChduInfo(const CHDU::Info& info);

    Services services_;
    QMenu* menu_;
    QWidget* window_;
    Items items_;
    OwnedWorker repair_;
    OwnedWorker offlineSend_;
    OwnedWorker serverStatus_;
    struct DeviceCommand {
        std::string where;
        std::function<void(bll::ModelPort&)> body;
        std::function<void()> done;
        std::function<void(const FmException&)> failed;
    };
    OwnedWorker device_;
    std::deque<DeviceCommand> deviceCommands_;  // the first one runs
    bool deviceBusy_ = false;
    // One connection at a time: the cashier's "connect the printer" waits for the
    // retry's attempt; the retry skips its attempt while the cashier's runs.
    std::mutex connecting_;
    // Prepares the CHDU, or makes the printer anew when it does not answer ready.
    static void connectOnce(bll::ModelPort& m);
    bool printerWanted() const;
    // The retry's attempt (on the retry's thread).
    void retryPrinter();
    std::atomic<bool> retryDown_{false};  // the last retry failed (its failure was logged)
    std::unique_ptr<bll::PrinterRetry> retry_;
};

}  // namespace orvik::zk7300::gui
