// A registered receipt is never lost, miscounted or numbered twice, whatever fails
// between the eKasa service and the CHDU and whenever the program dies: each scenario
// runs bills under a fault (the CHDU refusing the exchange, an answer that cannot be
// read, the printer gone, the program killed while the service or the CHDU holds the
// receipt) and checks, after each run, the sales rows (count and errCode), the CHDU's
// exchange records, the outbox and what the POS read.
//
// The kill test (many receipts, SIGKILL at random moments) runs only with
// ORVIK_KILL_TEST=1 (see the README); its figures go to the test's output.
#include "OutboxScenario.h"
#include "PosSession.h"
#include "SyscallFaults.h"

#include <algorithm>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>

using namespace std::chrono_literals;
using namespace e2e;

// The CHDU refuses the registered receipt's exchange and the operator gives up: the
// receipt is registered, so it is recorded (errCode 1, its UID), printed, and the POS
// reads its UID with "chduStored":false; the exchange waits in the outbox. The next
// receipt is refused before registration (-1281) while it waits; the next start
// stores it, and a receipt goes on with the next number.
TEST_F(WriteAhead, AnExchangeTheChduRefusesWaitsAndTheReceiptIsStillRecorded) {
    ASSERT_TRUE(simulatorControl.nak("XO", 1000));
    auto program = start("program.out", {"--ask", "no"});
    runBill("program.out", "first");
    const auto rows = salesRows();
    ASSERT_EQ(rows.size(), 1u) << log("program.out");
    EXPECT_EQ(rows[0].substr(rows[0].rfind('|')), "|1");
    EXPECT_EQ(uidOf(rows[0]).rfind("O-", 0), 0u) << rows[0];
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{});
    EXPECT_EQ(outboxEntries(), 1u);
    EXPECT_EQ(printed(), 1u);
    const std::string read = posRead();
    EXPECT_NE(read.find("\"errCode\":1,"), std::string::npos) << read;
    EXPECT_NE(read.find("\"uid\":\"" + uidOf(rows[0]) + "\""), std::string::npos) << read;
    EXPECT_NE(read.find("\"chduStored\":false"), std::string::npos) << read;
    EXPECT_NE(readText(data / "chduInfo.json").find("\"outboxWaiting\":1,"), std::string::npos)
        << readText(data / "chduInfo.json");

    // While it waits no receipt is numbered over it: refused before registration.
    runBill("program.out", "second");
    EXPECT_NE(log("program.out").find("ErrNo: -1281"), std::string::npos) << log("program.out");
    EXPECT_EQ(serviceControl.requests().size(), 1u);
    EXPECT_EQ(salesRows().size(), 1u);
    EXPECT_NE(posRead().find("\"errCode\":-1281,"), std::string::npos) << posRead();
    stop(program, "program.out");

    ASSERT_TRUE(simulatorControl.clearFaults());
    program = start("program2.out");
    EXPECT_EQ(outboxEntries(), 0u);
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{"XO"});
    EXPECT_EQ(salesRows().size(), 1u) << "recorded once";
    runBill("program2.out", "third");
    EXPECT_EQ(readText(data / "chduInfo.json").find("outbox"), std::string::npos) << readText(data / "chduInfo.json");
    EXPECT_EQ(exchangeRecords(), (std::vector<std::string>{"XO", "XO"}));
    EXPECT_EQ(salesRows().size(), 2u);
    EXPECT_EQ(registeredNumbers(), (std::map<std::string, size_t>{{"1", 1}, {"2", 1}}));
    EXPECT_EQ(posRead().find("chduStored"), std::string::npos) << posRead() << log("program2.out");
    stop(program, "program2.out");
}

// The same without a restart: the receipt after the refused one stores the waiting
// exchange first and is numbered after it (the CHDU's information read afresh), so
// the service, the CHDU and the sales hold two receipts with two numbers.
TEST_F(WriteAhead, AWaitingExchangeStoredBeforeTheNextReceiptGivesItTheNextNumber) {
    auto program = start("program.out", {"--ask", "no"});
    ASSERT_TRUE(simulatorControl.nak("XO", 1));
    runBill("program.out", "first");
    EXPECT_EQ(outboxEntries(), 1u) << log("program.out");
    runBill("program.out", "second");
    EXPECT_EQ(outboxEntries(), 0u) << log("program.out");
    EXPECT_EQ(registeredNumbers(), (std::map<std::string, size_t>{{"1", 1}, {"2", 1}}));
    EXPECT_EQ(exchangeRecords(), (std::vector<std::string>{"XO", "XO"}));
    const auto rows = salesRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].substr(0, rows[0].find('|')), rows[1].substr(0, rows[1].find('|')));
    EXPECT_EQ(printed(), 2u);
    stop(program, "program.out");
}

// The CHDU keeps refusing a waiting exchange: after its refusals it is set aside, the
// operator told how to go on, and every receipt is refused (-1281) without the first
// one's "chduStored":false. Once the CHDU takes frames again, the operator's command
// (client message 0xFF09, the tray's "Uložiť odložené záznamy do CHDU") stores it;
// the next receipt takes the next number, never the one the entry held.
TEST_F(WriteAhead, AnEntrySetAsideIsStoredByTheOperatorsCommandAndItsNumberIsNeverReused) {
    ASSERT_TRUE(simulatorControl.nak("XO", 1000));
    auto program = start("program.out", {"--ask", "no"});
    runBill("program.out", "first");
    EXPECT_EQ(outboxEntries(), 1u);
    for (int i = 0; i < 5; ++i) {
        runBill("program.out", "refused" + std::to_string(i));
        EXPECT_NE(posRead().find("\"errCode\":-1281,"), std::string::npos) << posRead();
        EXPECT_EQ(posRead().find("chduStored"), std::string::npos) << "the earlier receipt's, not this bill's";
    }
    EXPECT_NE(log("program.out").find("is set aside"), std::string::npos) << log("program.out");
    EXPECT_NE(log("program.out").find("0xFF09"), std::string::npos) << "the way out is told";
    EXPECT_EQ(outboxEntries(), 1u) << "set aside, still holding its number";
    EXPECT_EQ(outboxFiles(data, ".setaside"), 1u);
    runBill("program.out", "stillRefused");
    EXPECT_NE(posRead().find("\"errCode\":-1281,"), std::string::npos) << posRead();
    EXPECT_EQ(serviceControl.requests().size(), 1u);

    ASSERT_TRUE(simulatorControl.clearFaults());
    EXPECT_EQ(clientCommand(data, 0xFF09), std::optional<int32_t>(0)) << log("program.out");
    EXPECT_EQ(outboxEntries(), 0u);
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{"XO"});
    runBill("program.out", "next");
    EXPECT_EQ(registeredNumbers(), (std::map<std::string, size_t>{{"1", 1}, {"2", 1}}));
    EXPECT_EQ(salesRows().size(), 2u);
    EXPECT_EQ(exchangeRecords(), (std::vector<std::string>{"XO", "XO"}));
    stop(program, "program.out");
}

// An answer that cannot be read: the service may hold the receipt, so it goes on as
// the offline receipt it would have been (XN, printed as offline, recorded), never a
// failed bill whose number the next receipt would take.
TEST_F(WriteAhead, AnAnswerThatCannotBeReadGoesOnAsOffline) {
    ASSERT_TRUE(serviceControl.notXml());
    auto program = start("program.out");
    runBill("program.out", "first");
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{"XN"});
    EXPECT_EQ(salesRows().size(), 1u);
    EXPECT_EQ(printed(), 1u);
    EXPECT_EQ(outboxEntries(), 0u);
    EXPECT_NE(posRead().find("\"errCode\":1,"), std::string::npos) << posRead();
    EXPECT_NE(posRead().find("\"uid\":\"OFFLINE\""), std::string::npos) << posRead();
    // The next receipt takes the next number; the offline one is resent with its own.
    runBill("program.out", "second");
    stop(program, "program.out");
    const auto numbers = registeredNumbers();
    EXPECT_EQ(numbers.count("2"), 1u);
    EXPECT_GE(numbers.at("1"), 1u);
    EXPECT_EQ(salesRows().size(), 2u);
}

// The printer goes away while the exchange of a registered receipt is on its way to
// the CHDU: the store's retries end by time, the bill ends within 2 minutes with the
// exchange in the outbox, the sale recorded and the POS told its UID.
TEST_F(WriteAhead, APrinterGoneDuringTheStoreEndsTheBillInTimeWithTheExchangeKept) {
    auto program = start("program.out");
    ASSERT_TRUE(simulatorControl.hold("XO", 1, 30000));
    const size_t before = billsEnded("program.out");
    auto pos = sendBill("first", kSale);
    ASSERT_TRUE(waitFor([&] { return serviceControl.requests().size() == 1; }, 120s)) << log("program.out");
    std::this_thread::sleep_for(500ms);
    printer->signal(SIGKILL);
    const auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return billsEnded("program.out") > before; }, 180s)) << log("program.out");
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 2min);
    EXPECT_EQ(outboxEntries(), 1u);
    const auto rows = salesRows();
    ASSERT_EQ(rows.size(), 1u) << log("program.out");
    EXPECT_EQ(rows[0].substr(rows[0].rfind('|')), "|1");
    const std::string read = posRead();
    EXPECT_NE(read.find("\"errCode\":1,"), std::string::npos) << read;
    EXPECT_NE(read.find("\"uid\":\"" + uidOf(rows[0]) + "\""), std::string::npos) << read;
    EXPECT_NE(read.find("\"chduStored\":false"), std::string::npos) << read;
    stop(program, "program.out");
}

// Killed while the CHDU holds back the exchange of a registered receipt: the next
// start stores the exchange before anything else, records the sale the program never
// wrote (errCode 1, its UID) and tells the operator it was not printed; the next
// receipt gets the next number.
TEST_F(WriteAhead, KilledBetweenRegistrationAndStoreTheStartSettlesIt) {
    auto program = start("program.out");
    ASSERT_TRUE(simulatorControl.hold("XO", 1, 5000));
    auto pos = sendBill("first", kSale);
    ASSERT_TRUE(waitFor([&] { return serviceControl.requests().size() == 1; }, 120s)) << log("program.out");
    std::this_thread::sleep_for(1000ms);
    program->signal(SIGKILL);
    program->waitExit(30s);
    program.reset();
    EXPECT_EQ(outboxEntries(), 1u) << "written ahead";
    std::this_thread::sleep_for(5s);  // the held frame lets go

    program = start("program2.out");
    EXPECT_EQ(outboxEntries(), 0u);
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{"XO"});
    const auto rows = salesRows();
    ASSERT_EQ(rows.size(), 1u) << log("program2.out");
    EXPECT_EQ(rows[0].substr(rows[0].rfind('|')), "|1");
    EXPECT_EQ(uidOf(rows[0]).rfind("O-", 0), 0u) << rows[0];
    EXPECT_NE(log("program2.out").find("it was not printed"), std::string::npos) << log("program2.out");
    runBill("program2.out", "second");
    EXPECT_EQ(registeredNumbers(), (std::map<std::string, size_t>{{"1", 1}, {"2", 1}}));
    EXPECT_EQ(salesRows().size(), 2u);
    EXPECT_EQ(exchangeRecords(), (std::vector<std::string>{"XO", "XO"}));
    stop(program, "program2.out");
}

// Killed after the CHDU took a registered receipt and before its sale was recorded
// (on entering the sale's first write, after the numbering's mark): the next start settles the entry before it
// writes anything a POS reads, records the sale from the exchange the CHDU holds and
// tells the receipt as it is. A POS that clears info.json before each bill reads the
// receipt with the service's id and "printed":false; one that kept it reads the result
// it had, untouched; ESC ! I tells what info.json holds.
TEST_F(WriteAhead, KilledBetweenTheChduStoreAndTheSaleTheStartTellsTheReceiptAsItIs) {
    if (const auto missing = syscallFaultsMissing(); !missing.empty()) GTEST_SKIP() << missing;
    auto program = start("program.out");
    runBill("program.out", "warm");
    // A receipt's numbering marks the CHDU's last record in the sales database (one
    // transaction, synced) before its request goes out: the kill falls on the first
    // write after that mark, the sale's. Its writes are counted on a receipt of their own.
    int markWrites = 0;
    {
        SyscallFaults count(program->pid(), {data / "Sales" / "sales.db-wal", data / "Sales" / "sales.db"}, {},
                            dir / "count.out", "pwrite64,fsync,fdatasync");
        ASSERT_TRUE(count.attached()) << readText(dir / "count.out");
        runBill("program.out", "counted");
        count.detach();
        for (const std::string& call : count.calls()) {
            if (call.find("sync(") != std::string::npos) break;
            if (call.find("pwrite64(") != std::string::npos) ++markWrites;
        }
    }
    ASSERT_GT(markWrites, 0) << "the mark is written before the request";
    int run = 0;
    for (const bool cleared : {false, true}) {
        SCOPED_TRACE(cleared ? "info.json cleared before the bill" : "info.json kept from the bill before");
        const std::string before = posRead();
        ASSERT_NE(before.find("\"errCode\":1,"), std::string::npos) << before;
        if (cleared) std::filesystem::remove(data / "info.json");
        const size_t rows = salesRows().size();
        const std::string out = "kill" + std::to_string(++run) + ".out";
        {
            SyscallFaults kill(program->pid(), {data / "Sales" / "sales.db-wal", data / "Sales" / "sales.db"},
                               {"pwrite64:signal=SIGKILL:when=" + std::to_string(markWrites + 1)}, dir / out,
                               "pwrite64");
            ASSERT_TRUE(kill.attached()) << readText(dir / out);
            auto pos = sendBill("killed" + std::to_string(run), kSale);
            ASSERT_TRUE(program->waitExit(240s).has_value()) << log("program.out");
            pos->waitExit(30s);
        }
        program.reset();
        ASSERT_EQ(salesRows().size(), rows) << "killed before the sale";
        const auto requests = serviceControl.requests();
        ASSERT_FALSE(requests.empty());
        const std::string id = requests.back().answerId;
        ASSERT_EQ(id.rfind("O-", 0), 0u) << id;
        EXPECT_EQ(outboxEntries(), 1u) << "its entry";

        const std::string restarted = "restart" + std::to_string(run) + ".out";
        program = start(restarted);
        EXPECT_EQ(outboxEntries(), 0u);
        const auto settled = salesRows();
        ASSERT_EQ(settled.size(), rows + 1) << log(restarted);
        EXPECT_EQ(uidOf(settled.back()), id);
        EXPECT_EQ(settled.back().substr(settled.back().rfind('|')), "|1");
        EXPECT_NE(log(restarted).find("it was not printed"), std::string::npos) << log(restarted);
        const std::string read = posRead();
        if (cleared) {
            EXPECT_NE(read.find("\"errCode\":1,"), std::string::npos) << read;
            EXPECT_NE(read.find("\"uid\":\"" + id + "\""), std::string::npos) << read << log(restarted);
            EXPECT_NE(read.find("\"printed\":false"), std::string::npos) << read;
            EXPECT_NE(read.find("\"billAmount\":\"6.20\""), std::string::npos) << read;
        } else {
            EXPECT_EQ(read, before) << "a result the POS has is not replaced";
        }
        PosSession pos(posPort);
        ASSERT_TRUE(pos.connected());
        ASSERT_TRUE(pos.send("\x1B!I\x1B" "e"));
        EXPECT_EQ(framedData(pos.framedAnswer(120s), "ESC ! I"), read) << log(restarted);
    }
    stop(program, "restart2.out");
}

// Killed while the service holds the request: the answer is unknown, so the next start
// stores the entry as the offline record it would have been (XN, its sale recorded as
// offline) and the offline sending resends the same signed receipt (its PKP kept): the
// service's answer decides; its number is never given to another receipt.
TEST_F(WriteAhead, KilledWhileTheServiceHoldsTheRequestItIsSettledAsOffline) {
    auto program = start("program.out");
    ASSERT_TRUE(serviceControl.slow(60000));
    auto pos = sendBill("first", kSale);
    ASSERT_TRUE(waitFor([&] { return serviceControl.requests().size() == 1; }, 120s)) << log("program.out");
    program->signal(SIGKILL);
    program->waitExit(30s);
    program.reset();
    EXPECT_TRUE(serviceControl.release());
    EXPECT_EQ(outboxEntries(), 1u);

    program = start("program2.out");
    EXPECT_EQ(outboxEntries(), 0u);
    // Stored offline, then sent again at the start: the record closed by XW.
    ASSERT_TRUE(waitFor([&] { return serviceControl.requests().size() >= 2; }, 120s)) << log("program2.out");
    const auto requests = serviceControl.requests();
    EXPECT_EQ(requests[1].receiptNumber, requests[0].receiptNumber);
    EXPECT_EQ(requests[1].createDate, requests[0].createDate) << "the same signed receipt";
    EXPECT_NE(requests[1].sendingCount, requests[0].sendingCount);
    ASSERT_TRUE(waitFor([&] { return exchangeRecords() == std::vector<std::string>{"XN", "XW"}; }, 60s))
        << ::testing::PrintToString(exchangeRecords());
    const auto rows = salesRows();
    ASSERT_EQ(rows.size(), 1u) << log("program2.out");
    EXPECT_EQ(rows[0].substr(rows[0].rfind('|')), "|1");
    runBill("program2.out", "second");
    const auto numbers = registeredNumbers();
    EXPECT_EQ(numbers.at("2"), 1u) << "the next number, never the held one";
    EXPECT_EQ(salesRows().size(), 2u);
    stop(program, "program2.out");
}

// The kill test: receipts under SIGKILL at random moments (every eighth one while the
// CHDU holds back the exchange of the registered receipt), the service switching
// between up, down and 5xx; then restarts until every outbox entry and offline
// record is settled. Every receipt the service registered must be in the CHDU and in
// the sales database once, and no number registered for two receipts. A kill counts
// as one between the registration and the CHDU store only when, at the kill, the
// service had verified the receipt, the CHDU held no new exchange and the outbox held
// the receipt's entry.
//
// With `lastingRefusalFrom` >= 0 the CHDU refuses every exchange from that receipt on
// (the refusal lasts to the end): the refused receipt's exchange waits, is set aside
// after its refusals, and every later receipt is refused before registration; the
// exchanges the CHDU lacks are exactly those the outbox keeps.
void WriteAhead::killRun(int receipts, int lastingRefusalFrom) {
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    int run = 0, kills = 0, windowKills = 0, windowKillsSeen = 0, randomKills = 0, down = 0, faults5xx = 0;
    int printKills = 0, printKillsTold = 0, resendKills = 0, resendKillsSeen = 0;
    std::string out = "run0.out";
    auto program = start(out);
    auto restart = [&] {
        out = "run" + std::to_string(++run) + ".out";
        program = start(out);
    };
    auto kill = [&] {
        program->signal(SIGKILL);
        program->waitExit(30s);
        program.reset();
        ++kills;
    };
    auto storedExchanges = [&] {
        size_t n = 0;
        for (const auto& [key, data] : simulatorControl.records())
            if (key.size() == 21 && key[0] == 'X') ++n;
        return n;
    };
    for (int i = 0; i < receipts; ++i) {
        const bool refusing = lastingRefusalFrom >= 0 && i >= lastingRefusalFrom;
        if (lastingRefusalFrom >= 0 && i == lastingRefusalFrom) {
            ASSERT_TRUE(simulatorControl.nak("XO", 1000000));
        }
        const int mode = static_cast<int>(rng() % 10);
        const bool window = i % 8 == 7 && !refusing;
        ASSERT_TRUE(serviceControl.clear());
        ASSERT_TRUE(mode == 7 && !window ? serviceControl.down() : serviceControl.up());
        if (mode == 7 && !window) ++down;
        if (mode >= 8 && !window) {
            ASSERT_TRUE(serviceControl.status5xx(503));
            ++faults5xx;
        }
        const std::string name = "bill" + std::to_string(i);
        const bool printWindow = i % 8 == 5 && !refusing;
        const bool resendWindow = i % 8 == 3 && !refusing;
        if (printWindow) {
            // Killed during the receipt's print (the CHDU holds it back): the next start
            // tells the operator to print a copy.
            ASSERT_TRUE(simulatorControl.hold("BT", 100, 3000));
            const size_t rowsBefore = salesRows().size();
            auto pos = sendBill(name, kSale);
            if (waitFor([&] { return salesRows().size() > rowsBefore; }, 120s)) {
                std::this_thread::sleep_for(300ms);
                kill();
                ++printKills;
                ASSERT_TRUE(simulatorControl.clearFaults());
                std::this_thread::sleep_for(3s);  // the held frame lets go
                restart();
                printKillsTold += log(out).find("print a copy for the customer") != std::string::npos;
            } else {
                ASSERT_TRUE(simulatorControl.clearFaults());
                pos->waitExit(120s);
            }
        } else if (resendWindow) {
            // Kept offline, then resent: killed between the XW's request frame and its
            // answer frame. The next start completes the XW and the sale's identifier.
            ASSERT_TRUE(serviceControl.down());
            runBill(out, name);
            ASSERT_TRUE(serviceControl.up());
            auto closed = [&] {
                size_t n = 0;
                for (const auto& [key, bytes] : simulatorControl.records()) n += key.rfind("XW:", 0) == 0;
                return n;
            };
            const size_t before = closed();
            ASSERT_TRUE(simulatorControl.hold("XW", 1, 4000, 1));
            ASSERT_TRUE(simulatorControl.requestResend());
            const bool reached = waitFor([&] { return closed() > before; }, 60s);
            std::this_thread::sleep_for(300ms);
            kill();
            ++resendKills;
            resendKillsSeen += reached;
            ASSERT_TRUE(simulatorControl.clearFaults());
            std::this_thread::sleep_for(4s);  // the held frame lets go
            restart();
        } else if (window) {
            ASSERT_TRUE(simulatorControl.hold("XO", 1, 4000));
            const size_t before = serviceControl.requests().size();
            const size_t stored = storedExchanges();
            auto pos = sendBill(name, kSale);
            if (!waitFor([&] { return serviceControl.requests().size() > before; }, 120s)) {
                ADD_FAILURE() << "no registration: " << log(out);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 1200));
            kill();
            ++windowKills;
            const auto requests = serviceControl.requests();
            if (!requests.empty() && requests.back().verdict == "verified" && storedExchanges() == stored &&
                outboxEntries() > 0)
                ++windowKillsSeen;
            std::this_thread::sleep_for(4s);  // the held frame lets go
            restart();
        } else if (rng() % 10 == 0) {
            auto pos = sendBill(name, kSale);
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 3000));
            kill();
            ++randomKills;
            restart();
        } else {
            runBill(out, name);
        }
    }
    // Settle: the service up, restarts until nothing waits (but what is set aside).
    ASSERT_TRUE(serviceControl.up());
    auto listedOffline = [&] {
        size_t n = 0;
        std::set<std::string> closed;
        const auto records = simulatorControl.records();
        for (const auto& [key, data] : records)
            if (key.rfind("XW:", 0) == 0 || key.rfind("XR:", 0) == 0) closed.insert(key.substr(3));
        for (const auto& [key, data] : records)
            if (key.rfind("XN:", 0) == 0 && !closed.count(key.substr(3))) ++n;
        return n;
    };
    auto waiting = [&] { return lastingRefusalFrom >= 0 ? size_t{0} : outboxEntries(); };
    for (int i = 0; i < 6 && (waiting() > 0 || listedOffline() > 0); ++i) {
        stop(program, out);
        restart();
        waitFor([&] { return listedOffline() == 0; }, 60s);
    }
    stop(program, out);

    // The service's view: one receipt per number.
    std::map<std::string, std::set<std::string>> createdByNumber;
    std::set<std::string> registered;  // numbers the service verified
    size_t sendings = 0;
    for (const auto& r : serviceControl.requests()) {
        if (r.kind != "receipt") continue;
        ++sendings;
        createdByNumber[r.receiptNumber].insert(r.createDate);
        if (r.verdict == "verified") registered.insert(r.receiptNumber);
    }
    size_t twice = 0;
    for (const auto& [number, dates] : createdByNumber)
        if (dates.size() != 1) {
            ++twice;
            ADD_FAILURE() << "receipt number " << number << " registered for " << dates.size() << " receipts";
        }
    // The outbox: the numbers its entries (waiting or set aside) hold.
    std::set<uint32_t> kept;
    {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(data / "ekasaOutbox", ec), end; !ec && it != end; it.increment(ec)) {
            const auto ext = it->path().extension();
            if (ext != ".exchange" && ext != ".setaside") continue;
            const std::string text = readText(it->path());
            const auto at = text.find("\nnumber ");
            if (at != std::string::npos) kept.insert(static_cast<uint32_t>(std::stoul(text.substr(at + 8))));
        }
    }
    // The CHDU: each registered number stored (XO, or XN closed by XW).
    std::map<uint32_t, std::set<std::string>> chdu;
    for (const auto& [key, data] : simulatorControl.records())
        if (key.size() == 21 && key[0] == 'X') chdu[static_cast<uint32_t>(std::stoul(key.substr(15)))].insert(key.substr(0, 2));
    // The sales database: each registered number once.
    std::map<uint32_t, size_t> rows;
    for (const auto& row : salesRows()) rows[static_cast<uint32_t>(std::stoul(row.substr(6, 5)))]++;
    size_t missingInChdu = 0, notOnce = 0, keptInOutbox = 0;
    for (const auto& number : registered) {
        const auto n = static_cast<uint32_t>(std::stoul(number));
        const auto& kinds = chdu[n];
        if (!kinds.count("XO") && !kinds.count("XW") && !kinds.count("Xw")) {
            if (kept.count(n)) {
                ++keptInOutbox;
            } else {
                ++missingInChdu;
                ADD_FAILURE() << "registered receipt " << number << " is neither in the CHDU nor in the outbox";
            }
        }
        if (rows[n] != 1) {
            ++notOnce;
            ADD_FAILURE() << "registered receipt " << number << " has " << rows[n] << " sales rows";
        }
    }
    size_t rowsTotal = 0;
    for (const auto& [n, c] : rows) rowsTotal += c;
    EXPECT_EQ(rowsTotal, registered.size()) << "the daily summary counts every registered receipt, nothing more";
    // A receipt closed by its resend (XW) has the service's identifier in its sale.
    size_t withoutId = 0;
    for (const auto& [n, kinds] : chdu) {
        if (!kinds.count("XW")) continue;
        for (const auto& row : salesRows())
            if (static_cast<uint32_t>(std::stoul(row.substr(6, 5))) == n && row.find("||") != std::string::npos) {
                ++withoutId;
                ADD_FAILURE() << "receipt " << n << " was resent and stored as XW, but its sale has no identifier: "
                              << row;
            }
    }
    EXPECT_EQ(printKillsTold, printKills) << "every receipt a kill kept from its print is told at the next start";
    if (lastingRefusalFrom >= 0) {
        EXPECT_GE(keptInOutbox, 1u) << "the refused exchange is kept";
        EXPECT_EQ(kept.size(), keptInOutbox) << "the outbox keeps only registered receipts the CHDU lacks";
    } else {
        EXPECT_EQ(outboxEntries(), 0u);
    }
    EXPECT_EQ(listedOffline(), 0u);
    if (receipts >= 200 && lastingRefusalFrom < 0) {
        EXPECT_GE(windowKillsSeen, 20);
    }
    std::cout << "kill test" << (lastingRefusalFrom >= 0 ? " (lasting CHDU refusal from bill " + std::to_string(lastingRefusalFrom) + ")" : std::string())
              << ": seed " << seed << ", " << receipts << " bills, " << kills << " kills (" << windowKills
              << " between registration and CHDU store, " << windowKillsSeen << " of them seen there, " << randomKills
              << " at random, " << printKills << " during a print (" << printKillsTold << " told), " << resendKills
              << " between a resend's CHDU frames (" << resendKillsSeen << " seen there)), " << run << " restarts, service down for " << down << " bills and 5xx for " << faults5xx
              << ", " << sendings << " sendings of " << registered.size() << " registered receipts, " << rowsTotal
              << " sales rows, " << keptInOutbox << " kept in the outbox (" << outboxEntries() << " entries); "
              << twice << " numbers registered twice, " << missingInChdu << " missing in the CHDU and the outbox, "
              << notOnce << " not recorded once, " << withoutId << " resent without their identifier\n";
}

int killReceipts() {
    return std::getenv("ORVIK_KILL_RECEIPTS") ? std::atoi(std::getenv("ORVIK_KILL_RECEIPTS")) : 200;
}

TEST_F(WriteAhead, KillTest) {
    if (!std::getenv("ORVIK_KILL_TEST")) GTEST_SKIP() << "ORVIK_KILL_TEST=1 runs it";
    killRun(killReceipts(), -1);
}

// The same with a CHDU that starts refusing halfway and keeps refusing.
TEST_F(WriteAhead, KillTestWithALastingChduRefusal) {
    if (!std::getenv("ORVIK_KILL_TEST")) GTEST_SKIP() << "ORVIK_KILL_TEST=1 runs it";
    const int receipts = killReceipts();
    killRun(receipts, receipts / 2);
}
