// The printer links (TCP and pty) against the device simulator: identification of
// both lines, the answer readers, and the status poller with the use guard.
#include "devices/support/Printers.h"
#include "devices/support/TestClock.h"

#include "foundation/FmException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace orvik::zk7300::dal;
using chdutest::eventually;
using chdutest::Transport;

namespace {

const std::string kRequest("\x1B" "IB\0\r\n", 6);

struct Link : ::testing::TestWithParam<Transport> {
    chdutest::StepClock clock{20};
    chdutest::RecordingUi ui;
    std::unique_ptr<devsim::Simulator> sim;
    std::unique_ptr<IPrinter> printer;

    void open(devsim::Line line, int readTimeoutMs = chdutest::kLinkReadMs) {
        sim = std::make_unique<devsim::Simulator>(line, 1000);
        printer = chdutest::makeLink(GetParam(), *sim, &clock, readTimeoutMs);
        printer->connect();
    }
    void TearDown() override {
        printer.reset();
        sim.reset();
    }
    // Bytes from the printer; over TCP the connection must be up first.
    void push(const std::string& bytes) { sim->push(bytes); }
    // Waits until the poller has finished n more cycles.
    void cycles(long n) {
        long target = printer->getListener().cycles() + n;
        ASSERT_TRUE(eventually([&] { return printer->getListener().cycles() >= target; }));
    }
};

// Threads of this process.
std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace

TEST_P(Link, DetectsBothLinesAndTellsAboutThe7300) {
    open(devsim::Line::Chdu);
    EXPECT_EQ(printer->getPrinterType(true), 1);
    EXPECT_TRUE(ui.all().empty());
    open(devsim::Line::Zk7300);
    EXPECT_EQ(printer->getPrinterType(true), 2);
    ASSERT_EQ(ui.all().size(), 1u);
    EXPECT_EQ(ui.all()[0], "Koncove zariadenia ZT7300 je nepodporovane.");
    // Identified once: not asked again without refresh.
    auto before = sim->transcript().fromHost().size();
    EXPECT_EQ(printer->getPrinterType(), 2);
    EXPECT_EQ(sim->transcript().fromHost().size(), before);
}

TEST_P(Link, GarbageOrSilenceLeavesTheTypeUnknown) {
    for (std::string id : {std::string("ZK730011"), std::string("CHDU730")}) {
        open(devsim::Line::Chdu);
        sim->with([&](devsim::SimState& s) { s.identification = id; });
        EXPECT_EQ(printer->getPrinterType(true), 0) << id;
        // Unknown printers are asked every time.
        EXPECT_EQ(printer->getPrinterType(), 0);
        EXPECT_EQ(sim->transcript().fromHost(), "\x1Bi\x1Bi");
    }
}

TEST_P(Link, AnswerReaders) {
    open(devsim::Line::Zk7300);
    push("A\nB\nC");
    EXPECT_EQ(printer->readUntil('\n', 2), "A\nB\n");
    EXPECT_EQ(printer->readByte(), 'C');
    EXPECT_EQ(printer->readUntil('\n', 0), "");

    push(std::string("\x06\x00\x02" "ab", 5));
    EXPECT_EQ(printer->readAckAnswer(false), std::make_pair(true, std::string("ab")));
    push(std::string("\x06\x80\x00", 3));
    EXPECT_EQ(printer->readAckAnswer(false), std::make_pair(true, std::string()));
    push("\x15");
    EXPECT_EQ(printer->readAckAnswer(false), std::make_pair(false, std::string()));
    push("+");
    EXPECT_EQ(printer->readAckAnswer(true), std::make_pair(true, std::string("+")));

    push("abc");
    auto a = printer->readAnswer(5);
    EXPECT_FALSE(a.first);
    EXPECT_EQ(a.second.substr(0, 3), "abc");

    // readBytes takes a block only when all of it is there; a part stays for later.
    push(kRequest.substr(0, 5));
    ASSERT_TRUE(eventually([&] { return printer->readBytes(5).empty() == false; }));
    push(kRequest.substr(0, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(printer->readBytes(6).empty());
    push(kRequest.substr(5));
    std::vector<unsigned char> got;
    ASSERT_TRUE(eventually([&] { return !(got = printer->readBytes(6)).empty(); }));
    EXPECT_EQ(std::string(got.begin(), got.end()), kRequest);
}

TEST_P(Link, LineAnswers) {
    open(devsim::Line::Zk7300);
    struct { std::string bytes; bool ok; std::string text; } cases[] = {
        {"OK\r\n", true, "OK"},
        {"\r\n", true, GetParam() == Transport::Tcp ? "\r\n" : ""},
    };
    for (auto& c : cases) {
        push(c.bytes);
        auto a = printer->readAnswer(0);
        EXPECT_EQ(a.first, c.ok) << c.bytes;
        EXPECT_EQ(a.second, c.text) << c.bytes;
    }
    auto none = printer->readAnswer(0);
    EXPECT_FALSE(none.first);
    EXPECT_EQ(none.second, "");
}

TEST_P(Link, PollerCallsOnceForTheRequestAndSurvivesPartsAndStrayBytes) {
    open(devsim::Line::Zk7300);
    std::atomic<int> calls{0};
    std::atomic<bool> onPoller{false};
    auto testThread = std::this_thread::get_id();
    printer->setOnRequest([&](PrinterRequest r) {
        EXPECT_EQ(r, PrinterRequest::SendOffline);
        onPoller = std::this_thread::get_id() != testThread;
        ++calls;
    });
    printer->getListener().start();
    push(kRequest);
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    EXPECT_TRUE(onPoller);
    cycles(3);
    EXPECT_EQ(calls, 1);

    // Other bytes: dropped, polling goes on.
    push(std::string("\x1B" "IB\x01\r\n", 6));
    cycles(3);
    push("XYZXYZ");
    cycles(3);
    EXPECT_EQ(calls, 1);

    // A request in two parts: the first part waits for the rest.
    push(kRequest.substr(0, 5));
    cycles(3);
    EXPECT_EQ(calls, 1);
    push(kRequest.substr(5));
    ASSERT_TRUE(eventually([&] { return calls == 2; }));
    EXPECT_TRUE(printer->getListener().isRunning());
    printer->getListener().stop();
    EXPECT_FALSE(printer->getListener().isRunning());
    printer->getListener().stop();  // twice: nothing
}

TEST_P(Link, GuardPausesPollingAndRestoresIt) {
    open(devsim::Line::Zk7300);
    std::atomic<int> calls{0};
    printer->setOnRequest([&](PrinterRequest) { ++calls; });
    printer->getListener().start();
    {
        PrinterGuard guard(printer.get());
        push(kRequest);
        cycles(3);
        EXPECT_EQ(calls, 0) << "the poller read while the printer was in use";
    }
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    EXPECT_TRUE(printer->getListener().isRunning());

    printer->getListener().stop();
    { PrinterGuard guard(printer.get()); }
    EXPECT_FALSE(printer->getListener().isRunning()) << "a guard started a listener that was off";
    { PrinterGuard nothing(nullptr); }
}

// The request read by a use of the link where it awaited an answer, or found among the
// bytes dropped before a frame, reaches the handler once, through the poller, after
// the use; the answer behind it is the frame's.
TEST_P(Link, ARequestReadInAUseReachesTheHandlerAfterIt) {
    open(devsim::Line::Chdu);
    std::atomic<int> calls{0};
    printer->setOnRequest([&](PrinterRequest) { ++calls; });
    ASSERT_EQ(printer->getPrinterType(true), 1);
    printer->getListener().start();
    {
        PrinterGuard guard(printer.get());
        sim->with([](devsim::SimState& s) { s.faults.requestsBefore["IR"] = 1; });
        EXPECT_TRUE(printer->getChdu().exchange(CHDU::makeRequest({})->setRead().setCommand("IR").build(), 0).isAck());
        push(kRequest);
        ASSERT_TRUE(eventually([&] {
            const std::string sent = sim->transcript().toHost();
            const auto first = sent.find(kRequest);
            return first != std::string::npos && sent.find(kRequest, first + 1) != std::string::npos;
        }));
        EXPECT_TRUE(printer->getChdu().exchange(CHDU::makeRequest({})->setRead().setCommand("IR").build(), 0).isAck());
        cycles(2);
        EXPECT_EQ(calls, 0) << "the poller read while the printer was in use";
    }
    ASSERT_TRUE(eventually([&] { return calls >= 1; }));
    cycles(3);
    EXPECT_EQ(calls, 1) << "two requests while in use are one request to send the offline receipts";
}

TEST_P(Link, RequestHandlerMayUseThePrinterAndTheListener) {
    open(devsim::Line::Zk7300);
    std::atomic<int> calls{0};
    printer->setOnRequest([&](PrinterRequest) {
        PrinterGuard guard(printer.get());
        printer->getListener().stop();   // on the polling thread: nothing
        printer->getListener().start();  // still running: nothing
        EXPECT_EQ(printer->getPrinterType(true), 2);
        ++calls;
    });
    printer->getListener().start();
    push(kRequest);
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    cycles(2);
    EXPECT_TRUE(printer->getListener().isRunning());
}

TEST_P(Link, ConnectPerUseGuardConnectsAndLeavesPollingOff) {
    open(devsim::Line::Zk7300);
    printer->getConfig()->releaseSocket = true;
    printer->getListener().start();
    printer->disconnect();
    EXPECT_FALSE(printer->isConnected());
    EXPECT_FALSE(printer->getListener().isRunning()) << "disconnect stops polling";
    printer->getListener().start();
    {
        PrinterGuard guard(printer.get());
        EXPECT_TRUE(printer->isConnected());
    }
    EXPECT_FALSE(printer->isConnected());
    EXPECT_FALSE(printer->getListener().isRunning());
}

TEST_P(Link, PrinterDestroyedByItsOwnRequestHandlerEndsThePoller) {
    open(devsim::Line::Zk7300);
    const std::size_t threadsBefore = threadCount();
    std::atomic<bool> destroyed{false};
    printer->setOnRequest([&](PrinterRequest) {
        printer.reset();  // the handler runs on the polling thread
        destroyed = true;
    });
    printer->getListener().start();
    push(kRequest);
    ASSERT_TRUE(eventually([&] { return destroyed.load(); }));
    // The polling thread was let go and ends on its own (nothing waits for it).
    EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore; }));
}

INSTANTIATE_TEST_SUITE_P(Transports, Link, ::testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return std::string(chdutest::name(info.param)); });

namespace {
// A port on loopback where nobody listens.
int closedPort() {
    devsim::Simulator sim;
    return sim.listenTcp();
}
}  // namespace

// An unreachable printer costs one use of it (a bill, a status read) its connect time
// once, tried every 500 ms: whatever the use reads and writes afterwards finds the link
// down at once. The next use tries again.
TEST(TcpLink, UnreachablePrinterCostsAUseItsConnectTimeOnce) {
    chdutest::StepClock clock;
    const int port = closedPort();
    struct { int connectMs; long pauses; } cases[] = {{5000, 10}, {1999, 4}, {499, 1}, {0, 0}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.connectMs);
        TcpPrinter p("127.0.0.1", port, &clock);
        p.setTimeouts({c.connectMs, 300});
        for (int use = 0; use < 2; ++use) {
            IPrinter::UseScope scope(p);
            const long before = clock.sleeps();
            const auto began = clock.steadyNow();
            EXPECT_EQ(p.getPrinterType(true), 0);
            char buffer[3];
            EXPECT_EQ(p.read(buffer, 3), 0);
            EXPECT_TRUE(p.readBytes(3).empty());
            EXPECT_FALSE(p.readAnswer(8).first);
            p.write(std::string("\x1B" "i", 2));
            EXPECT_EQ(clock.sleeps() - before, c.pauses);
            EXPECT_EQ(clock.steadyNow() - began, std::chrono::milliseconds(c.connectMs));
            EXPECT_FALSE(p.isConnected());
        }
        try {
            p.readByte();
            FAIL();
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), -1237);
            EXPECT_STREQ(e.what(), "TCP-IP Printer  is not connected - readByte()");
        }
    }
}

// A printer that comes back while a use waits for it is connected at the next try.
TEST(TcpLink, APrinterBackDuringTheConnectWaitIsTakenAtTheNextTry) {
    ManualClock clock;
    devsim::Simulator sim;
    const int port = closedPort();
    TcpPrinter p("127.0.0.1", port, &clock);
    p.setTimeouts({5000, 300});
    std::atomic<bool> done{false};
    std::thread user([&] {
        IPrinter::UseScope scope(p);
        p.connect();
        done = true;
    });
    clock.waitForSleepers(1);
    clock.advance(std::chrono::milliseconds(500));
    clock.waitForSleepers(1);
    EXPECT_FALSE(done);
    ASSERT_EQ(sim.listenTcp(port), port);
    clock.advance(std::chrono::milliseconds(500));
    user.join();
    EXPECT_TRUE(p.isConnected());
}

// The stop of the program ends every wait for a link at once, and a use that finds
// the waits stopped tries once and does not wait.
TEST(TcpLink, TheStopEndsTheConnectWaitAtOnce) {
    struct Resume {
        ~Resume() { IPrinter::linkWaits().reset(); }
    } resume;  // the waits are the process's: later tests wait again
    ManualClock clock;
    const int port = closedPort();
    TcpPrinter p("127.0.0.1", port, &clock);
    p.setTimeouts({60000, 300});
    std::thread user([&] {
        IPrinter::UseScope scope(p);
        p.connect();
    });
    clock.waitForSleepers(1);
    IPrinter::linkWaits().stop();
    user.join();  // without the clock moved
    {
        IPrinter::UseScope scope(p);
        p.connect();
        EXPECT_FALSE(p.isConnected());
    }
    EXPECT_TRUE(clock.steadyNow() == ManualClock().steadyNow()) << "the clock never moved";
}

// On the real clock: a bill's many reads and writes to an unreachable printer end
// within its connect time and a margin.
TEST(TcpLink, AnUnreachablePrinterFailsAUseWithinItsConnectTime) {
    const int port = closedPort();
    TcpPrinter p("127.0.0.1", port, &Clock::system());
    p.setTimeouts({600, 2000});
    const auto began = std::chrono::steady_clock::now();
    {
        IPrinter::UseScope scope(p);
        for (int frame = 0; frame < 10; ++frame) {
            p.write(std::string(22, '\x1B'));
            EXPECT_TRUE(p.getChdu().readResponse().hasCode("ET"));
        }
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, std::chrono::milliseconds(590));
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST(ComLink, PortThatCannotBeOpened) {
    ComPrinterConfig c;
    c.portName = "/nonexistent/ttyPrinter";
    try {
        ComPrinter p(c);
        FAIL();
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1010);
        EXPECT_EQ(std::string(e.what()).rfind("Nepodarilo sa otvori\x9D COM port - ", 0), 0u) << e.what();
    }
    EXPECT_EQ(ComPrinter::devicePath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(ComPrinter::devicePath("/dev/pts/3"), "/dev/pts/3");
}

// Closing a link with an open secure session, on the real clock: the close goes out
// over the link before it shuts, and the store answers at once.
struct RealClockLink : ::testing::TestWithParam<Transport> {};

TEST_P(RealClockLink, DisconnectClosesTheOpenSessionAtOnce) {
    chdutest::RecordingUi ui;
    chdutest::ScaledThenSystemClock clock{20};  // the session opens fast, the close runs on real time
    devsim::Simulator sim{devsim::Line::Chdu, 1000};
    auto printer = chdutest::makeLink(GetParam(), sim, &clock, 300);
    IPrinter::chduSettings().setStoreKeyPin({});  // the simulator's key is new
    ASSERT_EQ(printer->getPrinterType(true), 1);
    ASSERT_TRUE(printer->getChdu().secureChannel().open());
    const std::string close("\x1B#V\x8B", 4);

    clock.useSystemClock();
    auto start = std::chrono::steady_clock::now();
    printer->disconnect();
    auto took = std::chrono::steady_clock::now() - start;

    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_FALSE(printer->isConnected());
    EXPECT_FALSE(printer->getChdu().secureChannel().isOpen());
    EXPECT_TRUE(eventually([&] { return sim.transcript().fromHost().find(close) != std::string::npos; }))
        << "the store never received the close";
}

INSTANTIATE_TEST_SUITE_P(Transports, RealClockLink, ::testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return std::string(chdutest::name(info.param)); });
