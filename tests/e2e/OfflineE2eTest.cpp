// Offline receipts through the whole system: while the eKasa double is down a receipt
// is kept offline in the simulator's CHDU (the request alone, printed with its PKP
// and no UID, recorded without identifier, "OFFLINE" for the POS); once the double
// is back the record is sent again, re-signed as the next sending, verified by the
// double, closed with XW in the CHDU and the sale gets its identifier. The resend
// comes after the next bill, at the printer's own request, at program start and on the
// POS's ESC S; a location bill kept offline goes the same way.
#include "E2eFixture.h"
#include "support/ReadDatabase.h"


#include <functional>

using namespace std::chrono_literals;
using namespace e2e;

namespace {

struct Sale {
    std::string uniqueNumber, uid;
    bool registered = false;  // dateReg set
};

class OfflineEndToEnd : public EndToEnd {
protected:
    static bool waitFor(const std::function<bool()>& done, std::chrono::seconds within) {
        auto end = std::chrono::steady_clock::now() + within;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }
    // A receipt sent as the POS sends it; the answer is not waited for.
    void sendReceipt(const std::string& file) {
        std::ofstream(dir / file, std::ios::binary) << "\x1B" "b^t\r\n"
                                                       "^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n"
                                                       "^DKniha^k^Q1^k\x1B" "3NNN 5.00\r\n"
                                                       "\x1B" "k 6.20\r\n"
                                                       "\x1B" "P1 6.20\r\n"
                                                       "\x1B" "e";
        Process pos({kBin + "pos_client", "--port", std::to_string(posPort), "--wait", "2", (dir / file).string()},
                    dir / (file + ".out"));
        auto exit = pos.waitExit(120s);
        ASSERT_TRUE(exit == 0 || exit == 3) << readText(dir / (file + ".out"));
    }
    // The keys of the simulator's CHDU records with that command ("XN", "XW").
    std::vector<std::string> recordKeys(const std::string& command) {
        std::vector<std::string> out;
        for (const auto& [key, data] : simulatorControl.records())
            if (key.rfind(command + ":", 0) == 0) out.push_back(key.substr(command.size() + 1));
        return out;
    }
    bool hasRecord(const std::string& command, const std::string& name) {
        for (const auto& n : recordKeys(command))
            if (n == name) return true;
        return false;
    }
    std::vector<Sale> sales() {
        std::vector<Sale> rows;
        const auto read = testsupport::readDatabase(data / "Sales" / "sales.db",
                                                    "SELECT uniqueNumber, uid, dateReg FROM Receipt ORDER BY id");
        for (const auto& r : read.rows)
            rows.push_back({testsupport::columnText(r, 0), testsupport::columnText(r, 1),
                            !testsupport::columnText(r, 2).empty()});
        return rows;
    }

    // With the double down, one receipt kept offline, checked as the POS, the CHDU and
    // the database see it; its record name.
    std::string receiptKeptOffline() {
        EXPECT_TRUE(serviceControl.down());
        sendReceipt("offline.txt");
        EXPECT_TRUE(waitFor([&] { return !recordKeys("XN").empty() && !sales().empty(); }, 120s)) << programLog();
        const auto names = recordKeys("XN");
        if (names.size() != 1) {
            ADD_FAILURE() << "one offline record: " << names.size() << "\n" << programLog();
            return {};
        }
        const std::string name = names[0];
        EXPECT_TRUE(serviceControl.requests().empty()) << "the service was down";
        for (const auto& [key, xml] : simulatorControl.records()) {
            EXPECT_TRUE(key.rfind("XO:", 0) != 0 && key.rfind("XE:", 0) != 0) << key;
            if (key == "XN:" + name) {
                EXPECT_NE(xml.find("RegisterReceiptRequest"), std::string::npos);
                EXPECT_EQ(xml.find("RegisterReceiptResponse"), std::string::npos) << "the request frame alone";
            }
        }
        bool printed = false;
        for (const auto& slip : simulatorControl.slips())
            if (slip.command == "BN") {
                printed = true;
                EXPECT_NE(slip.data.find("PKP: "), std::string::npos);
                EXPECT_EQ(slip.data.find("UID: "), std::string::npos);
            }
        EXPECT_TRUE(printed) << "printed as an offline receipt";
        const auto rows = sales();
        EXPECT_EQ(rows.size(), 1u);
        if (!rows.empty()) {
            EXPECT_EQ(rows[0].uid, "");
            EXPECT_FALSE(rows[0].registered);
            EXPECT_EQ(rows[0].uniqueNumber, name.substr(2, 6) + name.substr(13, 5));
        }
        EXPECT_TRUE(waitFor([&] { return readText(data / "info.json").find("\"uid\":\"OFFLINE\"") != std::string::npos; },
                            30s))
            << readText(data / "info.json");
        EXPECT_TRUE(serviceControl.up());
        return name;
    }

    // The record sent again: the double verified the re-signed request as the second
    // sending, the CHDU closed the record, the sale has the identifier.
    void expectResent(const std::string& name) {
        ASSERT_TRUE(waitFor([&] { return hasRecord("XW", name); }, 120s)) << programLog();
        ServiceControl::Request resent;
        for (const auto& r : serviceControl.requests())
            if (r.sendingCount == "2") resent = r;
        EXPECT_EQ(resent.verdict, "verified");
        EXPECT_EQ(resent.kind, "receipt");
        ASSERT_NE(resent.answerId, "");
        ASSERT_NE(resent.answerId, "-");
        EXPECT_TRUE(waitFor([&] {
            const auto rows = sales();
            return !rows.empty() && rows[0].uid == resent.answerId && rows[0].registered;
        }, 30s)) << "the sale carries the accepted identifier";
    }
};

}  // namespace

TEST_F(OfflineEndToEnd, AfterTheNextBillTheOfflineReceiptIsSentAgain) {
    auto program = startProgram("program.out");
    ASSERT_TRUE(waitReady()) << programLog();
    const std::string name = receiptKeptOffline();
    ASSERT_FALSE(name.empty());

    sendReceipt("online.txt");
    expectResent(name);
    const auto requests = serviceControl.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].sendingCount, "1") << "the new receipt first";
    EXPECT_EQ(requests[1].sendingCount, "2") << "then the waiting one";
    EXPECT_EQ(sales().size(), 2u);
    EXPECT_TRUE(waitFor([&] { return programLog().find("odosielam 1 offline dokladov") != std::string::npos; }, 10s))
        << programLog();
    EXPECT_FALSE(errorOnceReady(programLog())) << programLog();

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

// The printer's resend is answered with a 5xx page: the record stays as it was (still
// listed, not closed, nothing in the outbox: no second XN for the CHDU to refuse), the
// till keeps taking bills, and the resend after the next bill registers it once.
TEST_F(OfflineEndToEnd, AResendAnsweredWithA5xxLeavesTheRecordAndTheTillReady) {
    auto program = startProgram("program.out");
    ASSERT_TRUE(waitReady()) << programLog();
    const std::string name = receiptKeptOffline();
    ASSERT_FALSE(name.empty());

    ASSERT_TRUE(serviceControl.status5xx(503));
    ASSERT_TRUE(simulatorControl.requestResend());
    ASSERT_TRUE(waitFor([&] { return programLog().find("not sent: the service did not answer") != std::string::npos; },
                        60s))
        << programLog();
    EXPECT_TRUE(hasRecord("XN", name));
    EXPECT_FALSE(hasRecord("XW", name));
    EXPECT_FALSE(hasRecord("XR", name));
    EXPECT_EQ(outboxEntries(data), 0u) << "nothing in the outbox";
    EXPECT_EQ(programLog().find("ErrNo: -1015"), std::string::npos) << programLog();

    // Still taking bills: the next receipt registers and its resend closes the record
    // (the service, having seen the unanswered sending, may ask for a higher count).
    sendReceipt("online.txt");
    ASSERT_TRUE(waitFor([&] { return hasRecord("XW", name); }, 120s)) << programLog();
    std::string accepted;
    for (const auto& r : serviceControl.requests())
        if (r.sendingCount != "1" && r.verdict == "verified") accepted = r.answerId;
    ASSERT_FALSE(accepted.empty()) << programLog();
    EXPECT_TRUE(waitFor([&] {
        const auto rows = sales();
        return rows.size() == 2 && rows[0].uid == accepted && rows[0].registered;
    }, 30s)) << "the offline sale carries the accepted identifier";
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

TEST_F(OfflineEndToEnd, ThePrintersRequestSendsTheOfflineReceipt) {
    auto program = startProgram("program.out");
    ASSERT_TRUE(waitReady()) << programLog();
    // The printer's messages are read by the status poller, which the start-up's
    // device read starts.
    ASSERT_NE(programLog().find("Device information read"), std::string::npos) << programLog();
    const std::string name = receiptKeptOffline();
    ASSERT_FALSE(name.empty());

    ASSERT_TRUE(simulatorControl.requestResend());
    expectResent(name);
    EXPECT_EQ(serviceControl.requests().size(), 1u) << "the resend alone";
    // Still taking bills afterwards.
    sendReceipt("online.txt");
    EXPECT_TRUE(waitFor([&] { return sales().size() == 2; }, 120s)) << programLog();

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

TEST_F(OfflineEndToEnd, AtProgramStartTheOfflineReceiptIsSentAgain) {
    std::string name;
    {
        auto program = startProgram("program.out");
        ASSERT_TRUE(waitReady()) << programLog();
        name = receiptKeptOffline();
        ASSERT_FALSE(name.empty());
        program->signal(SIGTERM);
        ASSERT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
    }
    ASSERT_TRUE(serviceControl.requests().empty());

    auto program = startProgram("program.out");
    expectResent(name);
    ASSERT_TRUE(waitReady()) << programLog();
    EXPECT_EQ(serviceControl.requests().size(), 1u);

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

TEST_F(OfflineEndToEnd, TheCommandBillEscSSendsTheOfflineReceipt) {
    auto program = startProgram("program.out");
    ASSERT_TRUE(waitReady()) << programLog();
    const std::string name = receiptKeptOffline();
    ASSERT_FALSE(name.empty());

    std::ofstream(dir / "send.txt", std::ios::binary) << "\x1B" "S\x1B" "e";
    Process pos({kBin + "pos_client", "--port", std::to_string(posPort), "--wait", "60", (dir / "send.txt").string()},
                dir / "send.out");
    EXPECT_EQ(pos.waitExit(120s), std::optional<int>(0)) << readText(dir / "send.out");
    EXPECT_NE(readText(dir / "send.out").find("<06>"), std::string::npos) << "acknowledged: "
                                                                            << readText(dir / "send.out");
    expectResent(name);
    EXPECT_EQ(serviceControl.requests().size(), 1u) << "the resend alone";

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

// A location bill while the service is down: its request alone is stored as an offline
// record (nothing printed); once the service is back the POS's ESC S sends it again
// and the double verifies a location registration.
TEST_F(OfflineEndToEnd, ALocationKeptOfflineIsRegisteredOnceTheServiceIsBack) {
    auto program = startProgram("program.out");
    ASSERT_TRUE(waitReady()) << programLog();
    ASSERT_TRUE(serviceControl.down());
    std::ofstream(dir / "location.txt", std::ios::binary) << "\x1BG\r\n^GX48.1486000000^k\r\n^GY17.1077000000^k\r\n"
                                                             "\x1B" "e";
    Process pos({kBin + "pos_client", "--port", std::to_string(posPort), "--wait", "2",
                 (dir / "location.txt").string()},
                dir / "location.out");
    auto exit = pos.waitExit(120s);
    ASSERT_TRUE(exit == 0 || exit == 3) << readText(dir / "location.out");
    ASSERT_TRUE(waitFor([&] { return !recordKeys("XN").empty(); }, 120s)) << programLog();
    const std::string name = recordKeys("XN")[0];
    for (const auto& [key, xml] : simulatorControl.records())
        if (key == "XN:" + name) {
            EXPECT_NE(xml.find("RegisterLocationRequest"), std::string::npos) << xml;
            EXPECT_EQ(xml.find("RegisterLocationResponse"), std::string::npos) << "the request frame alone";
        }
    EXPECT_TRUE(serviceControl.requests().empty()) << "the service was down";
    EXPECT_TRUE(serviceControl.up());

    std::ofstream(dir / "send.txt", std::ios::binary) << "\x1B" "S\x1B" "e";
    Process send({kBin + "pos_client", "--port", std::to_string(posPort), "--wait", "60", (dir / "send.txt").string()},
                 dir / "send.out");
    EXPECT_EQ(send.waitExit(120s), std::optional<int>(0)) << readText(dir / "send.out");
    ASSERT_TRUE(waitFor([&] { return hasRecord("XW", name); }, 120s)) << programLog();
    const auto requests = serviceControl.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, "location");
    EXPECT_EQ(requests[0].verdict, "verified");
    EXPECT_EQ(requests[0].sendingCount, "2");

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

// The printer's resend of an offline receipt is taken by the service but its answer is
// cut, and the program is killed before it sends again; the service refuses any
// SendingCount it has seen. The resend at the next start counts on from the cut
// sending, so the service refuses nothing, and the record closes with the identifier
// of the sending it accepted.
TEST_F(OfflineEndToEnd, AResendCutBeforeAKillIsCountedOnAfterTheRestart) {
    std::string name;
    {
        auto program = startProgram("program.out");
        ASSERT_TRUE(waitReady()) << programLog();
        name = receiptKeptOffline();
        ASSERT_FALSE(name.empty());
        ASSERT_TRUE(serviceControl.refuseSeenCounts(true));
        ASSERT_TRUE(serviceControl.cut("close"));
        ASSERT_TRUE(simulatorControl.requestResend());
        ASSERT_TRUE(waitFor([&] { return programLog().find("not sent: the service did not answer") != std::string::npos; },
                            60s))
            << programLog();
        program->signal(SIGKILL);
        ASSERT_EQ(program->waitExit(30s), std::optional<int>(-1));
    }
    ASSERT_EQ(serviceControl.requests().size(), 1u) << "the cut sending";
    EXPECT_FALSE(hasRecord("XW", name));

    auto program = startProgram("program.out");
    ASSERT_TRUE(waitFor([&] { return hasRecord("XW", name); }, 120s)) << programLog();
    ASSERT_TRUE(waitReady()) << programLog();
    const auto requests = serviceControl.requests();
    std::vector<std::string> counts;
    for (const auto& r : requests) {
        counts.push_back(r.sendingCount);
        EXPECT_EQ(r.verdict, "verified") << "sending " << r.sendingCount;
    }
    EXPECT_EQ(counts, (std::vector<std::string>{"2", "3"})) << "each count sent once";
    const std::string accepted = requests.empty() ? std::string() : requests.back().answerId;
    EXPECT_TRUE(waitFor([&] {
        const auto rows = sales();
        return rows.size() == 1 && rows[0].uid == accepted && rows[0].registered;
    }, 30s)) << "the sale carries the identifier of the sending the program saw accepted";
    EXPECT_EQ(outboxEntries(data), 0u);

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

// The offline receipt's resend is registered and its XW request frame stored; the
// program is killed before its answer frame. The resend's exchange was written ahead
// into the outbox, so the next start writes the answer frame to the XW and gives the
// sale the service's identifier; nothing is sent to the service again.
TEST_F(OfflineEndToEnd, AResendKilledBetweenItsTwoChduFramesGetsTheServicesIdAtTheNextStart) {
    std::string name;
    {
        auto program = startProgram("program.out");
        ASSERT_TRUE(waitReady()) << programLog();
        name = receiptKeptOffline();
        ASSERT_FALSE(name.empty());
        ASSERT_TRUE(serviceControl.up());
        // The first XW frame (the request) is taken, the second (the answer) held.
        ASSERT_TRUE(simulatorControl.hold("XW", 1, 4000, 1));
        ASSERT_TRUE(simulatorControl.requestResend());
        ASSERT_TRUE(waitFor([&] { return hasRecord("XW", name); }, 60s)) << programLog();
        std::this_thread::sleep_for(300ms);
        program->signal(SIGKILL);
        ASSERT_EQ(program->waitExit(30s), std::optional<int>(-1));
    }
    ASSERT_TRUE(simulatorControl.clearFaults());
    std::this_thread::sleep_for(4s);  // the held frame lets go
    const auto requests = serviceControl.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string accepted = requests[0].answerId;
    ASSERT_FALSE(accepted.empty());
    auto xw = [&] {
        for (const auto& [key, xml] : simulatorControl.records())
            if (key == "XW:" + name) return xml;
        return std::string();
    };
    EXPECT_EQ(xw().find("RegisterReceiptResponse"), std::string::npos) << "killed before the answer frame";
    EXPECT_EQ(sales().at(0).uid, "");

    auto program = startProgram("program2.out");
    ASSERT_TRUE(waitReady()) << programLog();
    EXPECT_TRUE(waitFor([&] { return xw().find(accepted) != std::string::npos; }, 60s)) << programLog();
    EXPECT_TRUE(waitFor([&] {
        const auto rows = sales();
        return rows.size() == 1 && rows[0].uid == accepted && rows[0].registered;
    }, 30s)) << "the sale carries the service's identifier";
    EXPECT_EQ(serviceControl.requests().size(), 1u) << "nothing sent again";
    EXPECT_EQ(outboxEntries(data), 0u);
    EXPECT_FALSE(hasRecord("XE", name));

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

// A location the service refuses; the program is killed while the CHDU holds back the
// store of its refusal (XE). Written ahead into the outbox, the refusal is stored at
// the next start, as a refused sale's is.
TEST_F(OfflineEndToEnd, ALocationRefusalKilledDuringItsStoreIsStoredAtTheNextStart) {
    {
        auto program = startProgram("program.out");
        ASSERT_TRUE(waitReady()) << programLog();
        ASSERT_TRUE(serviceControl.refuse(-100));
        ASSERT_TRUE(simulatorControl.hold("XE", 1, 4000));
        std::ofstream(dir / "location.txt", std::ios::binary)
            << "\x1BG\r\n^GX48.1486000000^k\r\n^GY17.1077000000^k\r\n" "\x1B" "e";
        Process pos({kBin + "pos_client", "--port", std::to_string(posPort), "--wait", "2",
                     (dir / "location.txt").string()},
                    dir / "location.out");
        ASSERT_TRUE(waitFor([&] { return serviceControl.requests().size() == 1; }, 60s)) << programLog();
        std::this_thread::sleep_for(1s);
        program->signal(SIGKILL);
        ASSERT_EQ(program->waitExit(30s), std::optional<int>(-1));
        pos.waitExit(30s);
    }
    ASSERT_TRUE(simulatorControl.clearFaults());
    std::this_thread::sleep_for(4s);  // the held frame lets go
    EXPECT_TRUE(recordKeys("XE").empty()) << "killed before the CHDU took the refusal";

    auto program = startProgram("program2.out");
    ASSERT_TRUE(waitReady()) << programLog();
    ASSERT_TRUE(waitFor([&] { return !recordKeys("XE").empty(); }, 60s)) << programLog();
    for (const auto& [key, xml] : simulatorControl.records())
        if (key.rfind("XE:", 0) == 0) {
            EXPECT_NE(xml.find("RegisterLocationRequest"), std::string::npos) << xml;
        }
    EXPECT_EQ(serviceControl.requests().size(), 1u) << "nothing sent again";
    // The entry goes once the CHDU took its refusal, a moment after the record appears.
    EXPECT_TRUE(waitFor([&] { return outboxEntries(data) == 0u; }, 30s)) << readText(data / "errorLog.txt");

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}
