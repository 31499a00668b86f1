#include "app/WindowlessProgram.h"

#include "app/ConsoleLog.h"
#include "app/DataFolderEntries.h"
#include "app/InstanceLock.h"
#include "app/ModelSlot.h"
#include "app/ProgramFolder.h"
#include "app/ProgramNotes.h"
#include "app/ProgramSession.h"
#include "app/ProgramStop.h"
#include "app/StartUpLoader.h"
#include "app/StoppableClock.h"
#include "config/Configuration.h"
#include "devices/Printer.h"
#include "foundation/Languages.h"
#include "foundation/MainThread.h"
#include "foundation/Version.h"
#include "model/HeadlessUserInterface.h"
#include "model/OrvikModel.h"
#include "model/PrinterRetry.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace orvik::zk7300::app {

namespace {

constexpr int kRefused = 1;

void note(const std::string& text) { LogLocator::get()->log(0, text); }

// Without windows nobody chooses "connect the printer" after a device error: the
// program tries it itself (on the retry's thread) every 30 s while the model is closed
// by a device error or has no printer that answered, at once when a bill begins to wait
// for the printer, and for a client's 0xFF05.
class PrinterRecovery {
public:
    PrinterRecovery(bll::OrvikModel& model, bll::HeadlessUserInterface& ui) : model_(model), ui_(ui) {}

    bool needed() const { return ui_.inErrorState() || model_.printerWanted(); }

    // A client asked: the next failure is logged even when it repeats the last one.
    void tellNextFailure() { tell_ = true; }

    // One attempt (the retry's thread). A failure is logged only when it is the first
    // since the last change of state, or a client asked.
    bool attempt() {
        if (model_.isProcessing()) return false;
        const bool quiet = !tell_.exchange(false);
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
    std::atomic<bool> down_{false};  // written by the retry's thread
    std::atomic<bool> tell_{false};
};

}  // namespace

const char* usageText() {
    return "usage: ekasa [--data DIR] [--ask yes|no|N] [--month-last-receipt N]\n"
           "  --data DIR   the data folder (config.ini, logs, certificates, database, exchange files);\n"
           "               default: $EKASA_DATA_DIR, else the program's folder (only while no other\n"
           "               user may use it: the program never narrows it; name a data folder)\n"
           "  --ask POLICY answers to the operator's questions: yes, no, or yes for the first N\n"
           "               askings of one question within a bill (default 3)\n"
           "  --month-last-receipt N  this month's last receipt number (from the printed receipts\n"
           "               or the eKasa portal), noted once where receipts are refused because\n"
           "               neither the CHDU nor the sales database tells it\n";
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
        } else if (a == "--month-last-receipt") {
            std::string text;
            if (!value(text)) return std::nullopt;
            uint32_t number = 0;
            const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
            if (failure != std::errc() || end != text.data() + text.size() || number < 1 || number > 131069) {
                error = "--month-last-receipt takes a receipt number from 1 to 131069, not '" + text + "'";
                return std::nullopt;
            }
            result.monthLastReceipt = number;
        } else {
            error = "unknown argument '" + a + "'";
            return std::nullopt;
        }
    }
    return result;
}

int runWindowlessProgram(const CommandLine& commandLine) {
    bool narrowed = false;
    const std::string folder = openDataFolder(commandLine.dataFolder, nullptr, &narrowed);
    if (folder.empty()) return kRefused;
    InstanceLock instance(folder);
    if (!instance.acquired()) {
        if (!instance.failure().empty())
            tellStartRefusal(folder, "The data folder cannot be locked: " + instance.failure());
        else
            std::fprintf(stderr, "Aplikácia je už spustená: the data folder %s is in use by process %s.\n",
                         folder.c_str(), instance.holder().empty() ? "?" : instance.holder().c_str());
        return kRefused;
    }
    if (const auto foreign = foreignDataFolderEntries(folder); !foreign.empty()) {
        recordEntriesRefusal(folder);
        tellStartRefusal(folder, foreignEntriesRefusal(foreign));
        return kRefused;
    }
    narrowDataFolderEntries(folder, narrowed);

    ProgramSession session(folder, SessionOptions{"without windows", false, commandLine.monthLastReceipt});
    StoppableClock& clock = session.clock();
    if (!session.settingsLoaded() && ConfigLocator::get()->readFailure.empty())
        note(Lang::translate("noConfigMsg", "Please configure application") + " (config.ini; defaults used)");

    HeadlessMainThread mainThread(clock);
    MainThreadLocator::set(&mainThread);
    bll::HeadlessUserInterface ui(*bll::AskPolicy::parse(commandLine.ask));
    bll::HeadlessProgress progress;
    UiLocator::set(&ui);
    ProgressNotifierLocator::set(&progress);
    ui.setFatalHandler([&](int status, const FmException&) { mainThread.quit(status); });

    // SIGTERM / SIGINT end the event loop; the teardown below runs on the main thread.
    // A printer that is gone must not hold the stop up: the waits for its link end at
    // once (a bill or a connect attempt under way then finds it down).
    StopSignalWaiter signalWaiter([&] {
        dal::IPrinter::linkWaits().stop();
        mainThread.quit(0);
    });

    // The model lives in the slot (null before it is made and once its destruction
    // began); the windowless parts also use what OrvikModel offers beyond ModelPort.
    ModelSlot slot;
    std::atomic<bll::OrvikModel*> orvikModel{nullptr};
    ui.setReadinessTarget([&slot](bool ready) {
        if (bll::ModelPort* m = slot.get()) m->setReady(ready);
    });
    std::atomic<bool> loading{true};
    std::thread loader([&] {
        StartUpSteps steps;
        steps.makeModel = [&]() -> std::unique_ptr<bll::ModelPort> {
            bll::ModelServices services;
            services.clock = &clock;
            services.mainThread = &mainThread;
            services.startUpRead = true;
            auto made = std::make_unique<bll::OrvikModel>(
                [&orvikModel](const be::FullInfo& info) {
                    // A failed bill's record holds the error, not what the device holds;
                    // where it is told only when it was written there.
                    bll::OrvikModel* m = orvikModel.load();
                    if (info.errCode < 0 && (!m || m->lastFailureWritten()))
                        note("Bill failed (" + std::to_string(info.errCode) + "); its result is in info.json and info.txt");
                    else if (info.errCode < 0)
                        note("Bill failed (" + std::to_string(info.errCode) + "); its result could not be written");
                    else
                        note("Device information read; last receipt " + info.billNumber);
                },
                std::move(services));
            orvikModel = made.get();
            return made;
        };
        steps.stopping = [&] { return mainThread.isShuttingDown(); };
        steps.clock = &clock;
        steps.programFolder = folder;
        runStartUp(steps, slot, ui);
        bll::OrvikModel* m = orvikModel.load();
        if (m && !clock.isStopped() && !mainThread.isShuttingDown()) {
            bool ready = !ui.inErrorState() && m->printerConnected();
            try {
                m->setReady(ready);
            } catch (const std::exception& e) {
                LogLocator::get()->log(-999, e.what());
                ready = false;
            }
            note(readinessText(*m, ready, "see the errors above; the printer is tried again every 30 s"));
        }
        loading = false;
        mainThread.wake();
    });

    // Started on the main thread once the loader is done with the model.
    std::unique_ptr<PrinterRecovery> recovery;
    std::unique_ptr<bll::PrinterRetry> retry;
    auto startRecovery = [&] {
        bll::OrvikModel* m = orvikModel.load();
        if (recovery || !m || clock.isStopped()) return;
        recovery = std::make_unique<PrinterRecovery>(*m, ui);
        PrinterRecovery* r = recovery.get();
        retry = std::make_unique<bll::PrinterRetry>(
            clock, bll::PrinterRetry::Hooks{[r] { return r->needed(); },
                                            [r](bool) { r->attempt(); }});
        bll::PrinterRetry* t = retry.get();
        // A client's 0xFF05 is told in the log whatever came before; a running attempt
        // answers it.
        m->setWindowCommands([r, t](const bll::OrvikModel::WindowMessage& msg) {
            if (msg.wParam != bll::clientmsg::connectPrinter) return false;
            r->tellNextFailure();
            t->ask();
            return true;
        });
        m->setBillWaitingHandler([t] {
            if (t->ask()) note("A bill waits for the printer: connecting it");
        });
        retry->start();
    };
    std::unique_ptr<MainThreadTimer> loaderWatch = mainThread.createTimer([&] {
        if (loading) return;
        loaderWatch->stop();
        startRecovery();
    });
    loaderWatch->start(std::chrono::milliseconds(200));

    int status = mainThread.run();
    // The stop has begun: from here on the bill port greets no POS as ready.
    if (bll::ModelPort* m = slot.get()) m->beginStop();
    loaderWatch->stop();
    if (recovery) {
        orvikModel.load()->setWindowCommands({});
        orvikModel.load()->setBillWaitingHandler({});
    }
    // An attempt under way ends quickly: the stop signal cut the printer's link waits.
    if (retry) retry->stop(&mainThread);

    // No further bill, the running one ended with the device's real pauses, then the
    // pauses cut short, the loader joined and the model destroyed.
    StopSteps stop;
    stop.mainThread = &mainThread;
    stop.clock = &clock;
    stop.cancelProgress = [&progress] { progress.cancel(); };
    stop.loading = [&loading] { return loading.load(); };
    stop.threads = {&loader};
    stopModel(stop, slot);
    orvikModel = nullptr;
    ui.setReadinessTarget({});
    // The settings are not written here: what the program changes itself is written
    // as it changes, and a hand edit made meanwhile stays.
    note(stoppedText(status));

    UiLocator::set(nullptr);
    ProgressNotifierLocator::set(nullptr);
    MainThreadLocator::release(&mainThread);
    // When the stop came another way the waiter still waits: it is released here.
    signalWaiter.finish();
    return status;
}

}  // namespace orvik::zk7300::app
