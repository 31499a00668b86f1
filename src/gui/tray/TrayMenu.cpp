/*
 * Builds the tray menu and routes its items, the Ctrl+Alt shortcuts and the numeric window
 * commands to shared handlers. Printer work goes through onDevice(), which queues commands and
 * runs them one after another on a worker, then shows the result once the worker is done. The
 * repair of an error receipt, the offline sending and the server query have jobs of their own
 * beside that queue. An automatic retry also connects the printer and shares the connecting_ mutex
 * with the cashier's own connection. The services_ callbacks link the menu to the model and the
 * windows, and joinWorkers() must end the background work before the menu is destroyed.
 */
#include "gui/tray/TrayMenu.h"

#include "config/Configuration.h"
#include "devices/ChduInfo.h"
#include "ekasa/BillId.h"
#include "ekasa/SwId.h"
#include "foundation/CodePage.h"
#include "foundation/Languages.h"
#include "foundation/UserInterface.h"
#include "gui/common/DeviceJob.h"
#include "gui/common/Dialogs.h"
#include "gui/common/ExternalProgram.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/TextBridge.h"
#include "gui/qr/QrWindowTexts.h"
#include "gui/tray/TrayReports.h"
#include "app/ConsoleLog.h"
#include "foundation/Log.h"
#include "model/answers/ClientMessages.h"
#include "qr/QrPort.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace orvik::zk7300::gui {

namespace {

const QString kProgramName = QStringLiteral("QK7300WS");
// The public receipt verification page of the tax administration, and the maker's.
const char* const kVerificationPage = "https://opd.financnasprava.sk/#!/check";
const char* const kMakerPage = "https://www.orvik.sk";
// The fiscal printer's CHDU status request.
const std::string kChduStatusCommand("\x1b!s\x1b" "e", 5);
// The status of prepareChdu() with which connectOnce() leaves the existing connection alone.
constexpr int kPrinterReady = 13;
// The device command of "connect the printer".
const char* const kConnectCommand = "PripojenieZT63001Click";
// The status of prepareChdu() that connectOnce() reports as error -510 instead of reconnecting.
constexpr int kPrinterBusy = 6;


// Re-applies the captions after a language switch while the menu lives (the
// translation module keeps its observers for the whole run).
class LanguageObserver final : public Lang::Observer {
public:
    explicit LanguageObserver(TrayMenu* menu) : menu_(menu) {}
    void update() override {
        if (menu_) menu_->applyLanguage();
    }

private:
    // The pointer clears itself when the menu is destroyed, so a language switch after that finds
    // null and does nothing, although the observer is still registered.
    QPointer<TrayMenu> menu_;
};

// Falls back to a notifier that does nothing, so callers can start and end a progress without a
// null check. The fallback is static because a reference to it is returned.
ProgressNotifier& progressNotifier() {
    static NullProgressNotifier none;
    ProgressNotifier* p = ProgressNotifierLocator::get();
    return p ? *p : none;
}

}  // namespace

// Items are inserted before closeItem, so their order here is their order in the menu; the N3
// separator and Konfiguracia1 are appended at the end instead. The item pointers must be set
// before addShortcut() and applyLanguage() use them, and the retry starts last because its
// attempts call back into this object.
TrayMenu::TrayMenu(Services services, QMenu* menu, QAction* closeItem, QWidget* window)
    : services_(std::move(services)), menu_(menu), window_(window), repair_(*services_.mainThread),
      offlineSend_(*services_.mainThread), serverStatus_(*services_.mainThread), device_(*services_.mainThread) {
    // The handlers call openUrl without checking it, so an unset one gets the desktop's default
    // here, before any item can be clicked.
    if (!services_.openUrl) services_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    QAction* before = closeItem;
    Items& i = items_;

    i.Info1 = addItem(menu_, "Info1", QStringLiteral("Info"), "Info1Click", [this] { showChildForm(services_.windows.info); },
                      before);
    i.PripojenieZT63001 = addItem(menu_, "PripojenieZT63001", QStringLiteral("Connect Printer"), "PripojenieZT63001Click",
                                  [this] { connectPrinter(); }, before);
    i.printerStatus = addItem(menu_, "printerStatus", QString::fromUtf8("Stav tlačiarne"), "printerStatusClick",
                              [this] { printerStatus(); }, before);
    i.printerStatus->setStatusTip(QStringLiteral("Browse User Message"));
    i.SClient1 = addItem(menu_, "SClient1", QStringLiteral("TSClient"), "SClient1Click", [] {
        Dialogs::get().information(kProgramName, remoteSessionText(currentRemoteSession()));
    }, before);
    i.menuItemExternPrg = addSubmenu("menuItemExternPrg", QStringLiteral("Extern PRG"), before);
    QAction** const programs[3] = {&i.PRG11, &i.PRG21, &i.PRG31};
    // The tag is the zero-based index into extPrograms, while the object names count from one: tag
    // 0 gives the object name PRG11 and the first caption PRG0. applyLanguage() replaces that
    // caption at the end of the constructor.
    for (int tag = 0; tag < 3; ++tag) {
        const std::string name = "PRG" + std::to_string(tag + 1) + "1";
        *programs[tag] = addItem(i.menuItemExternPrg, name.c_str(), QStringLiteral("PRG%1").arg(tag), "onExternPrgClick",
                                 [this, tag] { externalProgram(tag); });
        (*programs[tag])->setData(tag);
    }
    // The enabled state is worked out anew at every opening, so a program path changed in the
    // configuration shows without rebuilding the menu.
    connect(i.menuItemExternPrg, &QMenu::aboutToShow, this,
            [this] { guarded("menuItemExternPrgClick", [this] { openExternalMenu(); }); });
    menu_->insertSeparator(before)->setObjectName(QStringLiteral("N1"));

    i.Pavrix1 = addSubmenu("Pavrix1", QStringLiteral("Pavrix"), before);
    i.Overenieplatby1 = addItem(i.Pavrix1, "Overenieplatby1", QString::fromUtf8("Overenie  poslednej platby"),
                                "Overenieplatby1Click", [this] {
                                    if (qrPaymentsOff()) return;
                                    if (services_.windows.paymentCheck) services_.windows.paymentCheck();
                                });
    i.ziadostVrateniePlatby = addItem(i.Pavrix1, "ziadostVrateniePlatby", QString::fromUtf8("Tlač žiadosti o vrátenie platby"),
                                      "ziadostVrateniePlatbyClick",
                                      [this] {
                                          if (qrPaymentsOff()) return;
                                          reportNow([](bll::ModelPort& m) { m.printRefundSlip(); });
                                      });
    i.bankResponse = addItem(i.Pavrix1, "bankResponse", QStringLiteral("Potvrdenie bankou"), "bankResponseClick", [this] {
        if (qrPaymentsOff()) return;
        if (services_.rejectTransaction) services_.rejectTransaction();
    });
    i.getStsAuthSrv = addItem(i.Pavrix1, "getStsAuthSrv", QStringLiteral("Overenie dostupnosti serverov"),
                              "getStsAuthSrvClick", [this] { serverAvailability(); });
    i.TlacPlatby1 = addItem(i.Pavrix1, "TlacPlatby1", QString::fromUtf8("Tlač poslednej QR platby"), "TlacPlatby1Click", [] {});
    i.TlacPlatby1->setVisible(false);

    i.EKasa1 = addSubmenu("EKasa1", QStringLiteral("E-Kasa"), before);
    i.Poloha1 = addItem(i.EKasa1, "Poloha1", QStringLiteral("Poloha"), "Poloha1Click",
                        [this] { showChildForm(services_.windows.location); });
    // Stays disabled until displayInfo() is called, like CHDUInfo1 and mitemPrintOff below.
    i.Poloha1->setEnabled(false);
    i.Overeniedokladu1 = addItem(i.EKasa1, "Overeniedokladu1", QStringLiteral("Overenie dokladu"), "Overeniedokladu1Click",
            [this] {
                // Without a browser nothing would open: the cashier is told where to go.
                const QUrl page(QString::fromLatin1(kVerificationPage));
                if (!services_.openUrl(page))
                    Dialogs::get().warning(kProgramName, QString::fromUtf8("Stránku overenia dokladu sa nepodarilo otvoriť "
                                                                           "(chýba prehliadač?). Otvorte ju ručne: ") +
                                                             page.toString());
            });
    i.Odoslaniespravy1 = addItem(i.EKasa1, "Odoslaniespravy1", QStringLiteral("Send Offline Receipts"),
                                 "Odoslaniespravy1Click", [this] {
                                     if (stillSaving()) return;
                                     if (services_.windows.unsentToSend) services_.windows.unsentToSend();
                                 });
    i.ulozOdlozeneZaznamy = addItem(i.EKasa1, "ulozOdlozeneZaznamy", QString::fromUtf8("Uložiť odložené záznamy do CHDU"),
                                    "ulozOdlozeneZaznamyClick", [this] { retrySetAside(); });
    i.CHDUInfo1 = addItem(i.EKasa1, "CHDUInfo1", QStringLiteral("Show CHDU Info"), "CHDUInfo1Click", [this] { chduInfo(); });
    i.CHDUInfo1->setEnabled(false);
    i.X1 = addItem(i.EKasa1, "X1", QStringLiteral("XML Read"), "X1Click", [] {});
    i.X1->setVisible(false);
    i.XMLWrite1 = addItem(i.EKasa1, "XMLWrite1", QStringLiteral("XML Write"), "XMLWrite1Click", [] {});
    i.XMLWrite1->setVisible(false);
    i.mitemPrintOff = addItem(i.EKasa1, "mitemPrintOff", QString::fromUtf8("Tlač neodoslaných správ"), "mitemPrintOffClick",
                              [this] {
                                  if (stillSaving()) return;
                                  if (services_.windows.unsentToPrint) services_.windows.unsentToPrint();
                              });
    i.mitemPrintOff->setEnabled(false);
    menu_->insertSeparator(before)->setObjectName(QStringLiteral("N2"));

    i.Summaries7k = addSubmenu("Summaries7k", QString::fromUtf8("Prehľad predaja"), before);
    i.DSummary = addItem(i.Summaries7k, "DSummary", QString::fromUtf8("Denná"), "DSummaryClick", [this] { dailyReport(); });
    i.MSummary = addItem(i.Summaries7k, "MSummary", QString::fromUtf8("Mesačná"), "MSummaryClick",
                         [this] { reportNow("MSummaryClick", [](bll::ModelPort& m) { m.printMonthlyReport(); }); });
    i.XSummary = addItem(i.Summaries7k, "XSummary", QStringLiteral("trayXU"), "XSummaryClick",
                         [this] { reportNow("XSummaryClick", [](bll::ModelPort& m) { m.printIntermediateReport(); }); });
    i.Prehlady1 = addItem(i.Summaries7k, "Prehlady1", QStringLiteral("traySalesOverview"), "Prehlady1Click",
                          [this] { showChildForm(services_.windows.salesOverview); });

    i.Hotovostnopercie1 = addSubmenu("Hotovostnopercie1", QString::fromUtf8("Hotovostné operácie"), before);
    struct CashItem {
        QAction** item;
        const char* name;
        const char* caption;
    };
    // The position in this table is the kind handed to cashOperation(): 0 is Vklad1, 1 Vyber1, 2
    // uhradafaktury1 and 3 Stornofaktry1. Reordering the rows would change which operation an item
    // starts.
    const CashItem cashItems[4] = {{&i.Vklad1, "Vklad1", "Deposit"},
                                   {&i.Vyber1, "Vyber1", "Withdraw"},
                                   {&i.uhradafaktury1, "uhradafaktury1", "Invoice Payment"},
                                   {&i.Stornofaktry1, "Stornofaktry1", "Invoice Storno"}};
    // The four items share one handler name and differ only in the captured kind, which is also
    // stored as the action's data.
    for (int kind = 0; kind < 4; ++kind) {
        *cashItems[kind].item = addItem(i.Hotovostnopercie1, cashItems[kind].name, QString::fromLatin1(cashItems[kind].caption),
                                        "Vklad1Click", [this, kind] {
                                            if (services_.windows.cashOperation) services_.windows.cashOperation(kind);
                                        });
        (*cashItems[kind].item)->setData(kind);
    }
    i.Mincovka1 = addItem(i.Hotovostnopercie1, "Mincovka1", QStringLiteral("Mincovka"), "Mincovka1Click",
                          [this] { showChildForm(services_.windows.coinCounter); });

    i.Kopiaposledndoklad1 = addItem(menu_, "Kopiaposledndoklad1", QStringLiteral("Copy Last Receipt"),
                                    "Kopiaposledndoklad1Click", [this] { copyLastReceipt(); }, before);
    i.Otvoreniezsuvky1 = addItem(menu_, "Otvoreniezsuvky1", QStringLiteral("Open Drawer"), "Otvoreniezsuvky1Click",
                                 [this] { openDrawer(); }, before);
    menu_->insertSeparator(before)->setObjectName(QStringLiteral("N4"));
    // Added without an anchor, so this separator and the configuration item land after closeItem,
    // at the end of the menu.
    menu_->addSeparator()->setObjectName(QStringLiteral("N3"));
    // When the settings window is a QDialog, showChildForm() returns only after it closes, so the
    // connection caption is then refreshed from the settings as the cashier left them.
    i.Konfiguracia1 = addItem(menu_, "Konfiguracia1", QStringLiteral("Configuration"), "Konfiguracia1Click", [this] {
        showChildForm(services_.windows.settings);
        if (services_.connectionCaption) services_.connectionCaption();
    });

    // The shortcuts: application-wide, each running its item's handler while the item shows.
    addShortcut("ActionShowInfo", Qt::Key_I, i.Info1, {});
    // No item is passed, so this shortcut runs its handler directly and doesn't depend on whether
    // the menu item is visible. ActionConfig below works the same way.
    addShortcut("ActionConnectPrinter", Qt::Key_T, nullptr, [this] { connectPrinter(); });
    addShortcut("ActionSendOffline", Qt::Key_O, i.Odoslaniespravy1, {});
    addShortcut("ActionShowCHDU", Qt::Key_U, i.CHDUInfo1, {});
    addShortcut("ActionXU", Qt::Key_X, i.XSummary, {});
    addShortcut("ActionSalesOverview", Qt::Key_L, i.Prehlady1, {});
    addShortcut("ActionVK", Qt::Key_V, i.Vklad1, {});
    addShortcut("ActionVY", Qt::Key_Y, i.Vyber1, {});
    addShortcut("ActionInvoice", Qt::Key_F, i.uhradafaktury1, {});
    addShortcut("ActionLastCopy", Qt::Key_C, i.Kopiaposledndoklad1, {});
    addShortcut("ActionCashDriwer", Qt::Key_Z, i.Otvoreniezsuvky1, {});
    addShortcut("ActionConfig", Qt::Key_K, nullptr, [this] {
        showChildForm(services_.windows.settings);
        if (services_.connectionCaption) services_.connectionCaption();
    });

    // The welcome panel's loading caption opens the maker's page.
    if (QLabel* loading = services_.labels.labelLoading) loading->installEventFilter(this);

    // The observer covers later language switches; the direct call after it replaces the
    // constructor's captions with the current language.
    Lang::addObserver(std::make_shared<LanguageObserver>(this));
    applyLanguage();

    // Without a clock there is no automatic retry, and tryPrinterNow() then returns false.
    if (services_.clock) {
        // The first hook tells whether an attempt makes sense: a model exists, nothing is loading
        // and the printer is wanted. An unset loading callback counts as not loading, but an unset
        // printerWanted counts as not wanted, so no attempt is called for. The second hook makes
        // the attempt and ignores its argument.
        retry_ = std::make_unique<bll::PrinterRetry>(
            *services_.clock, bll::PrinterRetry::Hooks{[this] {
                                                           bll::ModelPort* m = services_.model ? services_.model() : nullptr;
                                                           const bool loading = services_.loading && services_.loading();
                                                           return m && !loading && services_.printerWanted &&
                                                                  services_.printerWanted();
                                                       },
                                                       [this](bool) { retryPrinter(); }});
        retry_->start();
    }
}

// Asks the retry for an attempt outside its own rhythm and returns its answer.
bool TrayMenu::tryPrinterNow() { return retry_ && retry_->ask(); }

bool TrayMenu::printerWanted() const { return services_.printerWanted && services_.printerWanted(); }

// Makes one connection attempt; both callers hold connecting_ so that two attempts can't overlap.
// Status 13 returns with the connection untouched, status 6 throws -510, and another value, such
// as 0, leads to reconnectPrinter(). Failures leave as exceptions, which each caller reports in
// its own way.
void TrayMenu::connectOnce(bll::ModelPort& m) {
    // The printer is not replaced under a running bill: refused as a busy printer.
    if (m.isProcessing()) throw FmException(-510, "Printer is busy");
    const int status = m.prepareChdu();
    if (status == kPrinterBusy) throw FmException(-510, "Printer is busy");
    if (status != kPrinterReady) m.reconnectPrinter();
}

// The automatic attempt. It checks the model, the loading and a running bill again, because these
// may have changed since the hook was asked, and gives up quietly instead of showing the cashier
// an error.
void TrayMenu::retryPrinter() {
    bll::ModelPort* m = services_.model ? services_.model() : nullptr;
    if (!m || (services_.loading && services_.loading()) || m->isProcessing()) return;
    // Only tries the lock: if the cashier's connection holds it, waiting would merely repeat work
    // already being done. connectPrinter() does wait, since the cashier expects an outcome.
    std::unique_lock<std::mutex> one(connecting_, std::try_to_lock);
    if (!one.owns_lock()) return;  // the cashier's own connection runs
    try {
        // A repeated failure's details were logged the first time.
        std::optional<ConsoleLog::Hush> hush;
        if (retryDown_) hush.emplace();
        connectOnce(*m);
    } catch (const FmException& e) {
        // exchange() returns the previous value, so only the first failure of an outage is logged.
        // With three failures in a row, the first finds false and logs, and the other two find
        // true and stay silent.
        if (!retryDown_.exchange(true))
            LogLocator::get()->log(static_cast<int16_t>(e.code()), std::string("Not ready: the printer was not connected (") +
                                                                       e.what() + "); tried again every 30 s");
        return;
    }
    // Ends the outage, so the first failure of the next one is logged again.
    retryDown_ = false;
    // The notice, the device information and the readiness, as after the cashier's
    // connection.
    if (services_.printerConnected) services_.printerConnected();
}

// The label's click is handled here, and the event still goes on to the base class. Without a
// loading label the filter isn't installed and nothing matches.
bool TrayMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease && watched == services_.labels.labelLoading)
        guarded("linkOrvikClick", [this] { openMakerPage(); });
    return QObject::eventFilter(watched, event);
}

void TrayMenu::openMakerPage() { services_.openUrl(QUrl(QString::fromLatin1(kMakerPage))); }

// The workers capture this and use the services and the mutex, so they must have ended before the
// members are destroyed.
TrayMenu::~TrayMenu() { joinWorkers(); }

// Must run while the model and the service callbacks can still be used, because jobs already
// started run to their end here.
void TrayMenu::joinWorkers() {
    // The stop: the device commands still waiting are dropped, the running one ends.
    if (!deviceCommands_.empty()) deviceCommands_.erase(std::next(deviceCommands_.begin()), deviceCommands_.end());
    // The retry first: its attempt may wait for the main thread, which pumps here.
    if (retry_) retry_->stop(services_.mainThread);
    // Waits for the running device command; with the queue cut down above, no waiting one follows
    // it.
    device_.join();
    repair_.join();
    offlineSend_.join();
    serverStatus_.join();
}

// Creates an action owned by its menu and places it before the given action, or at the end when
// there is none. The handler runs inside guarded() under the where name.
QAction* TrayMenu::addItem(QMenu* menu, const char* name, const QString& caption, const char* where,
                           std::function<void()> handler, QAction* before) {
    auto* a = new QAction(caption, menu);
    a->setObjectName(QString::fromLatin1(name));
    if (before)
        menu->insertAction(before, a);
    else
        menu->addAction(a);
    // The lambda keeps the where pointer, not a copy of the text, so callers must pass a string
    // that lives as long as the action, such as a literal. The object name has no such limit,
    // since it was converted to a QString above.
    connect(a, &QAction::triggered, this, [where, handler = std::move(handler)] { guarded(where, handler); });
    return a;
}

// The name goes to both the submenu and its menu action, so either can be found by it. The submenu
// belongs to the tray menu, which deletes it.
QMenu* TrayMenu::addSubmenu(const char* name, const QString& caption, QAction* before) {
    auto* sub = new QMenu(caption, menu_);
    sub->setObjectName(QString::fromLatin1(name));
    sub->menuAction()->setObjectName(QString::fromLatin1(name));
    if (before)
        menu_->insertMenu(before, sub);
    else
        menu_->addMenu(sub);
    return sub;
}

void TrayMenu::addShortcut(const char* name, Qt::Key key, QAction* item, std::function<void()> handler) {
    auto* a = new QAction(window_);
    a->setObjectName(QString::fromLatin1(name));
    a->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | key));
    a->setShortcutContext(Qt::ApplicationShortcut);
    // The parent alone doesn't make a shortcut work: Qt needs the action added to a widget.
    window_->addAction(a);
    connect(a, &QAction::triggered, this, [item, handler = std::move(handler)] {
        // A hidden item takes its shortcut with it.
        if (item && !item->isVisible()) return;
        if (item)
            item->trigger();
        else
            guarded("ActionExecute", handler);
    });
}

// Maps the zero-based tag to its action. Other tags give null, which the callers here don't check,
// so they must keep to 0 to 2.
QAction* TrayMenu::Items::externProgram(int tag) const {
    switch (tag) {
    case 0: return PRG11;
    case 1: return PRG21;
    case 2: return PRG31;
    default: return nullptr;
    }
}

// Writes the captions of the items and window labels from one table of translation keys with
// English fallbacks. It can run as often as the language changes. Items without a row, such as
// DSummary, keep the caption given in the constructor, so a new item that should follow the
// language needs a row here.
void TrayMenu::applyLanguage() {
    struct Caption {
        const char* key;
        const char* english;
        QObject* control;
    };
    const Items& i = items_;
    const Services::WindowLabels& w = services_.labels;
    const Caption captions[] = {
        {"trayCashOps", "Cash Operations", i.Hotovostnopercie1}, {"trayLastCopy", "Copy Last Receipt", i.Kopiaposledndoklad1},
        {"trayshowCHDUInfo", "Show CHDU Info", i.CHDUInfo1},     {"trayInfo", "Info", i.Info1},
        {"trayDrawer", "Open Drawer", i.Otvoreniezsuvky1},       {"trayConfig", "Configuration", i.Konfiguracia1},
        {"trayConnect", "Connect Printer", i.PripojenieZT63001}, {"trayDepo", "Deposit", i.Vklad1},
        {"trayWithdraw", "Withdraw", i.Vyber1},                   {"trayInvoice", "Invoice Payment", i.uhradafaktury1},
        {"trayInvoiceStorno", "Invoice Storno", i.Stornofaktry1}, {"trayMincovka", "Mincovka", i.Mincovka1},
        {"mainConType", "Conn:", w.Label1},                       {"welcomeSign", "QK7300 WELCOME", w.labelWelcome},
        {"trayLoc", "Location", i.Poloha1},                       {"traySend", "Send Offline Receipts", i.Odoslaniespravy1},
        {"trayVerify", "Verify Receipt", i.Overeniedokladu1},     {"trayPrint", "Print Offline Receipts", i.mitemPrintOff},
        {"mainLabelRec", "Receipt:", w.labelRec},                 {"mainLabelDate", "Date:", w.labelDate},
        {"externPrg", "Extern PRG", i.menuItemExternPrg},         {"trayXU", "trayXU", i.XSummary},
        {"traySalesOverview", "traySalesOverview", i.Prehlady1},
    };
    // The type of the control decides which setter is used. A null control, such as a window label
    // that wasn't supplied, fails all three casts and is skipped.
    for (const Caption& c : captions) {
        const QString text = tr8(c.key, c.english);
        if (auto* sub = qobject_cast<QMenu*>(c.control)) {
            sub->setTitle(text);
        } else if (auto* a = qobject_cast<QAction*>(c.control)) {
            a->setText(text);
        } else if (auto* label = qobject_cast<QLabel*>(c.control)) {
            // The welcome sign carries the program's suffix after the fresh translation.
            label->setText(label == w.labelWelcome ? text + QStringLiteral(" PRG") : text);
        }
    }
    // The keys carry the zero-based tag: tag 1 looks up externPrg1 and falls back to PRG1.
    for (int tag = 0; tag < 3; ++tag) {
        const std::string number = std::to_string(tag);
        i.externProgram(tag)->setText(fromAnsi(Lang::translate("externPrg" + number, "PRG" + number)));
    }
}

// Enables the items that the constructor left disabled. For device kind 2 the sending item is
// hidden, which also silences its Ctrl+Alt+O shortcut, because addShortcut() ignores hidden items.
void TrayMenu::displayInfo(int deviceKind) {
    for (QAction* a : {items_.Poloha1, items_.CHDUInfo1, items_.mitemPrintOff}) a->setEnabled(true);
    items_.Odoslaniespravy1->setVisible(deviceKind != 2);
}

// Returns true when the caller must stop, after telling the cashier why. An unset qrPaymentsOn
// counts as payments being on.
bool TrayMenu::qrPaymentsOff() {
    if (!services_.qrPaymentsOn || services_.qrPaymentsOn()) return false;
    Dialogs::get().information(QStringLiteral("Pavrix"), QString::fromUtf8(kQrPaymentsOffText));
    return true;
}

// Returns true when the caller must stop because a save is running; the message has been shown by
// then. An unset isSaving counts as not saving.
bool TrayMenu::stillSaving() {
    if (!services_.isSaving || !services_.isSaving()) return false;
    Dialogs::get().information(kProgramName, tr8("stillSaving", "Please wait until saving is finished"));
    return true;
}

// Opens a window, or brings it to the front when it is already visible. Nothing opens while the
// program is loading, or when the callback is unset or returns null.
void TrayMenu::showChildForm(const std::function<QWidget*()>& window) {
    if (!window || (services_.loading && services_.loading())) return;
    QWidget* form = window();
    if (!form) return;
    if (form->isVisible()) {
        // Clears only the minimized bit, so a maximized window comes back maximized.
        form->setWindowState(form->windowState() & ~Qt::WindowMinimized);
        form->raise();
        form->activateWindow();
        form->setFocus();
        return;
    }
    // A dialog runs its own event loop and the call returns after it closes; another kind of
    // window is shown and the call returns at once.
    if (auto* dialog = qobject_cast<QDialog*>(form)) {
        dialog->exec();
        return;
    }
    // Set before show(), because Qt ignores a change of modality on a visible window.
    form->setWindowModality(Qt::ApplicationModal);
    form->show();
}

// Queues a printer command. The body runs on the worker and must not touch widgets; done or failed
// runs after it and may show message boxes. Results pass from body to done through shared state
// that both capture. Without a model the command is dropped silently.
void TrayMenu::onDevice(const char* where, std::function<void(bll::ModelPort&)> body, std::function<void()> done,
                        std::function<void(const FmException&)> failed) {
    if (!services_.model || !services_.model()) return;
    // The where name identifies a command, and the running one is still in the queue. A second
    // click on the printer status gets the busy message, while opening the drawer during a status
    // read simply waits its turn.
    for (const DeviceCommand& c : deviceCommands_)
        if (c.where == where) {
            Dialogs::get().information(kProgramName, DeviceJob::busyText());
            return;
        }
    deviceCommands_.push_back({where, std::move(body), std::move(done), std::move(failed)});
    if (!deviceBusy_) startNextDeviceCommand();
}

// Starts the command at the front, which stays in the queue until its completion handler pops it.
// If the model is gone, the waiting commands are dropped.
void TrayMenu::startNextDeviceCommand() {
    bll::ModelPort* m = services_.model ? services_.model() : nullptr;
    if (deviceCommands_.empty() || !m) {
        deviceCommands_.clear();
        return;
    }
    // The worker fills at most one of these holders and the completion handler reads them. They
    // are shared because this function returns long before either runs.
    auto failure = std::make_shared<std::optional<FmException>>();
    auto other = std::make_shared<std::string>();
    // The worker gets its own copy of the body, so it doesn't read the queue while new commands
    // are being added.
    auto body = deviceCommands_.front().body;
    // The connection tells its own success.
    const bool connection = deviceCommands_.front().where == kConnectCommand;
    const bool started = device_.start(
        [this, m, body, connection, failure, other] {
            try {
                // Taken before the body runs, so that a change from wanted to not wanted can be
                // put down to this command. If the printer wasn't wanted before, there is nothing
                // to announce.
                const bool wanted = printerWanted();
                body(*m);
                // The command's use of the printer took it back: told as a connection
                // is, which ends the error state and makes the model ready.
                if (wanted && !connection && !printerWanted() && services_.printerConnected)
                    services_.printerConnected();
            } catch (const FmException& e) {
                *failure = e;
            } catch (const std::exception& e) {
                *other = e.what();
            }
        },
        [this, failure, other] {
            // The entry leaves the queue before its handler runs. The handler may open a message
            // box, during which the same command can be ordered again without being refused as a
            // duplicate.
            DeviceCommand command = std::move(deviceCommands_.front());
            deviceCommands_.pop_front();
            deviceBusy_ = false;
            // The busy cursor goes first, so it doesn't hang over the message boxes below.
            QApplication::restoreOverrideCursor();
            guarded(command.where.c_str(), [&] {
                // An FmException goes to the command's own failed handler if it has one, otherwise
                // to the common error service. In both cases done is skipped, since there is no
                // result to show.
                if (failure->has_value()) {
                    if (command.failed)
                        command.failed(**failure);
                    else
                        services_.error(**failure);
                    return;
                }
                // Thrown again on this side so that guarded() handles it like a failure of the
                // handler itself.
                if (!other->empty()) throw std::runtime_error(*other);
                if (command.done) command.done();
            });
            // While a message box was open, a new command may already have started the queue
            // again, which sets deviceBusy_. Starting another one here would then run into the job
            // in progress.
            if (!deviceBusy_ && !deviceCommands_.empty()) startNextDeviceCommand();
        });
    // An entry left behind would make later orders of the same command look like duplicates, so
    // the queue is emptied.
    if (!started) {
        deviceCommands_.clear();
        return;
    }
    // Set together with the busy cursor only after a successful start, since the completion
    // handler undoes both.
    deviceBusy_ = true;
    // A printer that does not answer may take its time-outs: the cashier sees the work
    // going on and every window stays alive.
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

// Steps ordered without a name share this one, so while one of them waits or runs, another is
// refused as busy.
void TrayMenu::reportNow(const std::function<void(bll::ModelPort&)>& step) { reportNow("reportNow", step); }

// Has no done handler: success is silent and a failure goes to the common error service.
void TrayMenu::reportNow(const char* where, const std::function<void(bll::ModelPort&)>& step) {
    onDevice(where, step);
}

void TrayMenu::copyLastReceipt() {
    if (stillSaving()) return;
    reportNow("Kopiaposledndoklad1Click", [](bll::ModelPort& m) { m.printChduCopy(); });
}

void TrayMenu::connectPrinter() {
    if (stillSaving()) return;
    // The reconnection's notice and the device information follow on the worker (the
    // main window shows them on the main thread).
    onDevice(kConnectCommand, [this](bll::ModelPort& m) {
        {
            // Waits for an automatic attempt in progress. The lock covers only the connection
            // itself and is released before the notice, so a retry isn't held back by what
            // printerConnected does.
            std::lock_guard<std::mutex> one(connecting_);
            connectOnce(m);
        }
        if (services_.printerConnected) services_.printerConnected();
    });
}

// Tries to store the set-aside records and then tells how many are left. The worker writes the
// count and the message reads it: 0 gives the all-stored text, 3 the text with 3 records still
// waiting.
void TrayMenu::retrySetAside() {
    if (stillSaving()) return;
    auto left = std::make_shared<std::size_t>(0);
    onDevice("ulozOdlozeneZaznamyClick", [left](bll::ModelPort& m) {
        // Refused with the same -510 as a connection during a running bill.
        if (m.isProcessing()) throw FmException(-510, "Printer is busy");
        *left = m.retrySetAsideExchanges();
    }, [left] {
        Dialogs::get().information(
            kProgramName, *left == 0 ? QString::fromUtf8("Všetky záznamy z ekasaOutbox sú uložené v CHDU.")
                                     : QString::fromUtf8("V ekasaOutbox stále čaká %1 záznamov; doklady sa odmietajú, "
                                                         "kým ich CHDU neprevezme.")
                                           .arg(*left));
    });
}

void TrayMenu::openDrawer() {
    if (stillSaving()) return;
    reportNow("Otvoreniezsuvky1Click", [](bll::ModelPort& m) { m.openDrawer(); });
}

void TrayMenu::dailyReport() {
    // Asked before anything is queued, so declining leaves the printer untouched.
    if (!Dialogs::get().confirm(kProgramName, QString::fromUtf8("Vykonať dennú uzávierku?"))) return;
    reportNow("DSummaryClick", [](bll::ModelPort& m) { m.printDailyReport(); });
}

// A program item can be clicked only when its configured path is not empty.
void TrayMenu::openExternalMenu() {
    auto cfg = ConfigLocator::get();
    for (int tag = 0; tag < 3; ++tag)
        items_.externProgram(tag)->setEnabled(!cfg->extPrograms[static_cast<size_t>(tag)].empty());
}

// The path is read from the configuration at the click, and the item's current caption is passed
// along with it. Only a failed start shows a message.
void TrayMenu::externalProgram(int tag) {
    if (tag < 0 || tag >= 3) return;
    const std::string path = ConfigLocator::get()->extPrograms[static_cast<size_t>(tag)];
    const ExternalStart started = startExternalProgram(path, items_.externProgram(tag)->text());
    if (!started.started) Dialogs::get().information(kProgramName, started.message);
}

// The worker reads the raw status document and the report is made from it afterwards; the report
// itself decides between a warning and an information box.
void TrayMenu::printerStatus() {
    auto document = std::make_shared<std::string>();
    onDevice("printerStatusClick", [document](bll::ModelPort& m) { *document = m.getRealTimeStatus(); }, [document] {
        const PrinterStatusReport report = printerStatusReport(*document);
        if (report.warning)
            Dialogs::get().warning(kProgramName, report.text);
        else
            Dialogs::get().information(kProgramName, report.text);
    });
}

void TrayMenu::chduInfo() {
    if (stillSaving()) return;
    // Carries the result from the worker to the message: status is filled when fiscal is true,
    // info otherwise.
    struct Read {
        bool fiscal = false;
        std::string status;
        CHDU::Info info;
    };
    auto read = std::make_shared<Read>();
    onDevice(
        "CHDUInfo1Click",
        [read](bll::ModelPort& m) {
            // Printer type 2 answers a status request with text and returns early, so its info
            // stays empty. The other types have their CHDU data read.
            if (m.printerType() == 2) {
                read->fiscal = true;
                read->status = m.fiscalRequest(kChduStatusCommand);
                return;
            }
            read->info = m.readChduInfo();
        },
        [this, read] {
            if (read->fiscal)
                Dialogs::get().information(kProgramName, chduStatusReport(read->status));
            else
                showChduInfo(read->info);
        },
        [](const FmException& e) {
            Dialogs::get().information(kProgramName, errorBoxText(static_cast<int16_t>(e.code()), e.what()));
        });
}

// Shows the report and, when the CHDU holds an error receipt with a bill number other than 0,
// offers to repair it. Invalid data ends with the read error and no offer.
void TrayMenu::showChduInfo(const CHDU::Info& info) {
    Dialogs& boxes = Dialogs::get();
    if (!info.isValid()) {
        boxes.error(kProgramName, tr8("infoReadFailed", "Info read failed"));
        return;
    }
    std::ostringstream text;
    CHDU::writeInfoReport(text, info);
    text << "\r\n\r\nSWID: " << EKasa::checkSwId(info.model, info.chduVersion);
    boxes.information(kProgramName, fromAnsi(text.str()));
    if (!info.hasLastErrorReceipt() || EKasa::BillId(info.lastErrorReceipt).number == 0) return;
    if (!services_.ask(utf8ToCp1250("CHDU obsahuje chybný bloček, chcete ho opraviť?"))) return;
    // Fetched only after the question has been answered, because the dialog may have stayed open
    // for a while.
    bll::ModelPort* m = services_.model ? services_.model() : nullptr;
    if (!m) return;
    // One repair at a time: a second Yes while one runs starts nothing.
    repair_.start([this, m] {
        ProgressNotifier& progress = progressNotifier();
        try {
            progress.start(utf8ToCp1250("Odosielanie errorového dokladu"), "Komunikujem s EKasa", 1);
            m->checkChdu(true);
            progress.end("");
        } catch (const FmException& e) {
            services_.error(e);
            progress.end("");
        } catch (const std::exception& e) {
            // Any other failure must also end the progress, which holds the main
            // window and the tray locked, and be told.
            progress.end("");
            services_.error(FmException(-999, e.what()));
        } catch (...) {
            progress.end("");
            services_.error(FmException(-999, "unknown exception"));
        }
    });
}

// Runs a menu handler for a numeric command from outside the menu and tells whether the command
// was recognised. Without a model, or with an unknown number such as 0xFF05, the result is false.
bool TrayMenu::windowCommand(uint32_t command) {
    bll::ModelPort* m = services_.model ? services_.model() : nullptr;
    if (!m) return false;
    auto run = [](const char* where, const std::function<void()>& handler) { guarded(where, handler); };
    // Comes before the readiness check, because connecting is what a model that isn't ready may
    // need.
    if (command == bll::clientmsg::connectPrinter) {
        run("PripojenieZT63001Click", [this] { connectPrinter(); });
        return true;
    }
    if (!m->isReady()) return false;
    switch (command) {
    case 0xFF01: run("Kopiaposledndoklad1Click", [this] { copyLastReceipt(); }); break;
    case 0xFF02:
        // Goes through the item, so the command does nothing while the item is hidden, yet it
        // still counts as handled and returns true.
        if (items_.XSummary->isVisible()) items_.XSummary->trigger();
        break;
    case 0xFF03:
        if (items_.DSummary->isVisible()) items_.DSummary->trigger();
        break;
    case 0xFF04: run("offlineSending", [this] { startOfflineSending(); }); break;
    case 0xFF06: run("CHDUInfo1Click", [this] { chduInfo(); }); break;
    case 0xFF07: run("Info1Click", [this] { showChildForm(services_.windows.info); }); break;
    default: return false;
    }
    return true;
}

// Starts one sending at a time and returns quietly when there is nothing to do. It uses its own
// job, so it doesn't wait in the device queue.
void TrayMenu::startOfflineSending() {
    if (offlineSend_.running()) return;
    bll::ModelPort* m = services_.model ? services_.model() : nullptr;
    if (!m) return;
    try {
        if (!m->isReady() || !m->canSendOffline()) return;
        offlineSend_.start([this, m] {
            try {
                // Checked again on the worker, because the model's state may have changed between
                // the start and this point.
                if (!m->isReady() || !m->canSendOffline()) return;
                if (services_.loadCaption) services_.loadCaption(Lang::translate("sendingOffline", "Sending offline receipts"));
                m->sendOfflineReceipts(0);
            } catch (const FmException& e) {
                services_.error(e);
            }
        });
    } catch (const FmException& e) {
        services_.error(e);
    }
}

std::pair<std::string, bool> serverAvailabilityOf(::qr::QrPort& qr) { return qr.serverAvailability(); }

// Queries the servers on a job of its own, so a slow answer doesn't hold up printer commands. It
// does nothing without a serverStatus callback or when QR payments are off.
void TrayMenu::serverAvailability() {
    if (!services_.serverStatus || qrPaymentsOff()) return;
    QAction* a = items_.getStsAuthSrv;
    auto answer = std::make_shared<std::pair<std::string, bool>>();
    auto failure = std::make_shared<std::string>();
    // A copy of the callback, so the worker needs nothing from this object.
    auto query = services_.serverStatus;
    const bool started = serverStatus_.start(
        [query, answer, failure] {
            try {
                *answer = query();
            } catch (const std::exception& e) {
                *failure = e.what();
            }
        },
        [a, answer, failure] {
            // Undoes the cursor and the disabled item before the result is shown, and does so
            // after a failed query too.
            QApplication::restoreOverrideCursor();
            if (a) a->setEnabled(true);
            guarded("getStsAuthSrvClick", [&] {
                // Passes the worker's failure on to guarded(); otherwise the flag in the answer
                // chooses between information and warning.
                if (!failure->empty()) throw std::runtime_error(*failure);
                const QString title = QString::fromUtf8("Dostupnosť serverov.");
                if (answer->second)
                    Dialogs::get().information(title, fromAnsi(answer->first));
                else
                    Dialogs::get().warning(title, fromAnsi(answer->first));
            });
        });
    // A query that didn't start has no completion handler to undo the busy state, so the cursor
    // and the item must stay as they are.
    if (!started) return;
    // The servers may take seconds to answer: the cashier sees the work going on.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    if (a) a->setEnabled(false);
}

}  // namespace orvik::zk7300::gui
