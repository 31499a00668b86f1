// Devices replaced while other threads use them, on the device simulator: a loop of
// settings reloads, reconnections and new printers against a thread polling the
// status (the path of a client's status query) and a thread listing and sending the
// offline records. Nothing a thread uses may be freed under it: run under ASan and
// TSan, a fault here is a crash or a race report, not a wrong value.
#include "ServiceSimFixture.h"
#include "foundation/FmException.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

using namespace modeltest;
using namespace orvik::zk7300;

namespace {

// Rounds of the three replacements; each round connects the simulator three times and
// takes most of a second under the sanitizers, so the unit test runs 30 of them.
// ORVIK_REPLACEMENT_ROUNDS runs a longer soak by hand.
int rounds() {
    if (const char* text = std::getenv("ORVIK_REPLACEMENT_ROUNDS")) return std::max(1, std::atoi(text));
    return 30;
}

class DeviceReplacementTest : public ServiceSimTest {};

TEST_F(DeviceReplacementTest, ReplacementsAgainstStatusPollingAndOfflineSendingNeverFreeWhatIsUsed) {
    ModelServices services;
    services.clock = &clock;
    auto model = make(std::move(services));
    model->loadPrinterInfo();
    model->setReady(true);

    std::atomic<bool> stop{false};
    std::atomic<int> statuses{0}, sendings{0};
    // Failures (a busy printer, none at the moment) are expected; only a crash or a
    // race is a fault.
    std::thread poller([&] {
        while (!stop) {
            try {
                if (!model->getRealTimeStatus().empty()) ++statuses;
            } catch (const FmException&) {
            }
            // A client polls often, not without a pause: the replacements get their turn.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread sender([&] {
        while (!stop) {
            try {
                model->offlineReceiptCount();
                model->listOfflineReceipts(EKasa::BillFilter{});
                model->sendOfflineReceipts(0);
                ++sendings;
            } catch (const FmException&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    int replaced = 0, busy = 0;
    for (int round = 0; round < rounds(); ++round) {
        model->reloadConfiguration();
        try {
            model->reconnectPrinter();
            ++replaced;
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), -510);
            ++busy;
        }
        const int state = model->createPrinter();
        EXPECT_TRUE(state == 13 || state == 6) << state;
        if (state == 13) ++replaced;
    }
    stop = true;
    poller.join();
    sender.join();

    // Both sides ran: the replacements were not all refused, nor the users starved.
    EXPECT_GT(replaced, 0) << busy << " refused";
    EXPECT_GT(statuses.load(), 0);
    EXPECT_GT(sendings.load(), 0);
    // The model still works after the loop.
    EXPECT_EQ(model->createPrinter(), 13);
}

}  // namespace
