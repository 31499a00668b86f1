#include "IntakeTestSupport.h"
#include "foundation/CodePage.h"
#include "intake/TcpBillListener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <thread>

using namespace std::chrono_literals;
using namespace intaketest;
using orvik::zk7300::dal::ListenerServices;
using orvik::zk7300::dal::TcpBillListener;

namespace {

const std::string ESC = "\x1b";
const std::string ETX = "\x03";

std::string bill(const std::string& body) { return ESC + "b" + body + ESC + "e"; }
// A bill of another kind than the cut one.
const std::string deposit = ESC + "V^t\r\nVklad\r\n" + ESC + "k 50.00\r\n" + ESC + "P1 50.00\r\n" + ESC + "e";

class TcpBillListenerTest : public ::testing::Test {
protected:
    TcpBillListenerTest() {
        config.setPort(0);  // the system picks a free port
        config.setDisconnectTime(0);
        config.setReadTimeout(2000);
    }

    // The product's 500 ms between the bytes of a bill, widened: a test that sends a
    // bill in pieces must not fail because its thread waited on a loaded machine.
    static TcpBillListener::Limits patient() {
        TcpBillListener::Limits limits;
        limits.byteTimeout = 5000ms;
        return limits;
    }

    TcpBillListener& make(TcpBillListener::Limits limits = patient(), Clock* clock = nullptr) {
        listener = std::make_unique<TcpBillListener>(config, ListenerServices{&mt, clock}, limits);
        model.bind(*listener);
        listener->start();
        return *listener;
    }
    uint16_t port() const { return listener->boundPort(); }
    bool waitBills(size_t n, std::chrono::milliseconds within = kPatience) {
        return pumpUntil(mt, [&] { return model.bills() >= n; }, within);
    }
    size_t count(int code, const std::string& part) const {
        size_t n = 0;
        for (const auto& [c, t] : log.lines())
            if (c == code && t.find(part) != std::string::npos) ++n;
        return n;
    }
    // Keeps the main thread running for a while (nothing is expected to arrive).
    void pumpFor(std::chrono::milliseconds d) { pumpUntil(mt, [] { return false; }, d); }

    RecordingLog log;
    ManualClock clock;  // for the tests that move the listener's time by hand
    HeadlessMainThread mt;
    TcpListenerConfig config;
    TestModel model;
    std::unique_ptr<TcpBillListener> listener;
};

}  // namespace

TEST_F(TcpBillListenerTest, GreetsReadsSegmentedBillAndAnswersOnTheSameConnection) {
    config.welcomeMessage = true;
    make();
    PosClient pos(port());
    ASSERT_TRUE(pos.connected());
    EXPECT_EQ(pos.receive(8), "QK7300 1");

    // A block with ESC e inside, in segments with gaps below the byte time-out.
    const std::string text = ESC + "b" + "head" + ESC + "F" + "qr" + ESC + "e" + "x" + ETX + "tail" + ESC + "e";
    for (size_t at = 0; at < text.size(); at += 5) {
        pos.send(text.substr(at, 5));
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(waitBills(1));
    EXPECT_EQ(model.texts()[0], text);
    EXPECT_FALSE(listener->accepting()) << "a handed-over bill stops the reading";

    listener->reply("{\"result\":0}");
    EXPECT_EQ(pos.receive(12), "{\"result\":0}");
}

TEST_F(TcpBillListenerTest, WithoutWelcomeNothingIsSentUntilAnAnswer) {
    make();
    PosClient pos(port());
    EXPECT_EQ(pos.receive(1, 200ms), "");
    pos.send(bill("1"));
    ASSERT_TRUE(waitBills(1));
    listener->reply("");
    listener->reply("ok");
    EXPECT_EQ(pos.receive(2), "ok");
}

TEST_F(TcpBillListenerTest, BillsBackToBackWaitForStart) {
    make();
    PosClient pos(port());
    pos.send(bill("1") + bill("2") + "\x1b");
    ASSERT_TRUE(waitBills(1));
    pumpFor(200ms);
    EXPECT_EQ(model.bills(), 1u);
    listener->start();
    ASSERT_TRUE(waitBills(2));
    pumpFor(100ms);
    pos.send("b" + ESC + "e");  // the lone ESC left over starts the third bill
    listener->start();
    ASSERT_TRUE(waitBills(3));
    EXPECT_EQ(model.texts(), (std::vector<std::string>{bill("1"), bill("2"), bill("")}));
}

// A bill that came while the model was busy goes to it as soon as it takes bills
// again, not only after the listener's idle pass (made long here to tell them apart).
TEST_F(TcpBillListenerTest, AWaitingBillIsHandedOverAsSoonAsBillsAreTakenAgain) {
    TcpBillListener::Limits limits = patient();
    limits.pause = 20s;
    make(limits);
    PosClient pos(port());
    pos.send(bill("1") + bill("2"));
    ASSERT_TRUE(waitBills(1));
    pumpFor(300ms);  // the second bill is read and waits
    listener->start();
    EXPECT_TRUE(waitBills(2, 5s));
}

TEST_F(TcpBillListenerTest, ReadTimeOutInsideABillSkipsItsRest) {
    make(TcpBillListener::Limits{});  // the product's byte time-out
    PosClient pos(port());
    pos.send(ESC + "b" + "first part" + ESC + "F" + "blk");
    // The rest comes only once the listener has timed the bill out (the 500 ms between
    // bytes; a loaded machine may take longer to read the first part and notice).
    ASSERT_TRUE(pumpUntil(mt, [&] { return log.contains(-1240, "TCP-IP LISTENER: Read timed out."); }, 10s));
    // The rest of the timed-out bill, then a whole new bill.
    pos.send("rest" + ESC + "e" + ETX + "more" + ESC + "e");
    pos.send(bill("next"));
    ASSERT_TRUE(waitBills(1));
    pumpFor(100ms);
    EXPECT_EQ(model.texts(), std::vector<std::string>{bill("next")});
    EXPECT_TRUE(log.contains(-1240, "TCP-IP LISTENER: Read timed out."));
    EXPECT_TRUE(log.contains(-1240, "skipped"));
}

TEST_F(TcpBillListenerTest, PeersAreFilteredByTheirAddress) {
    struct Case {
        const char* name;
        bool filtering;
        std::map<std::string, bool> peers;
        const char* from;
        bool accepted;
    };
    const Case cases[] = {
        {"unlisted, no filtering", false, {}, "127.0.0.2", true},
        {"listed as refused, no filtering", false, {{"127.0.0.2", false}}, "127.0.0.2", false},
        {"unlisted, filtering", true, {{"127.0.0.1", true}}, "127.0.0.2", false},
        {"allowed, filtering", true, {{"127.0.0.1", true}}, "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        config.setFiltering(c.filtering);
        config.setHost("127.0.0.1");
        config.peers() = c.peers;
        config.welcomeMessage = false;
        make();
        PosClient pos(port(), c.from);
        ASSERT_TRUE(pos.connected()) << c.name;
        if (c.accepted) {
            pos.send(bill(c.name));
            EXPECT_TRUE(waitBills(model.bills() + 1)) << c.name;
        } else {
            std::string got;
            EXPECT_TRUE(pos.waitClosed(&got)) << c.name;
            EXPECT_EQ(got, "QK7300 Pristup zamietnuty") << c.name;
        }
        listener.reset();
    }
}

TEST_F(TcpBillListenerTest, SecondClientIsBusyAndAThirdIsClosed) {
    // Any local account may hold the one client slot: the first POS it turns away
    // tells who holds it, once.
    const std::string turnedAway = "TCP-IP LISTENER: connection from 127.0.0.1 turned away: the connection from "
                                   "127.0.0.1 holds the one client slot until it closes";
    for (bool welcome : {true, false}) {
        SCOPED_TRACE(welcome);
        config.welcomeMessage = welcome;
        make();
        const size_t toldBefore = count(-1240, turnedAway);
        PosClient first(port());
        EXPECT_EQ(first.receive(welcome ? 8 : 1, welcome ? 3000ms : 200ms), welcome ? "QK7300 1" : "");
        std::string got;
        PosClient second(port());
        EXPECT_TRUE(second.waitClosed(&got));
        EXPECT_EQ(got, welcome ? "QK7300 -1" : "");
        EXPECT_EQ(count(-1240, turnedAway), toldBefore + 1);
        PosClient third(port());
        EXPECT_TRUE(third.waitClosed(&got));

        // Two at once: neither is served, and neither is greeted.
        PosClient a(port()), b(port());
        std::string gotA, gotB;
        EXPECT_TRUE(a.waitClosed(&gotA));
        EXPECT_TRUE(b.waitClosed(&gotB));
        EXPECT_NE(gotA, "QK7300 1");
        EXPECT_NE(gotB, "QK7300 1");

        // The first client is undisturbed.
        first.send(bill("served"));
        ASSERT_TRUE(waitBills(model.bills() + 1));
        EXPECT_EQ(model.texts().back(), bill("served"));
        EXPECT_EQ(count(-1240, turnedAway), toldBefore + 1) << "told once for the one holder";
        listener.reset();
    }
}

TEST_F(TcpBillListenerTest, AnIdleClientIsDroppedWithTheInactivityText) {
    config.welcomeMessage = true;
    config.setDisconnectTime(2);
    make(patient(), &clock);
    PosClient pos(port());
    ASSERT_EQ(pos.receive(8), "QK7300 1");
    clock.advance(1s);
    EXPECT_EQ(pos.receive(1, 200ms), "") << "not yet idle for long enough";
    clock.advance(1500ms);
    std::string got;
    EXPECT_TRUE(pos.waitClosed(&got));
    EXPECT_EQ(got, "Client odpojeny z dovodu neaktivity");
}

TEST_F(TcpBillListenerTest, StopKeepsTheClientButReadsNoBill) {
    config.setDisconnectTime(5);
    make(patient(), &clock);
    listener->stop();
    PosClient pos(port());
    pos.send(bill("held"));
    pumpFor(300ms);
    EXPECT_EQ(model.bills(), 0u);
    EXPECT_EQ(pos.receive(1, 100ms), "") << "still connected";
    listener->start();
    ASSERT_TRUE(waitBills(1));
    EXPECT_EQ(model.texts()[0], bill("held"));
}

// Closed while the model is not ready: a waiting bill is handed over once it has
// waited the given time (for the model to refuse), one at a time; the next one waits
// until the listener is closed again, and counts its wait from when it came. A plain
// stop keeps bills waiting however long. Each bill that waits while closed is told to
// the owner once (it may try the printer meanwhile), none while merely stopped.
TEST_F(TcpBillListenerTest, ClosedItHandsOverABillThatWaitedOneAtATime) {
    make();
    std::atomic<int> waits{0};
    listener->onBillWaiting = [&] { ++waits; };
    listener->stop();
    PosClient pos(port());
    pos.send(bill("1"));
    pumpFor(1500ms);
    EXPECT_EQ(model.bills(), 0u) << "stopped: the bill waits";
    EXPECT_EQ(waits.load(), 0) << "stopped: not told";

    listener->close(1s);
    pos.send(bill("2"));
    ASSERT_TRUE(waitBills(1, 5s));
    EXPECT_EQ(model.texts()[0], bill("1")) << "it had waited long enough already";
    pumpFor(1500ms);
    EXPECT_EQ(model.bills(), 1u) << "one at a time: the model closes again when it is done";
    EXPECT_EQ(waits.load(), 1);
    listener->close(1s);
    ASSERT_TRUE(waitBills(2, 5s));
    EXPECT_EQ(model.texts()[1], bill("2"));
    EXPECT_EQ(waits.load(), 2);

    // A bill that comes while closed waits its time first.
    pos.send(bill("3"));
    pumpFor(300ms);
    listener->close(2s);
    pumpFor(1000ms);
    EXPECT_EQ(model.bills(), 2u) << "not before its wait";
    ASSERT_TRUE(waitBills(3, 5s));
    EXPECT_EQ(model.texts()[2], bill("3"));
    EXPECT_EQ(waits.load(), 3) << "once per waiting bill";
}

// A bill the model does not take (it is still starting, or closed meanwhile) is not
// lost: it waits on its connection, is not handed over again and again, and goes to
// the model at its next start or close, its answer to its own connection.
TEST_F(TcpBillListenerTest, ABillTheModelDoesNotTakeWaitsForItsNextStartOrClose) {
    config.welcomeMessage = true;
    make();
    model.notReady = true;
    PosClient pos(port());
    ASSERT_EQ(pos.receive(8), "QK7300 1") << "greeted while the model is not ready";
    pos.send(bill("1"));
    ASSERT_TRUE(pumpUntil(mt, [&] { return model.refused().size() == 1; }));
    pumpFor(500ms);
    EXPECT_EQ(model.refused().size(), 1u) << "offered once, then it waits";
    EXPECT_EQ(model.bills(), 0u);

    model.notReady = false;
    listener->start();
    ASSERT_TRUE(waitBills(1));
    EXPECT_EQ(model.texts()[0], bill("1"));
    listener->reply("one");
    EXPECT_EQ(pos.receive(3), "one");

    // Closed by a model that does not take it either: kept for the next close.
    model.notReady = true;
    pos.send(bill("2"));
    listener->start();
    ASSERT_TRUE(pumpUntil(mt, [&] { return model.refused().size() == 2; }));
    model.notReady = false;
    listener->close(0ms);
    ASSERT_TRUE(waitBills(2));
    EXPECT_EQ(model.texts()[1], bill("2"));
    EXPECT_EQ(count(-1240, "not processed"), 0u);
}

TEST_F(TcpBillListenerTest, PortInUseIsReportedWithItsNumber) {
    make();
    TcpListenerConfig same = config;
    same.setPort(port());
    TcpBillListener second(same, ListenerServices{&mt, nullptr});
    try {
        second.start();
        FAIL() << "start succeeded on a taken port";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1240);
        EXPECT_EQ(std::string(e.what()), "Port " + std::to_string(port()) + utf8ToCp1250(" je obsadený inou aplikáciou"));
    }
    EXPECT_FALSE(second.accepting());
}

TEST_F(TcpBillListenerTest, ReplyAfterTheClientLeftOrRacingItsDisconnectIsHarmless) {
    make();
    {
        PosClient pos(port());
        pos.send(bill("1"));
        ASSERT_TRUE(waitBills(1));
    }
    pumpFor(100ms);
    listener->reply("late answer");  // nobody to send it to

    // Answers from a worker thread while clients come and go.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        while (!done) listener->reply("answer");
    });
    for (int i = 0; i < 20; ++i) {
        PosClient pos(port());
        pos.receive(6, 20ms);
    }
    done = true;
    worker.join();
}

TEST_F(TcpBillListenerTest, APeerOverACapIsDropped) {
    struct Case {
        const char* name;
        TcpBillListener::Limits limits;
        std::chrono::milliseconds gap;
        const char* logged;
    };
    TcpBillListener::Limits small = patient();
    small.maxBill = 1024;
    TcpBillListener::Limits slow = patient();
    slow.maxBillTime = 300ms;
    const Case cases[] = {{"size", small, 0ms, "exceeds 1024 bytes"}, {"total time", slow, 100ms, "not complete within"}};
    for (const Case& c : cases) {
        make(c.limits);
        PosClient pos(port());
        std::string got;
        bool closed = false;
        for (int i = 0; i < 20 && !closed; ++i) {
            pos.send(std::string(200, 'x'));
            if (c.gap.count()) std::this_thread::sleep_for(c.gap);
            closed = pos.waitClosed(&got, 1ms);
        }
        EXPECT_TRUE(closed || pos.waitClosed(&got)) << c.name;
        EXPECT_TRUE(log.contains(-1240, c.logged)) << c.name;
        EXPECT_EQ(model.bills(), 0u) << c.name;
        listener.reset();
    }
}

// While the model holds a bill the POS may go on sending; what it sends waits in the
// connection (the POS is held back by TCP), not in ever growing server memory.
TEST_F(TcpBillListenerTest, BytesSentWhileABillIsHeldDoNotPileUpInTheServer) {
    TcpBillListener::Limits limits = patient();
    limits.maxBill = 64 * 1024;
    make(limits);
    PosClient pos(port());
    pos.send(bill("held"));
    ASSERT_TRUE(waitBills(1));  // not started again: the bill is being processed

    ASSERT_EQ(::fcntl(pos.fd(), F_SETFL, ::fcntl(pos.fd(), F_GETFL) | O_NONBLOCK), 0);
    const std::string chunk(64 * 1024, 'x');
    const size_t ceiling = size_t{128} << 20;
    size_t sent = 0;
    while (sent < ceiling) {
        ssize_t n = ::send(pos.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        pollfd p{pos.fd(), POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) break;  // the server no longer takes bytes
    }
    // The socket buffers of both ends hold a few MiB at most; the server itself may
    // keep about one bill.
    EXPECT_LT(sent, size_t{48} << 20);
}

TEST_F(TcpBillListenerTest, AModelFailureDropsTheConnectionNotTheServer) {
    make();
    model.throwOnBill = true;
    {
        PosClient pos(port());
        pos.send(bill("refused"));
        EXPECT_TRUE(pumpUntil(mt, [&] { return log.contains(-1001, "model refused"); }));
        std::string got;
        EXPECT_TRUE(pos.waitClosed(&got));
    }
    model.throwOnBill = false;
    listener->start();
    PosClient again(port());
    again.send(bill("again"));
    ASSERT_TRUE(waitBills(1));
    EXPECT_EQ(model.texts()[0], bill("again"));
}

TEST_F(TcpBillListenerTest, DestroyingWithAConnectedClientEndsItsConnection) {
    config.welcomeMessage = true;
    make();
    PosClient pos(port());
    ASSERT_EQ(pos.receive(8), "QK7300 1");
    pos.send(ESC + "b" + "half a bill");
    listener.reset();
    EXPECT_TRUE(pos.waitClosed());
}

// A POS that gives up on a bill cut by a time-out and sends it again from its start,
// sends another bill, or sends a query, gets that bill processed, whether the cut fell
// inside a block or not, and also when some of the cut bill's rest came before a
// second pause.
TEST_F(TcpBillListenerTest, ABillSentAgainOrAnotherBillAfterATimeOutIsProcessed) {
    struct Case {
        const char* name;
        std::string cut;
        std::string next;
        std::string restBeforePause;
    };
    const std::string whole = ESC + "b" + "head" + ESC + "F" + "blk" + ESC + "e" + ETX + "tail" + ESC + "e";
    const std::string query = ESC + "!I" + ESC + "e";
    const Case cases[] = {
        {"cut inside a block", ESC + "b" + "head" + ESC + "F" + "bl", whole, ""},
        {"cut outside a block", ESC + "b" + "he", whole, ""},
        {"a query after the cut", ESC + "b" + "he", query, ""},
        {"a deposit after the cut", ESC + "b" + "he", deposit, ""},
        {"a deposit after the cut inside a block", ESC + "b" + "head" + ESC + "F" + "bl", deposit, ""},
        {"a deposit after some of the rest and a pause", ESC + "b" + "he", deposit, "ad"},
    };
    TcpBillListener::Limits limits;
    limits.byteTimeout = 100ms;
    for (const Case& c : cases) {
        make(limits, &clock);
        PosClient pos(port());
        pos.send(c.cut);
        // Moves the time on until the server has read the cut bill and given up on it.
        const size_t timeOuts = count(-1240, "Read timed out.");
        EXPECT_TRUE(pumpUntil(mt, [&] {
            clock.advance(50ms);
            return count(-1240, "Read timed out.") > timeOuts;
        })) << c.name;
        if (!c.restBeforePause.empty()) {
            pos.send(c.restBeforePause);
            pumpFor(300ms);  // skipped
            clock.advance(200ms);
        }
        pos.send(c.next);
        ASSERT_TRUE(waitBills(model.bills() + 1)) << c.name;
        EXPECT_EQ(model.texts().back(), c.next) << c.name;
        listener.reset();
    }
}

// The same on the product's real time: some of the cut bill's rest, a pause over the
// 500 ms between bytes, then a new bill, which is processed.
TEST_F(TcpBillListenerTest, ABillAfterSomeOfTheRestAndARealPauseIsProcessed) {
    make(TcpBillListener::Limits{});
    PosClient pos(port());
    pos.send(ESC + "b" + "first part");
    ASSERT_TRUE(pumpUntil(mt, [&] { return log.contains(-1240, "TCP-IP LISTENER: Read timed out."); }, 10s));
    pos.send("more of it");
    pumpFor(1500ms);
    pos.send(deposit);
    ASSERT_TRUE(waitBills(1));
    EXPECT_EQ(model.texts(), std::vector<std::string>{deposit});
}

// A POS that sends its bills and closes at once: a new connection takes the client
// slot, but the bills the closed one delivered are still processed, in order.
TEST_F(TcpBillListenerTest, BillsOfAClosedConnectionAreProcessedBeforeTheNextOnes) {
    config.welcomeMessage = true;
    make();
    {
        PosClient first(port());
        ASSERT_EQ(first.receive(8), "QK7300 1");
        first.send(bill("1") + bill("2"));
        ASSERT_TRUE(waitBills(1));
    }
    PosClient second(port());
    EXPECT_EQ(second.receive(8), "QK7300 1") << "a closed connection does not hold the slot";
    second.send(bill("3"));
    for (size_t n = 2; n <= 3; ++n) {
        listener->start();
        ASSERT_TRUE(waitBills(n));
    }
    EXPECT_EQ(model.texts(), (std::vector<std::string>{bill("1"), bill("2"), bill("3")}));
}

// A POS that queued many queries and a receipt and closed: nobody reads the answers,
// so its queries are not run (one log line says so), while its receipts are
// processed, and at once.
TEST_F(TcpBillListenerTest, QueriesOfAClosedConnectionAreNotRunItsReceiptsAre) {
    make();
    listener->stop();  // the model is busy while the POS sends
    const std::string query = ESC + "!v" + ESC + "e";
    std::string queries;
    for (int i = 0; i < 200; ++i) queries += query;
    {
        PosClient pos(port());
        ASSERT_TRUE(pos.send(queries + bill("receipt 1") + queries + bill("receipt 2")));
    }
    pumpFor(100ms);
    for (size_t n = 1; n <= 2; ++n) {
        listener->start();
        ASSERT_TRUE(waitBills(n));
    }
    EXPECT_EQ(model.texts(), (std::vector<std::string>{bill("receipt 1"), bill("receipt 2")}));
    EXPECT_TRUE(pumpUntil(mt, [&] { return count(-1240, "quer") > 0; }));
    EXPECT_EQ(count(-1240, "400 queries from 127.0.0.1 not run: the POS closed the connection"), 1u);
    EXPECT_EQ(count(-1240, "quer"), 1u) << "one line";

    // A query of a connection that is still open is run.
    PosClient open(port());
    open.send(query);
    listener->start();
    ASSERT_TRUE(waitBills(3));
    EXPECT_EQ(model.texts().back(), query);
}

// What one connection may queue is capped: beyond the cap it is not read (TCP holds
// the POS back), and every bill still comes, in order.
TEST_F(TcpBillListenerTest, TheBillsOneConnectionMayQueueAreCapped) {
    TcpBillListener::Limits limits = patient();
    limits.maxQueuedBills = 4;
    make(limits);
    PosClient pos(port());
    std::vector<std::string> sent;
    for (int round = 0; round < 2; ++round) {
        const size_t held = model.bills();
        sent.push_back(bill("held " + std::to_string(round)));
        pos.send(sent.back());
        if (round > 0) listener->start();
        ASSERT_TRUE(waitBills(held + 1));  // not started again: the bill is being processed
        std::string more;
        for (int i = 0; i < 10; ++i) {
            sent.push_back(bill(std::to_string(round) + "." + std::to_string(i)));
            more += sent.back();
        }
        pos.send(more);
        pumpFor(300ms);  // the server reads what it may meanwhile
        if (round == 1) break;
        for (size_t n = held + 2; n <= held + 11; ++n) {
            listener->start();
            ASSERT_TRUE(waitBills(n));
        }
    }
    sent.resize(sent.size() - 10);
    EXPECT_EQ(model.texts(), sent);
    // The server stops with bills waiting: those it had read are reported, no more.
    listener.reset();
    EXPECT_EQ(count(-1240, "4 complete bill(s) from 127.0.0.1 not processed: the server stops"), 1u);
}

// A bill that cannot be processed is logged, never lost without a word.
TEST_F(TcpBillListenerTest, BillsDroppedWithAnIdleClientAreLogged) {
    config.setDisconnectTime(2);
    make({}, &clock);
    PosClient pos(port());
    pos.send(bill("1") + bill("2"));
    ASSERT_TRUE(waitBills(1));
    EXPECT_TRUE(pumpUntil(mt, [&] {
        clock.advance(500ms);
        return log.contains(-1240, "1 complete bill(s) from 127.0.0.1 not processed: the client was idle too long");
    }));
    std::string got;
    EXPECT_TRUE(pos.waitClosed(&got));
    EXPECT_EQ(got, "Client odpojeny z dovodu neaktivity");
}

// A POS that closes its connection and connects again at once is never "busy".
TEST_F(TcpBillListenerTest, APosThatReconnectsAtOnceIsNotBusy) {
    config.welcomeMessage = true;
    make();
    for (int cycle = 0; cycle < 100; ++cycle) {
        PosClient pos(port());
        ASSERT_EQ(pos.receive(8), "QK7300 1") << "cycle " << cycle;
        pos.send(bill(std::to_string(cycle)));
        ASSERT_TRUE(waitBills(static_cast<size_t>(cycle) + 1)) << "cycle " << cycle;
        listener->reply("done");
        ASSERT_EQ(pos.receive(4), "done") << "cycle " << cycle;
        listener->start();
    }
}

// The answer to a bill goes to the connection that delivered it; when that one has
// ended it is dropped with a log line, never given to the next POS.
TEST_F(TcpBillListenerTest, AnAnswerGoesOnlyToTheConnectionOfItsBill) {
    config.welcomeMessage = true;
    make();
    {
        PosClient first(port());
        ASSERT_EQ(first.receive(8), "QK7300 1");
        first.send(bill("first"));
        ASSERT_TRUE(waitBills(1));
    }
    PosClient second(port());
    ASSERT_EQ(second.receive(8), "QK7300 1");
    listener->reply("answer to first");
    EXPECT_EQ(second.receive(1, 300ms), "");
    EXPECT_TRUE(log.contains(-1240, "the answer to a bill from 127.0.0.1 was dropped: that connection has ended"));

    second.send(bill("second"));
    listener->start();
    ASSERT_TRUE(waitBills(2));
    listener->reply("answer to second");
    EXPECT_EQ(second.receive(16), "answer to second");
}

// An answer the POS does not take within the send limit clears the bills waiting on
// its connection; a bill cut by that is skipped, never delivered as a fragment.
TEST_F(TcpBillListenerTest, AnAnswerThatCannotBeSentNeverLeavesAFragmentForABill) {
    TcpBillListener::Limits limits;
    limits.sendTimeout = 200ms;
    make(limits);
    PosClient pos(port(), nullptr, "127.0.0.1", 4096);  // and it never reads
    pos.send(bill("1"));
    ASSERT_TRUE(waitBills(1));
    pos.send(bill("2") + ESC + "b" + "three, first half ");
    pumpFor(300ms);  // the server has moved them into its buffer
    listener->reply(std::string(32 << 20, 'a'));
    EXPECT_TRUE(log.contains(-1240, "could not be sent"));
    pos.send("second half" + ESC + "e" + bill("4"));
    listener->start();
    ASSERT_TRUE(waitBills(2));
    pumpFor(200ms);
    EXPECT_EQ(model.texts(), (std::vector<std::string>{bill("1"), bill("4")}));
    EXPECT_TRUE(log.contains(-1240, "1 complete bill(s) from 127.0.0.1 not processed: an answer to that POS could not be sent"));
}

// With filtering on and an allow-list the server listens on every address (a POS on
// another machine can reach it, the list decides); otherwise on loopback only.
TEST_F(TcpBillListenerTest, ListensOnEveryAddressOnlyWithAnAllowList) {
    struct Case {
        const char* name;
        bool filtering;
        std::map<std::string, bool> peers;
        bool everyAddress;
    };
    const Case cases[] = {
        {"filtering with an allow-list", true, {{"127.0.0.1", true}}, true},
        {"filtering, nobody allowed", true, {{"127.0.0.3", false}}, false},
        {"allow-list without filtering", false, {{"127.0.0.1", true}}, false},
        {"neither", false, {}, false},
    };
    for (const Case& c : cases) {
        config.setFiltering(c.filtering);
        config.setHost("127.0.0.1");
        config.peers() = c.peers;
        make();
        // Another local address than the loopback one the server would bind to.
        PosClient pos(port(), "127.0.0.1", "127.0.0.2");
        EXPECT_EQ(pos.connected(), c.everyAddress) << c.name;
        if (c.everyAddress) {
            pos.send(bill(c.name));
            EXPECT_TRUE(waitBills(model.bills() + 1)) << c.name;
        }
        listener.reset();
    }
}

// Once the program's stop has begun no bill is taken: a POS that connects is told
// busy (nothing without the welcome) and let go, never greeted as ready; the
// connection already there keeps its place, and a start asked later opens nothing.
TEST_F(TcpBillListenerTest, AfterTheStopBegunANewPosIsNotGreetedAsReady) {
    for (bool welcome : {true, false}) {
        SCOPED_TRACE(welcome);
        config.welcomeMessage = welcome;
        make();
        PosClient first(port());
        EXPECT_EQ(first.receive(welcome ? 8 : 1, welcome ? 3000ms : 200ms), welcome ? "QK7300 1" : "");
        first.close();
        listener->beginStop();
        std::string got;
        PosClient late(port());
        EXPECT_TRUE(late.waitClosed(&got));
        EXPECT_EQ(got, welcome ? "QK7300 -1" : "");
        listener->start();
        PosClient later(port());
        EXPECT_TRUE(later.waitClosed(&got));
        EXPECT_NE(got, "QK7300 1");
        EXPECT_FALSE(listener->accepting());
        listener.reset();
    }
}

// Once the stop has begun, what a POS sends on a connection greeted before it is no
// longer processed, but its POS is told: each bill is refused through the owner (who
// writes its refusal), whether it waited unread as the stop began, came during the
// stop, or came as the main thread stopped taking calls before the channel was told;
// a query is not run (nobody answers it).
TEST_F(TcpBillListenerTest, BillsOnAConnectionGreetedBeforeTheStopAreRefused) {
    struct Row {
        const char* name;
        // Stops as the program does, around the POS's sale.
        std::function<void(TcpBillListener&, HeadlessMainThread&, PosClient&)> stop;
    };
    const std::string sale = bill("^t\r\n" + ESC + "k 1.20\r\n");
    const std::vector<Row> rows{
        {"waited unread as the stop began",
         [&](TcpBillListener& l, HeadlessMainThread& main, PosClient& pos) {
             l.stop();  // a bill runs: the next one waits
             ASSERT_TRUE(pos.send(sale));
             pumpUntil(main, [] { return false; }, 200ms);
             l.beginStop();
         }},
        {"came during the stop",
         [&](TcpBillListener& l, HeadlessMainThread&, PosClient& pos) {
             l.beginStop();
             ASSERT_TRUE(pos.send(sale));
         }},
        {"came as the main thread took no more calls",
         [&](TcpBillListener&, HeadlessMainThread& main, PosClient& pos) {
             main.quit(0);  // before the channel is told of the stop
             ASSERT_TRUE(pos.send(sale));
         }},
    };
    config.welcomeMessage = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeadlessMainThread main;  // one row ends its dispatcher
        TcpBillListener::Limits limits = patient();
        limits.pause = 20s;  // the refusal comes with the bill, not after an idle pass
        std::atomic<int> refusals{0};
        const size_t refusedBefore = count(-1240, "a bill from 127.0.0.1 came while the program stops: refused");
        const size_t droppedBefore = count(-1240, "not processed");
        const size_t queriesBefore = count(-1240, "a query from 127.0.0.1 was not run: the program stops");
        {
            TcpBillListener l(config, ListenerServices{&main, nullptr}, limits);
            TestModel owner;
            owner.bind(l);
            l.onStopRefusal = [&] { ++refusals; };
            l.start();
            PosClient pos(l.boundPort());
            ASSERT_EQ(pos.receive(8), "QK7300 1");
            row.stop(l, main, pos);
            EXPECT_TRUE(pumpUntil(main, [&] { return refusals.load() == 1; }, kPatience));
            EXPECT_EQ(owner.bills(), 0u) << "nothing is processed";
            ASSERT_TRUE(pos.send(ESC + "!I" + ESC + "e"));
            EXPECT_TRUE(pumpUntil(
                main, [&] { return count(-1240, "a query from 127.0.0.1 was not run: the program stops") > queriesBefore; },
                kPatience));
            EXPECT_EQ(refusals.load(), 1);
            // From then on a POS that connects is turned away.
            std::string got;
            PosClient late(l.boundPort());
            EXPECT_TRUE(late.waitClosed(&got));
            EXPECT_EQ(got, "QK7300 -1");
        }
        EXPECT_EQ(count(-1240, "a bill from 127.0.0.1 came while the program stops: refused"), refusedBefore + 1);
        EXPECT_EQ(count(-1240, "not processed"), droppedBefore) << "no bill dropped without its refusal";
    }
}

// Whether a bill may wait on the server: from its first byte sent until the owner has
// taken it; an idle connection holds none.
TEST_F(TcpBillListenerTest, ItHoldsABillFromItsFirstByteUntilItIsTaken) {
    make();
    listener->stop();
    EXPECT_FALSE(listener->holdsBill()) << "no connection";
    PosClient pos(port());
    ASSERT_TRUE(pos.connected());
    pumpFor(200ms);
    EXPECT_FALSE(listener->holdsBill()) << "an idle connection";
    ASSERT_TRUE(pos.send(ESC + "b^t\r\n"));
    EXPECT_TRUE(listener->holdsBill()) << "the first bytes, read or not";
    pumpFor(200ms);
    EXPECT_TRUE(listener->holdsBill()) << "a bill begun";
    ASSERT_TRUE(pos.send(ESC + "k 1.20\r\n" + ESC + "e"));
    pumpFor(200ms);
    EXPECT_TRUE(listener->holdsBill()) << "a whole bill, not taken while stopped";
    listener->start();
    ASSERT_TRUE(waitBills(1));
    EXPECT_TRUE(pumpUntil(mt, [&] { return !listener->holdsBill(); }, kPatience)) << "taken";
}
