#include "gui/main/GuiProgram.h"

#include "app/ConsoleLog.h"
#include "app/DataFolderEntries.h"
#include "app/ProgramFolder.h"
#include "app/ProgramNotes.h"
#include "app/ProgramSession.h"
#include "app/StopSignals.h"
#include "app/StoppableClock.h"
#include "config/Configuration.h"
#include "devices/Printer.h"
#include "foundation/Languages.h"
#include "foundation/MyIni.h"
#include "foundation/OwnEntry.h"
#include "foundation/SerialLine.h"
#include "foundation/Version.h"
#include "gui/common/ReadableStyle.h"
#include "gui/common/Dialogs.h"
#include "gui/common/FileChooser.h"
#include "gui/common/HandlerGuard.h"
#include "gui/cashier/CashierWindows.h"
#include "gui/cashier/LocationWindow.h"
#include "gui/main/MainWindow.h"
#include "gui/main/ProgressWindow.h"
#include "gui/qr/QrWindows.h"
#include "gui/common/QtMainThread.h"
#include "gui/main/LocalAddress.h"
#include "gui/main/LockedWindows.h"
#include "gui/settings/SettingsBindings.h"
#include "gui/settings/SettingsVatPage.h"
#include "gui/settings/SettingsWindow.h"
#include "gui/main/SingleInstance.h"
#include "gui/main/StoppingNotice.h"
#include "gui/common/StartUpTexts.h"
#include "gui/common/TextBridge.h"
#include "gui/cashier/UnsentReceiptsWindow.h"
#include "gui/main/WebInfoOffer.h"
#include "gui/tray/TrayMenu.h"
#include "ui_MainWindow.h"
#include "model/OrvikModel.h"
#include "qr/QrPaymentsModule.h"

#include <QApplication>
#include <QDialog>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <pthread.h>
#include <thread>

namespace orvik::zk7300::gui {

namespace {

constexpr int kRefused = 1;
// How long a start waits for a running program that does not answer (one that stops
// ends within seconds, even with its printer hung).
constexpr int kStoppingHolderWaitS = 60;
using app::kProgramName;

void note(const std::string& text) { LogLocator::get()->log(0, text); }

// Fusion with a dark palette: the style used when the configured one is not there.
void applyFallbackStyle() {
    QApplication::setStyle(new ReadableChecksStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    QPalette p;
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(35, 35, 35));
    p.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
    p.setColor(QPalette::ToolTipBase, QColor(25, 25, 25));
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    QApplication::setPalette(p);
}

// style.ini [STYLE] style (default "QK7300WS"): "QK7300WS" is the style sheet
// qk7300ws.qss of the data folder, any other name a Qt style; a missing or broken
// sheet or an unknown name gives the fallback.
// Both files are read as the program's own (foundation/OwnEntry.h), before the run's
// log exists: one that is not is named on the console and the fallback used.
void applyStyle(const std::string& folder) {
    namespace fs = std::filesystem;
    auto refused = [](const fs::path& path, const std::string& why) {
        if (!why.empty()) std::fprintf(stderr, "The file %s is not used: %s\n", path.c_str(), why.c_str());
    };
    std::string why;
    const fs::path iniPath = fs::path(folder) / "style.ini";
    MyIni ini(iniPath.string(), &why);
    refused(iniPath, why);
    std::string name = ini.getValue("STYLE", "style", "QK7300WS");
    if (name == "QK7300WS") {
        constexpr std::size_t kMaxSheetBytes = 4u << 20;
        const fs::path sheetPath = fs::path(folder) / "qk7300ws.qss";
        const std::optional<std::string> sheet = readOwnFile(sheetPath.string(), kMaxSheetBytes, &why);
        refused(sheetPath, why);
        if (sheet && !QByteArray::fromStdString(*sheet).trimmed().isEmpty()) {
            QApplication::setStyle(new ReadableChecksStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
            qApp->setStyleSheet(QString::fromStdString(*sheet));
            return;
        }
    } else if (QStyle* style = QStyleFactory::create(fromAnsi(name))) {
        QApplication::setStyle(new ReadableChecksStyle(style));
        return;
    }
    applyFallbackStyle();
}

}  // namespace

int runWindowedProgram(const app::CommandLine& commandLine, int& argc, char** argv) {
    std::string refusal;
    bool narrowed = false;
    const std::string folder = app::openDataFolder(commandLine.dataFolder, &refusal, &narrowed);
    if (folder.empty()) {
        // Told on the console and in the log already; the operator sees it too.
        if (!refusal.empty()) {
            GuardedApplication application(argc, argv);
            // No stop thread runs in a refused start: SIGTERM/SIGINT end it while its box shows.
            sigset_t stopSet = app::stopSignalSet();
            pthread_sigmask(SIG_UNBLOCK, &stopSet, nullptr);
            Dialogs::get().error(QString::fromLatin1(kProgramName), QString::fromStdString(refusal));
        }
        return kRefused;
    }

#ifdef ORVIK_WEBENGINE
    // Qt WebEngine shares its OpenGL contexts; set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
    GuardedApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    applyStyle(folder);
    installQtWords();  // before any window: it announces a language change

    std::optional<SingleInstance> held(std::in_place, folder);
    if (!held->acquired() && held->lock().failure().empty()) {
        // A running program that does not answer the restore request may be stopping
        // (it closed its restore socket as its stop began): this start waits for its end
        // and then starts, instead of switching to a program that is going away.
        // SIGTERM/SIGINT end this start while it waits; once it starts, the stop thread
        // takes them again.
        sigset_t stopSet = app::stopSignalSet();
        sigset_t startMask;
        pthread_sigmask(SIG_UNBLOCK, &stopSet, &startMask);
        if (!held->askToRestore()) {
            std::fprintf(stderr,
                         "QK7300WS on the data folder %s does not answer (it is stopping or still starting): "
                         "this start waits up to %d s for it to end.\n",
                         folder.c_str(), kStoppingHolderWaitS);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kStoppingHolderWaitS);
            while (!held->acquired() && held->lock().failure().empty() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                held.reset();
                held.emplace(folder);
            }
            if (held->acquired()) pthread_sigmask(SIG_SETMASK, &startMask, nullptr);
        } else {
            // Restored: the running program's main window is in front.
            std::fprintf(stderr, "Aplikácia je už spustená: the data folder %s is in use by process %s.\n",
                         folder.c_str(), held->lock().holder().empty() ? "?" : held->lock().holder().c_str());
            Dialogs::get().warning(QString::fromLatin1(kProgramName),
                                   QString::fromUtf8("Aplikácia je už spustená\r\nPrepínam na spustenú aplikáciu."));
            return kRefused;
        }
    }
    SingleInstance& instance = *held;
    if (!instance.acquired()) {
        if (!instance.lock().failure().empty()) {
            const std::string text = "The data folder cannot be locked: " + instance.lock().failure();
            app::tellStartRefusal(folder, text);
            sigset_t stopSet = app::stopSignalSet();
            pthread_sigmask(SIG_UNBLOCK, &stopSet, nullptr);
            Dialogs::get().error(QString::fromLatin1(kProgramName), QString::fromStdString(text));
            return kRefused;
        }
        // Still held after the wait: a program that runs on and does not answer.
        std::fprintf(stderr, "Aplikácia je už spustená: the data folder %s is in use by process %s"
                             " (it did not answer the restore request).\n",
                     folder.c_str(), instance.lock().holder().empty() ? "?" : instance.lock().holder().c_str());
        Dialogs::get().warning(QString::fromLatin1(kProgramName),
                               QString::fromUtf8("Aplikácia je už spustená\r\nPrepínam na spustenú aplikáciu."));
        return kRefused;
    }

    if (const auto foreign = app::foreignDataFolderEntries(folder); !foreign.empty()) {
        const std::string text = app::foreignEntriesRefusal(foreign);
        app::recordEntriesRefusal(folder);
        app::tellStartRefusal(folder, text);
        sigset_t stopSet = app::stopSignalSet();
        pthread_sigmask(SIG_UNBLOCK, &stopSet, nullptr);
        Dialogs::get().error(QString::fromLatin1(kProgramName), QString::fromStdString(text));
        return kRefused;
    }
    app::narrowDataFolderEntries(folder, narrowed);

    // Only the lock holder prepares the folder and runs the site's start-up script.
    app::ProgramSession session(folder, app::SessionOptions{"with windows", true, commandLine.monthLastReceipt});
    StoppableClock& clock = session.clock();
    const bool loaded = session.settingsLoaded();

    QtMainThread mainThread;
    MainThreadLocator::set(&mainThread);
    // The QR data module after the log and the settings, so its own failures are logged.
    auto qrPayments = std::make_shared<qr::QrPaymentsModule>(folder, clock);
    // The customer display and the bank step reach the windows before the model runs.
    QrWindows qrWindows(mainThread, qrPayments->port());

    std::atomic<bll::OrvikModel*> orvikModel{nullptr};
    ProgressWindow progress(mainThread);
    MainWindow::Services services;
    services.mainThread = &mainThread;
    services.progress = &progress;
    services.programFolder = folder;
    services.closeDisplay = [qrPayments] { qrPayments->port().closeCustomerDisplay(); };
    services.makeModel = [&](bll::ModelPort::InfoCallback info) -> std::unique_ptr<bll::ModelPort> {
        bll::ModelServices s;
        s.clock = &clock;
        s.mainThread = &mainThread;
        s.qrPayments = qrPayments;
        auto model = std::make_unique<bll::OrvikModel>(std::move(info), std::move(s));
        orvikModel = model.get();
        return model;
    };
    services.loaded = [&](bool ready) {
        bll::OrvikModel* m = orvikModel.load();
        if (m) note(app::readinessText(*m, ready, "see the errors above"));
    };
    MainWindow window(std::move(services));
    const WebAddresses webAddresses = WebAddresses::fromEnvironment();
    CashierWindows cashier(mainThread, clock, folder, webAddresses);
    window.addHandOverStep([&cashier](bll::ModelPort& model) { cashier.setModel(&model); });
    // Hiding the window offers the maker's information page (at most every second day).
    WebInfoOffer webOffer(cashier.webInfo(), clock, webAddresses.infoPage, [&window] { return window.closing(); });
    window.addHideStep([&webOffer] { webOffer.offer(); });
    QtDialogs dialogs([&window]() -> QWidget* { return &window; });

    // The unsent-receipts and location windows: the model handed over by the loader,
    // locked with the other windows, told of device information and bill ends; the
    // stop joins a running sending.
    UnsentReceiptsWindow unsentReceipts(mainThread);
    LocationWindow location(mainThread);
    window.addInfoShownStep([&unsentReceipts] { unsentReceipts.deviceInfoShown(); });
    window.addBillEndStep([&location] { location.billEnded(); });
    window.addStopStep([&unsentReceipts] { unsentReceipts.stopWorker(); });
    window.addHandOverStep([&unsentReceipts, &location](bll::ModelPort& model) {
        unsentReceipts.setModel(&model);
        location.setModel(&model);
        model.setLocationCallback([&location](const EKasa::Location& at) { location.showLocation(at); });
    });
    Dialogs::set(&dialogs);
    SettingsWindow::Services settingsServices;
    settingsServices.mainThread = &mainThread;
    settingsServices.programFolder = folder;
    settingsServices.activeStyle =
        MyIni((std::filesystem::path(folder) / "style.ini").string()).getValue("STYLE", "style", "QK7300WS");
    settingsServices.userInterface = &window;
    settingsServices.infoCallback = [&window](const be::FullInfo& info) { window.infoCallback(info); };
    settingsServices.saveStarted = [&window] { window.settingsSaveStarted(); };
    // The close drops unsaved QR and display edits: pavrix.ini is read again.
    settingsServices.closed = [&window, qrPayments] {
        window.closeAction()->setEnabled(true);
        qrPayments->port().loadConfig();
    };
    settingsServices.pages.loadQrConfig = [qrPayments] { return qrPayments->port().loadConfig(); };
    settingsServices.pages.saveQrConfig = [qrPayments] { return qrPayments->port().saveConfig(); };
    settingsServices.pages.serialPorts = [] {
        std::vector<std::string> ports;
        listSerialPorts(&ports);
        return ports;
    };
    settingsServices.pages.localAddress = [] {
        return QString::fromStdString(listenAddress(ConfigLocator::get()->tcpListener));
    };
    // An import into the CHDU ends the program the usual way.
    settingsServices.pages.stopProgram = [&window] { window.formCloseQuery(0); };
    settingsServices.pages.qrPort = &qrPayments->port();
    SettingsWindow settings(std::move(settingsServices));
    SettingsBindings& settingsPages = settings.bindings();
    window.addHandOverStep([&settings](bll::ModelPort& model) {
        settings.setModel(&model);
        // The VAT page follows the switch to the new rates on their day.
        model.setVatSwitchCallback([&settings] { settings.vatPage().loadDphCard(); });
    });
    // The CHDU's authentication data shown at start-up (the loader runs it for the
    // CHDU line only).
    window.setLoadAuthStep([&settingsPages](bll::ModelPort&) { settingsPages.loadAuth(nullptr); });
    window.setControlsEnabledTarget([&settings](bool enabled) { settings.setControlsEnabled(enabled); });
    // Every window a bill or a progress locks with the main window.
    registerLockedWindows(window, cashier, unsentReceipts, location, settings);
    settings.watchMainWindow(&window, [&window] { return window.closing(); },
                             (std::filesystem::path(folder) / "config.ini").string());
    settings.applyLanguage();
    // The tray's commands and the windows they open.
    TrayMenu::Services trayServices;
    trayServices.mainThread = &mainThread;
    trayServices.clock = &clock;
    trayServices.printerWanted = [&orvikModel] {
        bll::OrvikModel* m = orvikModel.load();
        return m && m->printerWanted();
    };
    trayServices.model = [&window] { return window.model(); };
    trayServices.loading = [&window] { return window.loaderRunning(); };
    trayServices.error = [&window](const FmException& e) { window.error(e); };
    trayServices.ask = [&window](const std::string& question) { return window.ask(question); };
    trayServices.printerConnected = [&window] { window.onPrinterConnected(); };
    trayServices.connectionCaption = [&window] { window.updateConnectionCaption(); };
    trayServices.loadCaption = [&window](const std::string& text) { window.updateLoadCaption(text); };
    trayServices.rejectTransaction = [&qrWindows] { qrWindows.confirmByBank(); };
    trayServices.isSaving = [&settings] { return settings.isSaving(); };
    trayServices.windows.settings = [&settings]() -> QWidget* { return &settings; };
    trayServices.windows.location = [&location]() -> QWidget* { return &location; };
    trayServices.windows.coinCounter = [&cashier]() -> QWidget* { return &cashier.coinCounter(); };
    trayServices.windows.info = [&cashier]() -> QWidget* { return &cashier.info(); };
    trayServices.windows.salesOverview = [&cashier]() -> QWidget* { return &cashier.salesOverview(); };
    trayServices.windows.paymentCheck = [&qrWindows] { qrWindows.openPaymentCheck(); };
    trayServices.windows.cashOperation = [&cashier](int kind) { cashier.cashOperations().showOperation(kind); };
    trayServices.windows.unsentToPrint = [&unsentReceipts] { unsentReceipts.showToPrint(); };
    trayServices.windows.unsentToSend = [&unsentReceipts] { unsentReceipts.showToSend(); };
    trayServices.serverStatus = [qrPayments] { return serverAvailabilityOf(qrPayments->port()); };
    trayServices.qrPaymentsOn = [qrPayments] { return qrPayments->port().paymentsOn(); };
    trayServices.labels = {window.form().Label1, window.form().labelWelcome, window.form().labelRec,
                           window.form().labelDate, window.form().labelLoading};
    TrayMenu trayMenu(std::move(trayServices), window.trayMenu(), window.closeAction(), &window);
    window.setDisplayObserver([&trayMenu](int kind) { trayMenu.displayInfo(kind); });
    window.setMakerPageOpener([&trayMenu] { trayMenu.openMakerPage(); });
    window.addHandOverStep([&trayMenu, &orvikModel](bll::ModelPort& model) {
        model.setWindowCommandHandler([&trayMenu](uint32_t command) { return trayMenu.windowCommand(command); });
        // A bill that waits because the printer does not work tries it within its wait.
        if (bll::OrvikModel* m = orvikModel.load()) m->setBillWaitingHandler([&trayMenu] { trayMenu.tryPrinterNow(); });
    });
    instance.listen([&window] { guarded("restore", [&window] { window.restoreFromTray(); }); });

    // SIGTERM / SIGINT: the close runs on the main thread like the close command.
    app::StopSignalWaiter signalWaiter([&] {
        // A box still open (the first-run notice) is closed, so the stop is not held up.
        mainThread.post([&window] {
            // Every box still open is closed, not only the active one: a second start's
            // restore can raise the main window over the first-run notice, and a box
            // left open would hold the stop for ever.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QDialog*>(top); box && box->isVisible()) box->reject();
            window.formCloseQuery(0);
        });
        mainThread.wake();
    });

    // Shown once, at the start: the site counts on what its start-up script does.
    // Their reasons (in English) are in the log; the boxes say in Slovak what the till does.
    if (!session.startScriptRefusal().empty()) dialogs.error(QString::fromLatin1(kProgramName), startScriptRefusedText());
    if (auto config = ConfigLocator::get(); !config->readFailure.empty())
        dialogs.error(QString::fromLatin1(kProgramName), configUnreadableText(*config));
    else if (!loaded)
        dialogs.information(QString::fromLatin1(kProgramName),
                            fromAnsi(Lang::translate("noConfigMsg", "Please configure application")));
    window.show();
    window.formActivate();
    int status = mainThread.run();
    // A start from now on waits for this program's end instead of restoring it.
    instance.stopListening();

    // The stop waits for the workers: one that takes more than a moment is told.
    StoppingNotice stopping;
    // A printer that is gone holds no worker in its link waits (a connection attempt
    // of the retry, a device command): those waits end at once.
    dal::IPrinter::linkWaits().stop();
    // A save still running ends first (its hand-backs are refused once the stop began),
    // so the model it uses is not taken away under it.
    settings.waitForSave();
    settings.setModel(nullptr);
    // The bill worker no longer refreshes the VAT page of the windows that go first.
    if (bll::ModelPort* m = window.model()) m->setVatSwitchCallback({});
    // The tray's workers end before the model goes (a sending sees the cancel).
    if (bll::OrvikModel* m = orvikModel.load()) m->setBillWaitingHandler({});
    progress.cancel();
    trayMenu.joinWorkers();
    window.shutDown(&clock);
    orvikModel = nullptr;
    unsentReceipts.setModel(nullptr);
    location.setModel(nullptr);
    note(app::stoppedText(status));

    Dialogs::set(nullptr);
    MainThreadLocator::release(&mainThread);
    signalWaiter.finish();
    // The session's clock and log stay until the windows and the QR module are gone.
    return status;
}

}  // namespace orvik::zk7300::gui
