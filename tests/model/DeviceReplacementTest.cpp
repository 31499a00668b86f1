// Devices replaced while other threads use them, on the device simulator: a settings
// thread reloads, reconnects and makes new printers (as the windows do) while the
// main thread serves a client's status queries and feeds bills to the bill worker,
// and a thread lists and sends the offline records. Nothing a thread uses may be
// freed under it: run under ASan and TSan, a fault here is a crash or a race report,
// not a wrong value (without the model's device lock the bill worker, the status
// query or the offline listing meets a freed or missing printer within these rounds).
// The run is bounded by a fixed number of rounds, each of which waits for a bill to
// have run beside it, so the threads overlap in every round.
#include "ServiceSimFixture.h"
#include "config/Configuration.h"
#include "foundation/FmException.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace modeltest;
using namespace orvik::zk7300;
using namespace std::chrono_literals;

namespace {

// Each round makes two or three new printers, each of which takes the simulator's
// secure store a moment under the sanitizers.
constexpr int kRounds = 4;

class DeviceReplacementTest : public ServiceSimTest {};

TEST_F(DeviceReplacementTest, ReplacementsBesideBillsStatusQueriesAndOfflineSendingFreeNothingInUse) {
    ModelServices services;
    services.clock = &clock;
    auto model = make(std::move(services));
    model->loadPrinterInfo();
    model->setReady(true);

    std::atomic<bool> stop{false};
    std::atomic<int> statuses{0}, sendings{0}, billsEnded{0}, replaced{0}, refused{0}, threadsDone{0};
    // Failures (a busy printer, none at the moment) are expected below; only a crash
    // or a race is a fault.

    // A client polling the status: each query is served on the main thread, as the
    // message channel serves 0xFF08, one at a time with a short pause between.
    std::thread poller([&] {
        while (!stop) {
            std::atomic<bool> answered{false};
            mt.post([&] {
                if (!model->makeStatusFlags().empty()) ++statuses;
                answered = true;
            });
            while (!answered) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(2ms);
        }
        ++threadsDone;
    });
    std::thread sender([&] {
        while (!stop) {
            try {
                model->offlineReceiptCount();
                model->listOfflineReceipts(EKasa::BillFilter{});
                if (model->canSendOffline()) model->sendOfflineReceipts(0);
                ++sendings;
            } catch (const FmException&) {
            }
            std::this_thread::sleep_for(1ms);
        }
        ++threadsDone;
    });
    // The settings thread: a reload (which waits for the bill and leaves the model
    // not ready), the model made ready so bills come in again, then a reconnection
    // and a new printer that meet those bills; the next round once one has ended.
    std::atomic<bool> replacing{true};
    std::thread settings([&] {
        for (int round = 0; round < kRounds; ++round) {
            const int billsBefore = billsEnded.load();
            model->reloadConfiguration();
            model->setReady(true);
            try {
                model->reconnectPrinter();
                ++replaced;
            } catch (const FmException& e) {
                EXPECT_EQ(e.code(), -510);
                ++refused;
            }
            model->setReady(true);
            const int state = model->createPrinter();
            EXPECT_TRUE(state == 13 || state == 6) << state;
            (state == 13 ? replaced : refused)++;
            model->setReady(true);
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (billsEnded.load() == billsBefore && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(2ms);
        }
        replacing = false;
        ++threadsDone;
    });

    // The main thread: a bill offered whenever the model takes one, after every
    // second bill a short pause as a POS makes between bills (so the replacements
    // fall between bills as well as on them): the real-time status, which reads the
    // summary service and the printer, or an intermediate report, which prints from
    // the summary service. The queued work is served meanwhile.
    const std::string bills[] = {"\x1B!p\x1B" "e", "\x1Bx\x1B" "e"};
    int offered = 0;
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (replacing && std::chrono::steady_clock::now() < deadline) {
        const int ends = ui.ends;
        if (model->isReady() && model->onBillText(bills[offered % 2])) {
            ++offered;
            pumpUntil([&] { return ui.ends > ends && !model->isProcessing(); });
            ++billsEnded;
            if (offered % 2 == 0) intaketest::pumpUntil(mt, [] { return false; }, 15ms);
        } else {
            intaketest::pumpUntil(mt, [] { return false; }, 2ms);
        }
    }
    EXPECT_FALSE(replacing) << "the rounds did not end in time";
    stop = true;
    // The threads may still wait for the main thread (a status query posted to it):
    // it serves them until each has ended.
    EXPECT_TRUE(pumpUntil([&] { return threadsDone == 3; }));
    poller.join();
    sender.join();
    settings.join();

    // Every side ran: the replacements were not all refused, nor the users starved.
    EXPECT_GT(replaced.load(), 0) << refused.load() << " refused";
    EXPECT_GT(billsEnded.load(), 0);
    EXPECT_GT(statuses.load(), 0);
    EXPECT_GT(sendings.load(), 0);
    // The model still works after the rounds: a new printer, a bill on it.
    EXPECT_EQ(model->createPrinter(), 13);
    model->setReady(true);
    runBill(*model, bills[0]);
    EXPECT_TRUE(model->isBillDone());
}

// The windows' and the tray's own operations on the printer (the settings page's
// CHDU preparation and test, the VAT reads and writes, the information window's
// texts, reports, copies, the drawer, the refund slip) on the main thread and on a
// thread of their own, while a settings thread keeps replacing the printer. Each
// operation either runs on a printer nobody frees meanwhile or is refused as busy
// (-510, or the busy status 6 of the printer answers); a crash or a race report is
// the fault (without the device lock around them, the replacement frees the printer
// under the operation within a few rounds).
TEST_F(DeviceReplacementTest, WindowOperationsBesideReplacementsRunOrAreRefusedAsBusy) {
    ModelServices services;
    services.clock = &clock;
    auto model = make(std::move(services));
    model->loadPrinterInfo();
    model->setReady(true);

    std::atomic<int> ran{0}, busy{0}, roundsDone{0};
    const std::unique_ptr<PrinterConfig> wanted = ConfigLocator::get()->printerConfig();
    // One pass over the operations; true when the pass ran whole, false when one was
    // refused as busy. Other failures (the printer not there at the moment) pass.
    auto operations = [&]() {
        std::vector<std::function<void()>> steps = {
            [&] { EXPECT_NE(model->prepareChdu(), -1); },
            [&] { model->testPrinterConnection(wanted.get()); },
            [&] { model->getVatRates(); },
            [&] { model->getNewVatRates(); },
            [&] { model->setNewVatRates({20, 19, 5}); },
            [&] { model->printerInfoText(); },
            [&] { model->getChduId(); },
            [&] { model->fiscalRequest("\x1B" "i"); },
            [&] { model->loadAuthFromChdu(); },
            [&] { model->refreshTestMode(); },
            [&] { model->openDrawer(); },
            [&] { model->printIntermediateReport(); },
            [&] { model->receiptCopyText("1"); },
            [&] { model->printRefundSlip(); },
        };
        for (auto& step : steps) {
            try {
                step();
                ++ran;
            } catch (const FmException& e) {
                if (e.code() == -510) ++busy;
            }
        }
    };
    std::atomic<bool> stop{false};
    std::thread tray([&] {
        while (!stop) operations();
    });
    std::thread settings([&] {
        for (int round = 0; round < kRounds; ++round) {
            model->reloadConfiguration();
            model->setReady(true);
            try {
                model->reconnectPrinter();
            } catch (const FmException& e) {
                EXPECT_EQ(e.code(), -510);
            }
            const int state = model->createPrinter();
            EXPECT_TRUE(state == 13 || state == 6) << state;
            model->setReady(true);
            ++roundsDone;
        }
    });
    // The main thread: the windows' operations, the queued work served between them.
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (roundsDone < kRounds && std::chrono::steady_clock::now() < deadline) {
        operations();
        intaketest::pumpUntil(mt, [] { return false; }, 2ms);
    }
    EXPECT_EQ(roundsDone.load(), kRounds) << "the rounds did not end in time";
    stop = true;
    EXPECT_TRUE(pumpUntil([&] { return roundsDone == kRounds; }));
    tray.join();
    settings.join();
    EXPECT_GT(ran.load(), 0) << busy.load() << " refused as busy";

    // The model still works after the rounds: a new printer, a bill on it.
    EXPECT_EQ(model->createPrinter(), 13);
    model->setReady(true);
    runBill(*model, "\x1B!p\x1B" "e");
    EXPECT_TRUE(model->isBillDone());
}

}  // namespace
