// The program's connection to the eKasa service across receipts: receipts in a row
// share one kept connection (the date probe and the registration of each, and the
// next receipts'), and a service that drops the connection between receipts costs no
// receipt: the next one goes on a new connection. A connection that dies after a
// registration went out loses that answer, as a time-out does, and the request is
// never sent a second time.
#include "E2eFixture.h"
#include "OutboxScenario.h"
#include "PosSession.h"

namespace e2e {

namespace {

class ServiceConnection : public EndToEnd {
protected:
    // Sends one sale and waits until the service registered it and its result, with the
    // service's receipt Id, is the POS's; false (with a failure) otherwise.
    bool registerSale(PosSession& pos, size_t requestsBefore) {
        if (!pos.send(kCashSale)) {
            ADD_FAILURE() << "the POS could not send the sale";
            return false;
        }
        const auto end = std::chrono::steady_clock::now() + 120s;
        for (;;) {
            const auto requests = serviceControl.requests();
            if (requests.size() > requestsBefore) {
                const auto& r = requests.back();
                EXPECT_EQ(requests.size(), requestsBefore + 1);
                EXPECT_EQ(r.verdict, "verified");
                while (readText(data / "info.json").find(r.answerId) == std::string::npos &&
                       std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(20ms);
                const std::string info = readText(data / "info.json");
                EXPECT_NE(info.find(r.answerId), std::string::npos) << info << programLog();
                EXPECT_NE(info.find("\"errCode\":1,"), std::string::npos) << info;
                return r.answerId.rfind("O-", 0) == 0 && info.find(r.answerId) != std::string::npos;
            }
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "the sale never reached the service:\n" << programLog();
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
    }
};

struct ConnectionCut {
    const char* name;
    const char* how;  // the double's "cut" mode
    bool taken;       // the service holds the request it got no answer to
};

void PrintTo(const ConnectionCut& cut, std::ostream* out) { *out << cut.name; }

const ConnectionCut kCuts[] = {
    {"ClosedCleanly", "close", true},
    {"Reset", "reset", true},
    {"CutInsideTheStatusLine", "status", true},
    {"ClosedIdleAsThePostCame", "idle", false},
};

class LostAnswer : public WriteAhead, public ::testing::WithParamInterface<ConnectionCut> {
protected:
    std::string errCodeRead() {
        const std::string read = posRead();
        const auto at = read.find("\"errCode\":");
        return at == std::string::npos ? std::string() : read.substr(at + 10, read.find(',', at) - at - 10);
    }
    size_t unanswered() { return occurrences(log("program.out"), "not sent: the service did not answer"); }
};

}  // namespace

// The kept connection dies after the request went out, before its answer: the online
// receipt goes on as offline (what a time-out gives the POS, never a refusal), its
// offline resend cut the same way leaves the record waiting, and the next resend, with
// the next SendingCount, closes it. Each request reaches the service once.
TEST_P(LostAnswer, ARegistrationWhoseConnectionDiesIsSentOnceAndGoesOnAsOffline) {
    const ConnectionCut& cut = GetParam();
    auto program = start("program.out");

    // The online receipt. Its date probe opened the connection the registration goes on.
    ASSERT_TRUE(serviceControl.cut(cut.how));
    runBill("program.out", "sale");
    auto requests = serviceControl.requests();
    ASSERT_EQ(requests.size(), cut.taken ? 1u : 0u) << "sent once\n" << log("program.out");
    if (cut.taken) {
        EXPECT_EQ(requests[0].verdict, "verified");
        EXPECT_EQ(requests[0].sendingCount, "1");
    }
    EXPECT_EQ(errCodeRead(), "1") << posRead();
    EXPECT_NE(posRead().find("\"uid\":\"OFFLINE\""), std::string::npos) << posRead();
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{"XN"}) << "kept offline, no error record";
    auto rows = salesRows();
    ASSERT_EQ(rows.size(), 1u) << log("program.out");
    EXPECT_EQ(uidOf(rows[0]), "");
    EXPECT_EQ(outboxEntries(), 0u);

    // Its offline resend, cut the same way: the record waits for the next run.
    ASSERT_TRUE(serviceControl.cut(cut.how));
    ASSERT_TRUE(simulatorControl.requestResend());
    ASSERT_TRUE(waitFor([&] { return unanswered() == 1; }, 120s)) << log("program.out");
    requests = serviceControl.requests();
    ASSERT_EQ(requests.size(), cut.taken ? 2u : 0u) << "sent once\n" << log("program.out");
    if (cut.taken) {
        EXPECT_EQ(requests[1].sendingCount, "2");
    }
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{"XN"});

    // The next resend is registered and closes the record. It counts on from the
    // unanswered resend (which the service may have taken), not from the CHDU's copy:
    // no count reaches the service twice.
    ASSERT_TRUE(simulatorControl.requestResend());
    const std::vector<std::string> closed{"XN", "XW"};
    ASSERT_TRUE(waitFor([&] { return exchangeRecords() == closed; }, 120s))
        << ::testing::PrintToString(exchangeRecords()) << log("program.out");
    requests = serviceControl.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().verdict, "verified");
    EXPECT_EQ(requests.back().sendingCount, "3");
    ASSERT_EQ(requests.size(), cut.taken ? 3u : 1u) << "one request for each sending\n" << log("program.out");
    for (const char* count : {"1", "2", "3"}) {
        const auto sent = std::count_if(requests.begin(), requests.end(), [&](const auto& r) {
            return r.sendingCount == count && r.verdict == "verified";
        });
        EXPECT_EQ(sent, cut.taken || std::string(count) == "3" ? 1 : 0) << "sending " << count;
    }
    const std::string uid = requests.back().answerId;
    EXPECT_TRUE(waitFor([&] {
        rows = salesRows();
        return rows.size() == 1 && uidOf(rows[0]) == uid;
    }, 30s)) << ::testing::PrintToString(salesRows());
    EXPECT_EQ(unanswered(), 1u);
    EXPECT_EQ(errCodeRead(), "1") << posRead();
    EXPECT_FALSE(errorOnceReady(log("program.out"))) << log("program.out");
    stop(program, "program.out");
}

INSTANTIATE_TEST_SUITE_P(Cuts, LostAnswer, ::testing::ValuesIn(kCuts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceConnection, ReceiptsInARowShareAConnectionAndADroppedOneCostsNoReceipt) {
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();
    PosSession pos(posPort);
    ASSERT_TRUE(pos.connected());

    const int before = serviceControl.connections();
    ASSERT_GE(before, 0);
    const int probesBefore = serviceControl.probes();
    for (size_t i = 0; i < 8; ++i) ASSERT_TRUE(registerSale(pos, i)) << "receipt " << i + 1;
    EXPECT_EQ(serviceControl.probes() - probesBefore, 8) << "each receipt probed the service's clock first";
    // One connection; a second only when the service dropped an idle one (after 5 s
    // without a request, on a very slow machine).
    EXPECT_LE(serviceControl.connections() - before, 2) << "8 receipts, 16 requests";

    // The service drops the connection before each of the next receipts: each one is
    // registered all the same, on a new connection.
    for (size_t i = 8; i < 11; ++i) {
        const int open = serviceControl.connections();
        ASSERT_TRUE(serviceControl.hangUp());
        ASSERT_TRUE(registerSale(pos, i)) << "receipt " << i + 1 << " after the service hung up";
        EXPECT_GE(serviceControl.connections(), open + 1) << "receipt " << i + 1;
    }
    EXPECT_FALSE(errorOnceReady(programLog())) << programLog();

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(20s), std::optional<int>(0)) << programLog();
}

}  // namespace e2e
