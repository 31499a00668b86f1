// The exchange with client applications on the message socket: registration, the
// status query, and in message mode the commands that take a bill from the input
// file, read the device information, ask the printer's state and the readiness,
// with the exchange log written byte for byte.
#include "ModelFixture.h"
#include "intake/MessageTestClient.h"

#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
using namespace modeltest;
using intaketest::MessageTestClient;
using orvik::zk7300::dal::MessageFrame;

namespace {

constexpr uint32_t kStatus = 0xFF08;
constexpr int32_t kDefaultStatus = 0x1A000000;

class WindowMessagesTest : public ModelTest {
protected:
    std::string socketPath() const { return (dir / "QK7300W").string(); }
    std::string inputPath() const { return (dir / "blocek.txt").string(); }
    // MESSAGES use with the input-file channel.
    void messageMode(bool debug = false) {
        configure([&](AppConfig& c) {
            c.messages.use = true;
            c.listenerType = 0;
            c.paths.inputPath = inputPath();
            c.paths.debugPath = dir.path().string();
            c.timerListener.fileDelay = 0;
            c.timerListener.interval = 20;
            c.debug = debug;
        });
    }
    void writeBill(const std::string& text) { std::ofstream(inputPath(), std::ios::binary) << text; }
    // Every bill waits at its start, holding the printer, until `release` is set.
    void holdBillsUntil(std::atomic<bool>& release) {
        ui.onStart = [&release] {
            while (!release) std::this_thread::sleep_for(1ms);
        };
    }
    // The next frame the client gets (the main thread keeps pumping meanwhile).
    MessageFrame next(MessageTestClient& client) {
        std::optional<MessageFrame> got;
        EXPECT_TRUE(pumpUntil([&] { return (got = got ? got : client.tryReceive()).has_value(); })) << "no answer";
        return got.value_or(MessageFrame{0xDEAD, -1});
    }
    // The client registers; its answer is (0, 0).
    void registerClient(MessageTestClient& client) {
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(0, 1));
        ASSERT_EQ(next(client), (MessageFrame{0, 0}));
    }
};

const std::string kBill = "\x1b" "b text \x1b" "e";

}  // namespace

TEST_F(WindowMessagesTest, RegisteredClientGetsTheStatusOthersGetNothing) {
    auto model = make();
    ASSERT_NE(model->windowMessageId(), 0u);
    MessageTestClient client(socketPath()), other(socketPath());
    ASSERT_TRUE(client.connected() && other.connected());

    // Before any registration nothing is answered.
    ASSERT_TRUE(client.send(kStatus, 0));
    ASSERT_TRUE(client.send(4, 0));
    registerClient(client);  // the first frame it gets is the registration's

    ASSERT_TRUE(client.send(kStatus, 0));
    EXPECT_EQ(next(client), (MessageFrame{kStatus, kDefaultStatus}));
    // Outside message mode the commands are handled and answered with nothing.
    ASSERT_TRUE(client.send(4, 0));
    ASSERT_TRUE(client.send(1, 0));
    // A message of another connection is answered to the registered window only.
    ASSERT_TRUE(other.send(kStatus, 0));
    EXPECT_EQ(next(client), (MessageFrame{kStatus, kDefaultStatus})) << "not the commands' answers";

    // Registration with lParam 0 ends it: no answer, and none to later queries.
    ASSERT_TRUE(client.send(0, 0));
    ASSERT_TRUE(client.send(kStatus, 0));
    registerClient(client);
    EXPECT_FALSE(other.tryReceive());
    EXPECT_FALSE(model->isReady());
}

TEST_F(WindowMessagesTest, CommandsInMessageModeWithTheExchangeLog) {
    messageMode(true);
    auto model = makeWithPrinter(true);
    model->setReady(true);  // start-up: in message mode the channel stays stopped
    EXPECT_FALSE(model->isReady());
    MessageTestClient client(socketPath());
    registerClient(client);

    ASSERT_TRUE(client.send(kStatus, 0));
    EXPECT_EQ(next(client), (MessageFrame{kStatus, kDefaultStatus}));
    EXPECT_EQ(next(client), (MessageFrame{kStatus, 0})) << "the second answer of message mode";
    ASSERT_TRUE(client.send(4, 0));
    EXPECT_EQ(next(client), (MessageFrame{4, 0}));
    ASSERT_TRUE(client.send(3, 0));
    EXPECT_EQ(next(client), (MessageFrame{3, 0}));
    ASSERT_TRUE(client.send(7, 0));
    EXPECT_EQ(next(client), (MessageFrame{7, 0}));
    ASSERT_TRUE(client.send(2, 0));
    EXPECT_EQ(next(client), (MessageFrame{2, 1}));
    EXPECT_TRUE(fileExists((dir / "info.txt").string())) << "the information files are written";

    writeBill(kBill);
    ASSERT_TRUE(client.send(1, 0));
    EXPECT_EQ(next(client), (MessageFrame{1, 0}));
    ASSERT_TRUE(pumpUntil([&] { return !model->isProcessing(); }));
    EXPECT_EQ(ui.starts, 1);
    EXPECT_TRUE(ui.errorCodes().empty());
    EXPECT_FALSE(fileExists(inputPath())) << "the bill was taken";
    EXPECT_FALSE(model->isReady()) << "message mode: the next bill waits for the next command 1";

    auto logText = [&] {
        return std::regex_replace(testsupport::readFile(dir / "debug_msg.txt"),
                                  std::regex(R"(\(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\))"), "(T)");
    };
    const std::string head = "\r\nH:" + std::to_string(::getpid()) + " A:1 R:" +
                             std::to_string(model->windowMessageId()) + " MSG_RE ";
    const std::string expected = head + "65288, 0(T)" + head + "4, 0(T)" + head + "3, 0(T)" + head + "7, 0(T)" +
                                 head + "2, 1(T)" + head + "1, 0(T)";
    // The last line may be written after the answer is read: waited for, not slept for.
    pumpUntil([&] { return logText().size() >= expected.size(); });
    EXPECT_EQ(logText(), expected);
}

TEST_F(WindowMessagesTest, OneAnnouncementTakesOneBillAndASecondWaitingOneIsRefused) {
    messageMode();
    configure([](AppConfig& c) { c.billRelease = true; });  // the file goes before the bill's start
    auto model = makeWithPrinter();
    model->setReady(true);
    std::atomic<bool> release{false};
    ui.onStart = [&] {
        if (ui.starts == 1)
            while (!release) std::this_thread::sleep_for(1ms);
    };
    MessageTestClient client(socketPath());
    registerClient(client);

    writeBill(kBill);
    ASSERT_TRUE(client.send(1, 0));
    ASSERT_TRUE(pumpUntil([&] { return ui.starts == 1; }));
    ASSERT_TRUE(client.send(1, 0));  // taken next: it waits for the running bill
    ASSERT_TRUE(client.send(1, 0));  // before that one has started
    EXPECT_EQ(next(client), (MessageFrame{1, 2}));
    ASSERT_TRUE(client.send(4, 0));
    EXPECT_EQ(next(client), (MessageFrame{4, 1})) << "a bill is announced and not started";

    release = true;
    EXPECT_EQ(next(client), (MessageFrame{1, 0}));
    ASSERT_TRUE(pumpUntil([&] { return ui.ends == 2 && !model->isProcessing(); }));
    // The second announcement found no bill text: it is not answered as a bill done.
    ASSERT_TRUE(client.send(4, 0));
    for (;;) {
        MessageFrame f = next(client);
        if (f.wParam == 4) {
            EXPECT_EQ(f.lParam, 0);
            break;
        }
        EXPECT_NE(f, (MessageFrame{1, 0})) << "one bill, one answer";
        if (f.wParam == 0xDEAD) break;
    }
}

TEST_F(WindowMessagesTest, AFailedHandOverLeavesNothingWaiting) {
    class NoLoader final : public orvik::zk7300::dal::IBillListener {
    public:
        std::unique_ptr<IBillLoader> createLoader() override { throw FmException(-1105, "input folder gone"); }
        void reply(const std::string&) override {}
        void start() override {}
        void stop() override {}
    };
    messageMode();
    ModelServices services;
    services.createListener = [](const ListenerConfig*, orvik::zk7300::dal::ListenerServices) {
        return std::make_unique<NoLoader>();
    };
    auto script = printerScript;
    services.createPrinter = [script](const PrinterConfig*, Clock& clock) {
        return std::make_unique<ScriptedPrinter>(script, &clock);
    };
    configure([](AppConfig& c) { c.printerType = 1; });
    auto model = make(std::move(services));
    model->createPrinter();
    MessageTestClient client(socketPath());
    registerClient(client);
    ASSERT_TRUE(client.send(1, 0));
    EXPECT_EQ(next(client), (MessageFrame{1, 3})) << "no bill was taken";
    EXPECT_TRUE(log.contains(-1105, "input folder gone"));
    ASSERT_TRUE(client.send(4, 0));
    EXPECT_EQ(next(client), (MessageFrame{4, 0}));
    ASSERT_TRUE(client.send(2, 0));
    EXPECT_EQ(next(client), (MessageFrame{2, 1})) << "answered without waiting";
    ASSERT_TRUE(client.send(1, 0));
    EXPECT_EQ(next(client), (MessageFrame{1, 3})) << "a new announcement is tried again, not refused as waiting";
}

TEST_F(WindowMessagesTest, InformationRequestWaitsForAnAnnouncedBillOnlySoLong) {
    // Real time: the first bill (a busy printer: it fails) is held in its error
    // report, so the second announced bill cannot start.
    messageMode();
    printerScript->state = 6;
    auto model = makeWithPrinter();
    model->announcedBillWait = 300ms;
    std::atomic<bool> holding{false}, release{false};
    ui.onError = [&](const FmException&) {
        if (holding.exchange(true)) return;
        while (!release) std::this_thread::sleep_for(1ms);
    };
    MessageTestClient client(socketPath());
    registerClient(client);
    writeBill(kBill);
    ASSERT_TRUE(client.send(1, 0));
    ASSERT_TRUE(pumpUntil([&] { return holding.load(); }));
    ASSERT_TRUE(client.send(1, 0));
    ASSERT_TRUE(client.send(2, 0));
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(next(client), (MessageFrame{2, 1}));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
    EXPECT_TRUE(model->isProcessing()) << "answered while the bill still could not start";
    EXPECT_TRUE(log.contains(0, "has not started"));
    release = true;
    ASSERT_TRUE(pumpUntil([&] { return ui.ends == 2 && !model->isProcessing(); }));
}

TEST_F(WindowMessagesTest, AFailedBillAnswersThePrinterState) {
    messageMode();
    printerScript->state = 6;  // busy: a receipt is refused with -510
    auto model = makeWithPrinter();
    MessageTestClient client(socketPath());
    registerClient(client);
    writeBill(kBill);
    ASSERT_TRUE(client.send(1, 0));
    EXPECT_EQ(next(client), (MessageFrame{3, 0}));
    ASSERT_TRUE(pumpUntil([&] { return ui.ends == 1 && !model->isProcessing(); }));
    EXPECT_EQ(ui.errorCodes(), std::vector<int>{-510});
}

TEST_F(WindowMessagesTest, AnAnnouncedBillNothingCanPrintYetStaysInItsFile) {
    // Before the program's start-up has read the device, and without a printer at
    // all, command 1 answers "no bill" and the file waits for a later announcement.
    struct Case {
        const char* name;
        bool startUpRead;  // the program reads the device after the construction
        bool printer;
    };
    for (const Case& c : {Case{"start-up read not run yet", true, true}, Case{"no printer", false, false}}) {
        SCOPED_TRACE(c.name);
        const int startsBefore = ui.starts;
        const size_t errorsBefore = ui.errorCodes().size();
        messageMode();
        configure([&](AppConfig& a) {
            a.printerType = c.printer ? 1 : -1;
            a.paths.infoPath = dir.path().string();
        });
        ModelServices services;
        services.startUpRead = c.startUpRead;
        auto script = printerScript;
        services.createPrinter = [script](const PrinterConfig*, Clock& clock) {
            return std::make_unique<ScriptedPrinter>(script, &clock);
        };
        auto model = make(std::move(services));
        if (c.printer) model->createPrinter();
        MessageTestClient client(socketPath());
        registerClient(client);
        writeBill(kBill);
        ASSERT_TRUE(client.send(1, 0));
        EXPECT_EQ(next(client), (MessageFrame{1, 3}));
        ASSERT_TRUE(client.send(4, 0));
        EXPECT_EQ(next(client), (MessageFrame{4, 0}));
        EXPECT_EQ(ui.starts.load(), startsBefore);
        EXPECT_EQ(ui.errorCodes().size(), errorsBefore);
        EXPECT_TRUE(std::filesystem::exists(inputPath())) << "the bill is still there";
        if (c.startUpRead) {
            try {
                model->loadPrinterInfo();
            } catch (const FmException&) {
                // Whatever the read found, it has run.
            }
            ASSERT_TRUE(client.send(1, 0));
            EXPECT_NE(next(client), (MessageFrame{1, 3})) << "taken once the device was read";
            ASSERT_TRUE(pumpUntil([&] { return !model->isProcessing(); }));
        }
        model.reset();
        std::filesystem::remove(inputPath());
    }
}

TEST_F(WindowMessagesTest, TheWindowsCommandsAreAskedFirstAndStayAfterARegistration) {
    auto model = make();
    std::vector<uint32_t> seen;
    model->setWindowCommandHandler([&](uint32_t command) {
        seen.push_back(command);
        return command == 0xFF01;
    });
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        seen.clear();
        {
            MessageTestClient client(socketPath());
            registerClient(client);
            ASSERT_TRUE(client.send(0xFF01, 0));
            ASSERT_TRUE(client.send(kStatus, 0));
            EXPECT_EQ(next(client), (MessageFrame{kStatus, kDefaultStatus})) << "the model still answers the rest";
            EXPECT_EQ(seen, (std::vector<uint32_t>{0, 0xFF01, kStatus}));
        }
        // The message registered again (a new socket): the windows' commands stay.
        ASSERT_NE(model->registerWindowMessage(nullptr, nullptr), 0u);
    }
}

TEST_F(WindowMessagesTest, ConnectPrinterDuringABillIsRefusedAsBusy) {
    messageMode();
    auto model = makeWithPrinter();
    auto* before = model->currentPrinter();
    std::atomic<bool> release{false};
    holdBillsUntil(release);
    MessageTestClient client(socketPath());
    registerClient(client);
    writeBill(kBill);
    ASSERT_TRUE(client.send(1, 0));
    ASSERT_TRUE(pumpUntil([&] { return ui.starts == 1; }));
    ASSERT_TRUE(client.send(0xFF05, 0));
    EXPECT_EQ(next(client), (MessageFrame{0xFF05, 0}));
    EXPECT_TRUE(log.contains(-510, "Printer is busy"));
    EXPECT_EQ(model->currentPrinter(), before) << "the printer under the bill was not replaced";
    // The windows' replacements are refused the same way while the bill runs.
    EXPECT_EQ(model->createPrinter(), 6);
    try {
        model->reconnectPrinter();
        ADD_FAILURE() << "reconnected under a bill";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -510);
    }
    EXPECT_EQ(model->currentPrinter(), before);
    release = true;
    EXPECT_EQ(next(client), (MessageFrame{1, 0}));
    ASSERT_TRUE(pumpUntil([&] { return !model->isProcessing(); }));
}

TEST_F(WindowMessagesTest, AStatusFloodDuringABillIsAnsweredWithoutNesting) {
    // A client that sends status queries as fast as it can while a bill holds the
    // printer: the main thread never waits for the printer inside a query (each wait
    // would serve the next query one level deeper), the queue stays bounded, and the
    // answers come in the order asked: the queries' answers, then the registration's.
    auto model = makeWithPrinter();
    model->setReady(true);
    // A status read while the printer is free: the answer during the bill.
    MessageTestClient client(socketPath());
    registerClient(client);
    ASSERT_TRUE(client.send(kStatus, 0));
    const MessageFrame status = next(client);
    ASSERT_EQ(status.wParam, kStatus);

    std::atomic<bool> release{false};
    holdBillsUntil(release);
    ASSERT_TRUE(model->onBillText(kBill));
    ASSERT_TRUE(pumpUntil([&] { return ui.starts == 1; }));

    constexpr int kQueries = 200000;
    std::atomic<bool> sent{false}, sendFailed{false};
    std::vector<MessageFrame> answers;
    std::thread flood([&] {
        for (int i = 0; i < kQueries && !sendFailed; ++i)
            if (!client.send(kStatus, 0)) sendFailed = true;
        if (!client.send(0, 1)) sendFailed = true;  // registers again: answered (0, 0) last
        sent = true;
    });
    auto drain = [&] {
        while (auto f = client.tryReceive()) answers.push_back(*f);
    };
    const bool allSent = intaketest::pumpUntil(
        mt,
        [&] {
            drain();
            return sent.load();
        },
        120s);
    if (!allSent) sendFailed = true;
    mt.joinPumping(flood);
    release = true;
    ASSERT_TRUE(pumpUntil([&] {
        drain();
        return !answers.empty() && answers.back().wParam == 0;
    }));
    ASSERT_FALSE(sendFailed.load());
    ASSERT_TRUE(pumpUntil([&] { return !model->isProcessing(); }));
    ASSERT_GE(answers.size(), 2u);
    for (size_t i = 0; i + 1 < answers.size(); ++i) ASSERT_EQ(answers[i], status) << "answer " << i;
    EXPECT_EQ(answers.back(), (MessageFrame{0, 0}));
}
