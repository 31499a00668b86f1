/*
 * Runs the windowed program from the choice of its data folder to the last clean-up. The start
 * goes in a fixed order: folder, application and style, lock, log, settings, QR module, window,
 * signal thread. A start without the folder or the lock returns before the log and the settings
 * are touched. The window gets its surroundings as callbacks, and these refer to locals of the
 * run, so the locals must outlive the window. The end undoes the locators in turn, the log last,
 * because the steps before it may still write to it.
 */
#include "gui/GuiProgram.h"

#include "app/ConsoleLog.h"
#include "app/ProgramFolder.h"
#include "app/StoppableClock.h"
#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "foundation/Files.h"
#include "foundation/Languages.h"
#include "foundation/MyIni.h"
#include "foundation/Version.h"
#include "gui/Dialogs.h"
#include "gui/HandlerGuard.h"
#include "gui/MainWindow.h"
#include "gui/ProgressWindow.h"
#include "gui/QtMainThread.h"
#include "gui/SingleInstance.h"
#include "gui/TextBridge.h"
#include "intake/TcpBillListener.h"
#include "model/OrvikModel.h"
#include "qr/QrPaymentsModule.h"

#include <QFile>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <pthread.h>
#include <thread>

namespace orvik::zk7300::gui {

namespace {

// Exit status shared by the refused starts: a folder that cannot be made, a lock that failed, and
// a folder held by another process.
constexpr int kRefused = 1;
const char* const kProgramName = "QK7300WS";

void note(const std::string& text) { LogLocator::get()->log(0, text); }

// Fusion with a dark palette: the style used when the configured one is not there.
void applyFallbackStyle() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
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
void applyStyle(const std::string& folder) {
    namespace fs = std::filesystem;
    MyIni ini((fs::path(folder) / "style.ini").string());
    std::string name = ini.getValue("STYLE", "style", "QK7300WS");
    if (name == "QK7300WS") {
        QFile sheet(QString::fromStdString((fs::path(folder) / "qk7300ws.qss").string()));
        if (sheet.open(QIODevice::ReadOnly)) {
            QByteArray text = sheet.readAll();
            // A sheet with nothing but white space counts as broken and falls through to the
            // fallback, as an unopened one does.
            if (!text.trimmed().isEmpty()) {
                // The sheet is laid over Fusion, so whatever it leaves unstyled looks the same
                // under different desktop styles.
                QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
                qApp->setStyleSheet(QString::fromUtf8(text));
                return;
            }
        }
    } else if (QStyle* style = QStyleFactory::create(fromAnsi(name))) {
        QApplication::setStyle(style);
        return;
    }
    applyFallbackStyle();
}

// One set serves both the unblocking in a refused start and the sigwait of the signal thread, so
// the two cannot drift apart. sigwait needs these signals blocked in the thread that calls it, and
// a new thread inherits the mask of its creator.
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// The channel is told by the listener's run-time type: a TcpBillListener reports its bound port,
// another listener is described by the configured input path, and null means that no channel runs.
std::string channelText(bll::OrvikModel& model) {
    if (auto* tcp = dynamic_cast<dal::TcpBillListener*>(model.billListener()))
        return "bills are taken on TCP 127.0.0.1:" + std::to_string(tcp->boundPort());
    if (model.billListener()) return "bills are taken from the input file " + ConfigLocator::get()->paths.inputPath;
    return "no bill channel is running";
}

}  // namespace

// Returns kRefused for a refused start, else the status of the main loop. Locals are destroyed in
// reverse order of declaration, so the window goes before the progress window, the QR module, the
// main thread object and the clock, which it was given by pointer or callback. Keep it declared
// after them.
int runWindowedProgram(const app::CommandLine& commandLine, int& argc, char** argv) {
    if (!commandLine.dataFolder.empty()) {
        std::error_code ec;
        // The error code is not looked at: the directory test below decides, for a folder just
        // made as well as for one that was there before.
        std::filesystem::create_directories(commandLine.dataFolder, ec);
        setApplicationDirectory(commandLine.dataFolder);
    }
    const std::string folder = applicationDirectory();
    if (!isDirectory(folder)) {
        std::fprintf(stderr, "The data folder %s does not exist and cannot be made.\n", folder.c_str());
        return kRefused;
    }

    GuardedApplication application(argc, argv);
    // The window can sit in the tray, so having no visible window must not end the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    applyStyle(folder);

    SingleInstance instance(folder);
    if (!instance.acquired()) {
        // A failure text means that the lock itself could not be taken; without one, another
        // process holds it and can be asked to show its window.
        if (!instance.lock().failure().empty()) {
            std::fprintf(stderr, "The data folder cannot be locked: %s\n", instance.lock().failure().c_str());
            return kRefused;
        }
        // No stop thread runs in a refused start: SIGTERM/SIGINT end it while its box shows.
        sigset_t stopSet = stopSignals();
        pthread_sigmask(SIG_UNBLOCK, &stopSet, nullptr);
        bool restored = instance.askToRestore();
        std::fprintf(stderr, "Aplikácia je už spustená: the data folder %s is in use by process %s%s.\n",
                     folder.c_str(), instance.lock().holder().empty() ? "?" : instance.lock().holder().c_str(),
                     restored ? "" : " (it did not answer the restore request)");
        Dialogs::get().warning(QString::fromLatin1(kProgramName),
                               QString::fromUtf8("Aplikácia je už spustená\r\nPrepínam na spustenú aplikáciu."));
        return kRefused;
    }

    // Only the lock holder prepares the folder and runs the site's start-up script.
    ConsoleLog log((std::filesystem::path(folder) / "errorLog.txt").string());
    LogLocator::set(&log);
    app::prepareProgramFolder(folder);
    app::runStartScript(folder);
    StoppableClock clock;
    ClockLocator::set(&clock);

    ConfigLocator::get(std::make_shared<FileConfigStorage>((std::filesystem::path(folder) / "config.ini").string()));
    // The outcome is only kept here, since the message about it needs the dialogs and the parent
    // window made further down.
    bool loaded = ConfigLocator::load();
    auto cfg = ConfigLocator::get();
    // A leftover input file is removed before a model exists that could take its content as a new
    // bill.
    if (cfg->billDelete) app::deleteStaleInputFile(cfg->paths.inputPath);
    Lang::setLanguage(cfg->lang);
    note(std::string(kProgramName) + " " + kProgramVersion + " with windows; data folder " + folder);

    QtMainThread mainThread;
    MainThreadLocator::set(&mainThread);
    // The QR data module after the log and the settings, so its own failures are logged.
    auto qrPayments = std::make_shared<qr::QrPaymentsModule>(folder, clock);

    // A borrowed pointer to the model, whose ownership passes to the caller of makeModel. It is
    // atomic so that the callbacks setting and reading it may run on different threads, and it is
    // cleared once the window has shut down.
    std::atomic<bll::OrvikModel*> orvikModel{nullptr};
    ProgressWindow progress(mainThread);
    MainWindow::Services services;
    services.mainThread = &mainThread;
    services.progress = &progress;
    services.programFolder = folder;
    // Captured by value: the shared pointer keeps the QR module alive for as long as this callback
    // exists.
    services.closeDisplay = [qrPayments] {
        if (auto display = qrPayments->module().customerDisplay) display->close();
    };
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
        note(std::string(ready ? "Ready: " : "Not ready (see the errors above): ") + (m ? channelText(*m) : ""));
    };
    MainWindow window(std::move(services));
    QtDialogs dialogs([&window]() -> QWidget* { return &window; });
    Dialogs::set(&dialogs);
    instance.listen([&window] { guarded("restore", [&window] { window.restoreFromTray(); }); });

    // SIGTERM / SIGINT: the close runs on the main thread like the close command.
    std::atomic<bool> stopped{false};
    // sigwait takes the signal in an ordinary thread, so logging and allocating are allowed here,
    // which they would not be in a signal handler. The window is touched only inside the posted
    // function.
    std::thread signalWaiter([&] {
        sigset_t set = stopSignals();
        int signal = 0;
        if (sigwait(&set, &signal) == 0 && signal != 0 && !stopped) {
            note(std::string("Stopping (") + (signal == SIGTERM ? "SIGTERM" : "SIGINT") + ")");
            // A box still open (the first-run notice) is closed, so the stop is not held up.
            mainThread.post([&window] {
                if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
                window.formCloseQuery(0);
            });
            mainThread.wake();
        }
    });

    if (!loaded)
        dialogs.information(QString::fromLatin1(kProgramName),
                            fromAnsi(Lang::translate("noConfigMsg", "Please configure application")));
    window.show();
    window.formActivate();
    int status = mainThread.run();

    // Shut down while the clock, the log and the dialogs are still set, as closing may need them.
    window.shutDown(&clock);
    orvikModel = nullptr;
    note(std::string(kProgramName) + " stopped" + (status ? " (status " + std::to_string(status) + ")" : ""));

    Dialogs::set(nullptr);
    MainThreadLocator::release(&mainThread);
    // The order matters: the flag goes up first, then the signal ends a sigwait still in progress,
    // and the thread sees the flag and posts nothing. The join must come before the window, the
    // main thread object and the flag go out of scope, since the thread refers to them.
    stopped = true;
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    ClockLocator::set(nullptr);
    // Whatever logs while the windows and the QR module go reaches the null log.
    LogLocator::set(nullptr);
    return status;
}

}  // namespace orvik::zk7300::gui
