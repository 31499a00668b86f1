#include "app/WindowlessProgram.h"

#include "app/ConsoleLog.h"
#include "app/InstanceLock.h"
#include "app/StoppableClock.h"
#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "delivery/ExternalMailClient.h"
#include "foundation/Certificates.h"
#include "foundation/Files.h"
#include "foundation/Languages.h"
#include "foundation/Version.h"
#include "foundation/MainThread.h"
#include "intake/TcpBillListener.h"
#include "model/HeadlessUserInterface.h"
#include "model/OrvikModel.h"
#include "model/StartUpTexts.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace orvik::zk7300::app {

namespace {

constexpr int kRefused = 1;
constexpr int kClosingReadTimeoutMs = 250;
constexpr const char* kProgramName = "QK7300WS";

void note(const std::string& text) { LogLocator::get()->log(0, text); }

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// The folders the system writes into beside those its parts make themselves.
void createFolders(const std::string& folder) {
    for (const char* name : {"mail", "CHDU7300_FW", "CERT"}) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(folder) / name, ec);
        if (ec) LogLocator::get()->log(-1104, "Folder " + (std::filesystem::path(folder) / name).string() + ": " + ec.message());
    }
}

constexpr auto kRecoveryInterval = std::chrono::seconds(30);

std::string channelText(bll::OrvikModel& model) {
    auto cfg = ConfigLocator::get();
    if (auto* tcp = dynamic_cast<dal::TcpBillListener*>(model.billListener()))
        return "bills are taken on TCP 127.0.0.1:" + std::to_string(tcp->boundPort());
    if (model.billListener() && cfg->messages.use && cfg->listenerType == 0)
        return "bills are taken when a client announces them (input file " + cfg->paths.inputPath + ")";
    if (model.billListener()) return "bills are taken from the input file " + cfg->paths.inputPath;
    return "no bill channel is running";
}

// The start-up's stale input file goes; one that cannot be deleted is logged and the
// start goes on (the channel takes it as the next bill, as a POS would expect).
void removeStaleInput(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    std::filesystem::remove(path, ec);
    if (ec) LogLocator::get()->log(-1104, "The old input file " + path + " could not be deleted: " + ec.message());
}

// Without windows nobody chooses "connect the printer" after a device error: the
// program tries it itself while the model is closed by a device error or has no
// printer that answered, and serves a client's 0xFF05 the same way.
class PrinterRecovery {
public:
    PrinterRecovery(bll::OrvikModel& model, bll::HeadlessUserInterface& ui) : model_(model), ui_(ui) {}

    bool needed() const { return ui_.inErrorState() || !model_.printerConnected(); }

    // One attempt (main thread). `quiet`: a failure is logged only when it is the
    // first since the last change of state.
    bool attempt(bool quiet) {
        if (model_.isProcessing()) return false;
        try {
            // A repeated failure's details were logged the first time.
            std::optional<ConsoleLog::Hush> hush;
            if (quiet && down_) hush.emplace();
            model_.connectPrinter();
        } catch (const FmException& e) {
            if (!quiet || !down_)
                LogLocator::get()->log(e.code(), std::string("Not ready: the printer was not connected (") + e.what() +
                                                     "); tried again every 30 s");
            down_ = true;
            return false;
        } catch (const std::exception& e) {
            if (!quiet || !down_) LogLocator::get()->log(-999, std::string("Not ready: ") + e.what());
            down_ = true;
            return false;
        }
        ui_.clearErrorState();
        down_ = false;
        try {
            model_.setReady(true);
        } catch (const std::exception& e) {
            LogLocator::get()->log(-999, e.what());
            return false;
        }
        note("Printer connected. Ready: " + channelText(model_));
        return true;
    }

private:
    bll::OrvikModel& model_;
    bll::HeadlessUserInterface& ui_;
    bool down_ = false;  // main thread only
};

}  // namespace

const char* usageText() {
    return "usage: ekasa [--data DIR] [--ask yes|no|N]\n"
           "  --data DIR   the data folder (config.ini, logs, certificates, database, exchange files);\n"
           "               default: $EKASA_DATA_DIR, else the program's folder\n"
           "  --ask POLICY answers to the operator's questions: yes, no, or yes for the first N\n"
           "               askings of one question within a bill (default 3)\n";
}

std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args, std::string& error) {
    CommandLine result;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = a + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            result.help = true;
        } else if (a == "--data") {
            if (!value(result.dataFolder)) return std::nullopt;
        } else if (a == "--ask") {
            if (!value(result.ask)) return std::nullopt;
            if (!bll::AskPolicy::parse(result.ask)) {
                error = "--ask takes yes, no or a count, not '" + result.ask + "'";
                return std::nullopt;
            }
        } else {
            error = "unknown argument '" + a + "'";
            return std::nullopt;
        }
    }
    return result;
}

void blockStopSignals() {
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int runWindowlessProgram(const CommandLine& commandLine) {
    if (!commandLine.dataFolder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(commandLine.dataFolder, ec);
        setApplicationDirectory(commandLine.dataFolder);
    }
    const std::string folder = applicationDirectory();
    if (!isDirectory(folder)) {
        std::fprintf(stderr, "The data folder %s does not exist and cannot be made.\n", folder.c_str());
        return kRefused;
    }
    InstanceLock instance(folder);
    if (!instance.acquired()) {
        if (!instance.failure().empty())
            std::fprintf(stderr, "The data folder cannot be locked: %s\n", instance.failure().c_str());
        else
            std::fprintf(stderr, "Aplikácia je už spustená: the data folder %s is in use by process %s.\n",
                         folder.c_str(), instance.holder().empty() ? "?" : instance.holder().c_str());
        return kRefused;
    }
    createFolders(folder);

    ConsoleLog log((std::filesystem::path(folder) / "errorLog.txt").string());
    LogLocator::set(&log);
    // The mail folder of the mailed receipts and the default external mail client.
    if (!dal::prepareMailDelivery(folder)) LogLocator::get()->log(-1104, "Folder mail or sendEmail.bat in " + folder);
    StoppableClock clock;
    ClockLocator::set(&clock);

    ConfigLocator::get(std::make_shared<FileConfigStorage>((std::filesystem::path(folder) / "config.ini").string()));
    bool loaded = ConfigLocator::load();
    auto cfg = ConfigLocator::get();
    if (cfg->billDelete) removeStaleInput(cfg->paths.inputPath);
    Lang::setLanguage(cfg->lang);
    note(std::string(kProgramName) + " " + kProgramVersion + " without windows; data folder " + folder);
    if (!loaded) note(Lang::translate("noConfigMsg", "Please configure application") + " (config.ini; defaults used)");

    HeadlessMainThread mainThread(clock);
    MainThreadLocator::set(&mainThread);
    bll::HeadlessUserInterface ui(*bll::AskPolicy::parse(commandLine.ask));
    bll::HeadlessProgress progress;
    UiLocator::set(&ui);
    ProgressNotifierLocator::set(&progress);
    ui.setFatalHandler([&](int status, const FmException&) { mainThread.quit(status); });

    // SIGTERM / SIGINT end the event loop; the teardown below runs on the main thread.
    // The waiter is joined before the main thread goes away: it may still be inside
    // quit() when the event loop has already ended.
    std::atomic<bool> stopped{false};
    std::thread signalWaiter([&] {
        sigset_t set = stopSignals();
        int signal = 0;
        if (sigwait(&set, &signal) == 0 && signal != 0 && !stopped) {
            note(std::string("Stopping (") + (signal == SIGTERM ? "SIGTERM" : "SIGINT") + ")");
            mainThread.quit(0);
        }
    });

    std::mutex modelMutex;
    std::unique_ptr<bll::OrvikModel> model;
    std::atomic<bool> loading{true};
    std::thread loader([&] {
        bll::OrvikModel* m = nullptr;
        try {
            bll::ModelServices services;
            services.clock = &clock;
            services.mainThread = &mainThread;
            services.startUpRead = true;
            auto made = std::make_unique<bll::OrvikModel>(
                [](const be::FullInfo& info) {
                    // A failed bill's record holds the error, not what the device holds.
                    if (info.errCode < 0)
                        note("Bill failed (" + std::to_string(info.errCode) + "); its result is in info.json and info.txt");
                    else
                        note("Device information read; last receipt " + info.billNumber);
                },
                std::move(services));
            m = made.get();
            {
                std::lock_guard<std::mutex> l(modelMutex);
                model = std::move(made);
            }
            ui.setReadinessTarget([m](bool ready) { m->setReady(ready); });
            m->loadPrinterInfo();
            if (m->printerType() == 1) {
                try {
                    if (auto identity = m->getSigningIdentity()) {
                        time_t now = std::chrono::system_clock::to_time_t(clock.now());
                        time_t notAfter = certificateNotAfter(*identity);
                        if (!certificateIsValid(*identity, now))
                            ui.notify(bll::certificateExpiredText(notAfter, folder));
                        else if (certificateExpiryState(*identity, now) == 1)
                            ui.notify(bll::certificateWarning(notAfter, folder));
                    }
                } catch (const std::exception& e) {
                    LogLocator::get()->log(-999, e.what());
                }
                if (m->canSendOffline()) {
                    try {
                        m->sendOfflineReceipts(0);
                    } catch (const FmException& e) {
                        ui.error(e);
                    }
                }
            }
        } catch (const FmException& e) {
            ui.error(e);
        } catch (const std::exception& e) {
            ui.error(FmException(-999, e.what()));
        }
        if (m && !clock.isStopped()) {
            bool ready = !ui.inErrorState() && m->printerConnected();
            try {
                m->setReady(ready);
            } catch (const std::exception& e) {
                LogLocator::get()->log(-999, e.what());
                ready = false;
            }
            const std::string problem = m->channelProblem();
            if (!problem.empty())
                note("Not ready: " + problem);
            else if (ready)
                note("Ready: " + channelText(*m));
            else
                note("Not ready (see the errors above; the printer is tried again every 30 s): " + channelText(*m));
        }
        loading = false;
        mainThread.wake();
    });

    // Started on the main thread once the loader is done with the model.
    std::unique_ptr<PrinterRecovery> recovery;
    std::unique_ptr<MainThreadTimer> recoveryTimer;
    auto startRecovery = [&] {
        if (recovery) return;
        std::lock_guard<std::mutex> l(modelMutex);
        if (!model || clock.isStopped()) return;
        recovery = std::make_unique<PrinterRecovery>(*model, ui);
        PrinterRecovery* r = recovery.get();
        model->setWindowCommands([r](const bll::OrvikModel::WindowMessage& msg) {
            if (msg.wParam != bll::clientmsg::connectPrinter) return false;
            r->attempt(false);
            return true;
        });
        recoveryTimer = mainThread.createTimer([r] {
            if (r->needed()) r->attempt(true);
        });
        recoveryTimer->start(kRecoveryInterval);
    };
    std::unique_ptr<MainThreadTimer> loaderWatch = mainThread.createTimer([&] {
        if (loading) return;
        loaderWatch->stop();
        startRecovery();
    });
    loaderWatch->start(std::chrono::milliseconds(200));

    int status = mainThread.run();
    loaderWatch->stop();
    if (recoveryTimer) recoveryTimer->stop();
    {
        std::lock_guard<std::mutex> l(modelMutex);
        if (model) model->setWindowCommands({});
    }

    // No further bill; the running one ends with the device's real pauses.
    {
        std::lock_guard<std::mutex> l(modelMutex);
        if (model && !loading) {
            try {
                model->setReady(false);
            } catch (const std::exception& e) {
                LogLocator::get()->log(-999, e.what());
            }
            mainThread.waitWhilePumping([&] { return !model->isProcessing(); });
        }
    }
    // From here on the device's pauses pass at once: a start-up still reading the
    // device and the closing of the printer link do not hold the stop up.
    clock.stop();
    progress.cancel();
    mainThread.joinPumping(loader);
    ui.setReadinessTarget({});
    {
        std::lock_guard<std::mutex> l(modelMutex);
        // Closing the link still reads the secure store's last answers; a printer that
        // has nothing more to say must not keep the stop waiting for a full read
        // time-out each time.
        if (model && model->currentPrinter()) {
            dal::IPrinter& printer = *model->currentPrinter();
            dal::IPrinter::UseScope use(printer);
            printer.setReadTimeout(std::min(printer.getReadTimeout(), kClosingReadTimeoutMs));
        }
        model.reset();  // closes the channel and the printer
    }
    // The settings are not written here: what the program changes itself is written
    // as it changes, and a hand edit made meanwhile stays.
    note(std::string(kProgramName) + " stopped" + (status ? " (status " + std::to_string(status) + ")" : ""));

    UiLocator::set(nullptr);
    ProgressNotifierLocator::set(nullptr);
    MainThreadLocator::release(&mainThread);
    ClockLocator::set(nullptr);
    LogLocator::set(nullptr);
    // When the stop came another way the waiter still waits: a signal of its own ends it.
    stopped = true;
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    return status;
}

}  // namespace orvik::zk7300::app
