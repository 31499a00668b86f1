// "Connect the printer" tried by the program itself, over the model on the device
// simulator's CHDU line: after a connection that failed the model holds no printer, the
// retry's interval (on a manual clock) takes the printer back once it answers, and a
// bill that waits for the printer starts one attempt within its wait, never a second
// one beside it.
#include "ModelFixture.h"
#include "devices/support/TestClock.h"
#include "intake/TcpBillListener.h"
#include "model/PrinterRetry.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>

using namespace std::chrono_literals;
using namespace modeltest;
using orvik::zk7300::bll::PrinterRetry;

namespace {

const std::string kReceiptBill = "\x1b" "b text \x1b" "e";

class PrinterRetryTest : public ModelTest {
protected:
    PrinterRetryTest() {
        makeChdu7301(sim);
        attachSimulator(sim);
        port = static_cast<int>(ConfigLocator::get()->tcpPort);
        ModelServices services;
        services.clock = &deviceClock;
        model = make(std::move(services));
        model->loadPrinterInfo();
    }
    ~PrinterRetryTest() override {
        if (retry) retry->stop(&mt);
        model->setBillWaitingHandler({});
    }

    // The printer goes, and "connect the printer" fails: the model holds no printer.
    void failAConnection() {
        ASSERT_TRUE(model->printerConnected());
        sim.stop();
        EXPECT_THROW(model->connectPrinter(), FmException);
        ASSERT_FALSE(model->printerConnected());
        ASSERT_EQ(model->printerType(), 0) << "no printer held";
    }
    // The programs' attempt: connect, and ready once connected.
    void attemptAsTheProgramDoes() {
        try {
            model->connectPrinter();
            model->setReady(true);
        } catch (const FmException&) {
        }
    }
    bool attemptsEnded(int n) {
        return pumpUntil([&] { return retry->attempts() == n && !retry->attempting(); });
    }
    uint16_t channelPort() {
        auto* tcp = dynamic_cast<orvik::zk7300::dal::TcpBillListener*>(model->billListener());
        return tcp ? tcp->boundPort() : 0;
    }

    devsim::Simulator sim;
    int port = 0;
    chdutest::ScaledClock deviceClock{20};  // the secure store's pauses pass faster
    ManualClock retryClock;
    std::unique_ptr<OrvikModel> model;
    std::unique_ptr<PrinterRetry> retry;
};

}  // namespace

TEST_F(PrinterRetryTest, AfterAFailedConnectionTheIntervalTakesThePrinterBackOnceItAnswers) {
    ASSERT_NO_FATAL_FAILURE(failAConnection());
    retry = std::make_unique<PrinterRetry>(
        retryClock, PrinterRetry::Hooks{[this] { return !model->printerConnected(); },
                                        [this](bool) { attemptAsTheProgramDoes(); }});
    retry->start();
    retryClock.waitForSleepers(1);
    retryClock.advance(PrinterRetry::kInterval - 1s);
    retryClock.waitForSleepers(1);
    EXPECT_EQ(retry->attempts(), 0) << "not before the interval ends";

    // Still gone: the interval's attempt fails and the model still holds no printer.
    retryClock.advance(1s);
    ASSERT_TRUE(attemptsEnded(1));
    EXPECT_FALSE(model->printerConnected());
    EXPECT_FALSE(model->isReady());

    // Back: the next interval takes it, the model is ready for bills.
    ASSERT_EQ(sim.listenTcp(port), port);
    retryClock.waitForSleepers(1);
    retryClock.advance(PrinterRetry::kInterval);
    ASSERT_TRUE(attemptsEnded(2));
    EXPECT_TRUE(model->printerConnected());
    EXPECT_EQ(model->printerType(), 1);
    EXPECT_TRUE(pumpUntil([&] { return model->isReady(); }));

    // Connected, the interval tries nothing more.
    retryClock.waitForSleepers(1);
    retryClock.advance(PrinterRetry::kInterval);
    retryClock.waitForSleepers(1);
    EXPECT_EQ(retry->attempts(), 2);
}

// The bill's wait starts the attempt (the interval never ends here); while it runs the
// bill is refused at the end of its wait and the next waiting bill starts no second
// attempt; once the attempt connected the printer, the model takes bills again.
TEST_F(PrinterRetryTest, AWaitingBillStartsOneAttemptNeverTwoAtOnce) {
    ASSERT_NO_FATAL_FAILURE(failAConnection());
    model->setReady(false);
    ASSERT_TRUE(sim.listenTcp(port) == port);

    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    retry = std::make_unique<PrinterRetry>(retryClock, PrinterRetry::Hooks{[] { return false; },
                                                                           [&](bool asked) {
                                                                               EXPECT_TRUE(asked);
                                                                               const int now = ++running;
                                                                               if (now > mostAtOnce) mostAtOnce = now;
                                                                               std::unique_lock<std::mutex> l(m);
                                                                               cv.wait(l, [&] { return released; });
                                                                               l.unlock();
                                                                               attemptAsTheProgramDoes();
                                                                               --running;
                                                                           }});
    auto release = [&] {
        {
            std::lock_guard<std::mutex> l(m);
            released = true;
        }
        cv.notify_all();
    };
    // However the test ends, the attempt is let go and the retry stopped before the
    // state its hook uses goes.
    struct Ending {
        std::function<void()> run;
        ~Ending() { run(); }
    } ending{[&] {
        release();
        retry->stop(&mt);
    }};
    retry->start();
    model->setBillWaitingHandler([this] { retry->ask(); });

    intaketest::PosClient pos(channelPort());
    ASSERT_TRUE(pos.connected());
    for (int bill = 0; bill < 2; ++bill) {
        SCOPED_TRACE(bill);
        std::filesystem::remove(dir / "info.json");
        pos.send(kReceiptBill);
        ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(dir / "info.json") && !model->isProcessing(); }));
        EXPECT_NE(testsupport::readFile(dir / "info.json").find("\"errCode\":-510,"), std::string::npos)
            << "refused at the end of its wait while the attempt runs";
        EXPECT_EQ(retry->attempts(), 1);
        EXPECT_TRUE(retry->attempting());
    }
    // The interval's end while the attempt runs adds none either.
    retryClock.advance(PrinterRetry::kInterval);
    release();
    ASSERT_TRUE(attemptsEnded(1));
    EXPECT_EQ(mostAtOnce.load(), 1);
    EXPECT_TRUE(model->printerConnected());
    EXPECT_EQ(model->printerType(), 1);
    EXPECT_TRUE(pumpUntil([&] { return model->isReady(); })) << "bills are taken without the interval's attempt";
}

// What makes the model want the printer connected (the retry's interval runs while it
// does): a printer that does not answer a sale or a command; not a CHDU that answers it
// is busy. A command that gets through to the printer, as a connection, ends it.
TEST_F(PrinterRetryTest, ThePrinterIsWantedAfterItStoppedAnsweringNotAfterAnAnsweringChdusRefusal) {
    const std::string sale =
        "\x1B" "b^t\r\n^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n\x1B" "k 1.20\r\n\x1B" "P1 1.20\r\n\x1B" "e";
    auto sell = [&] {
        model->setReady(true);
        ASSERT_TRUE(pumpUntil([&] { return model->isReady(); }));
        const int before = ui.ends;
        ASSERT_TRUE(model->onBillText(sale));
        ASSERT_TRUE(pumpUntil([&] { return ui.ends > before && !model->isProcessing(); }));
    };
    struct Case {
        const char* name;
        std::function<void()> fail;     // the printer's failure met
        bool wanted;
        std::function<void()> recover;  // the printer back, then used
    };
    const Case cases[] = {
        {"a sale while the printer is gone", [&] { sim.stop(); sell(); }, true,
         [&] {
             ASSERT_EQ(sim.listenTcp(port), port);
             model->printChduCopy();
         }},
        {"a copy while the printer is gone",
         [&] {
             sim.stop();
             EXPECT_THROW(model->printChduCopy(), FmException);
         },
         true,
         [&] {
             ASSERT_EQ(sim.listenTcp(port), port);
             model->connectPrinter();
         }},
        {"a sale the CHDU refuses as busy", [&] { sim.with([](devsim::SimState& s) { s.chdu.state = '1'; }); sell(); },
         false, [&] { sim.with([](devsim::SimState& s) { s.chdu.state = '0'; }); }},
    };
    // The CHDU holds its last receipt (240131000123) printed: the copy has it to print.
    sim.with([](devsim::SimState& s) { s.chdu.records["BO:202401310000000123"] = std::string(4, '\0') + "Doklad 123"; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(model->printerWanted());
        ASSERT_NO_FATAL_FAILURE(c.fail());
        EXPECT_EQ(model->printerWanted(), c.wanted);
        EXPECT_TRUE(model->printerConnected()) << "the mark of the last connection stays";
        ASSERT_NO_FATAL_FAILURE(c.recover());
        EXPECT_FALSE(model->printerWanted());
    }
}
