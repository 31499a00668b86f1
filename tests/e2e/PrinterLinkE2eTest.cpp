// The printer link's faults on the real processes: the printer gone and back, the
// printer's own request where the program awaits an answer, a CHDU that stays silent,
// and a stop while the printer is gone. Each bill's time is measured on the real
// clock, and afterwards every party is checked: the service's registrations, the CHDU's
// exchange records, the outbox, the sales rows and what the POS read.
#include "OutboxScenario.h"

#include <iostream>
#include <set>

using namespace std::chrono_literals;
using namespace e2e;

namespace {

class PrinterLinkFaults : public WriteAhead {
protected:
    PrinterLinkFaults() { printerKeepsItsState = true; }

    // Sets a line of config.ini's printer section ("tcpConTime", "tcpReadTime").
    void setPrinterValue(const std::string& name, int value) {
        std::string config = readText(data / "config.ini");
        const auto at = config.find(name + "=");
        ASSERT_NE(at, std::string::npos) << config;
        config.replace(at, config.find('\n', at) - at, name + "=" + std::to_string(value));
        std::ofstream(data / "config.ini", std::ios::binary | std::ios::trunc) << config;
    }
    // Sends a sale and waits until the program ended it: how long it took.
    std::chrono::milliseconds timedBill(const std::string& name, std::chrono::seconds within = 240s) {
        const auto began = std::chrono::steady_clock::now();
        runBill("program.out", name, within);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    }
    std::string errCodeRead() {
        const std::string read = posRead();
        const auto at = read.find("\"errCode\":");
        return at == std::string::npos ? std::string() : read.substr(at + 10, read.find(',', at) - at - 10);
    }
    std::vector<std::string> saleNumbers() {
        std::vector<std::string> out;
        for (const auto& row : salesRows()) out.push_back(row.substr(0, row.find('|')));
        return out;
    }
    std::string lastRowErrCode() {
        const auto rows = salesRows();
        return rows.empty() ? std::string() : rows.back().substr(rows.back().rfind('|') + 1);
    }
};

}  // namespace

// The printer stops: a sale fails within the connect time (2 s) and a margin, not per
// frame; the program tries the printer again every 30 s, so once the printer is back it
// is connected without a sale, and the next sale goes at once.
TEST_F(PrinterLinkFaults, AGonePrinterFailsABillWithinItsConnectTimeAndTheRetryTakesItBack) {
    auto program = start("program.out");
    killPrinter();
    const auto failed = timedBill("gone");
    EXPECT_LT(failed, 8s) << log("program.out");
    EXPECT_EQ(errCodeRead(), "-510") << posRead();
    EXPECT_TRUE(registeredNumbers().empty()) << "nothing registered";
    EXPECT_TRUE(salesRows().empty());
    EXPECT_EQ(outboxEntries(), 0u);

    ASSERT_NO_FATAL_FAILURE(startPrinterAgain("devsim2.out"));
    const size_t connectedBefore = occurrences(log("program.out"), "Printer connected. Ready");
    EXPECT_TRUE(waitFor([&] { return occurrences(log("program.out"), "Printer connected. Ready") > connectedBefore; },
                        90s))
        << "the 30 s retry reconnects it: " << log("program.out");
    const auto next = timedBill("back");
    EXPECT_LT(next, 10s) << log("program.out");
    EXPECT_EQ(errCodeRead(), "1") << posRead();
    EXPECT_EQ(registeredNumbers(), (std::map<std::string, size_t>{{"1", 1}}));
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{"XO"});
    ASSERT_EQ(salesRows().size(), 1u);
    EXPECT_EQ(lastRowErrCode(), "1");
    EXPECT_EQ(outboxEntries(), 0u);
    stop(program, "program.out");
}

// While the program runs, another account leaves a -journal beside the sales database.
// The printer's reconnection is not what fails: the printer is connected again, and the
// database is kept closed as a database error (-1019) when the next sale needs it; the
// sale waits in the pending file.
TEST_F(PrinterLinkFaults, AForeignJournalAppearingWhileItRunsKeepsTheDatabaseClosedNotThePrinter) {
    if (::geteuid() != 0) GTEST_SKIP() << "another account's file needs root";
    auto program = start("program.out");
    killPrinter();
    EXPECT_LT(timedBill("gone"), 8s) << log("program.out");
    ASSERT_TRUE(waitFor(
        [&] { return log("program.out").find("Not ready: the printer was not connected") != std::string::npos; }, 90s))
        << log("program.out");
    const std::filesystem::path journal = data / "Sales" / "sales.db-journal";
    std::ofstream(journal).close();
    ASSERT_EQ(::chown(journal.c_str(), 65534, 65534), 0);

    const size_t connectedBefore = occurrences(log("program.out"), "Printer connected. Ready");
    ASSERT_NO_FATAL_FAILURE(startPrinterAgain("devsim2.out"));
    EXPECT_TRUE(waitFor([&] { return occurrences(log("program.out"), "Printer connected. Ready") > connectedBefore; },
                        90s))
        << log("program.out");
    EXPECT_LT(timedBill("after"), 60s) << log("program.out");
    EXPECT_EQ(errCodeRead(), "1") << posRead();
    EXPECT_GT(readText(data / "pendingSales.dat").size(), 0u) << log("program.out");
    const std::string text = log("program.out");
    EXPECT_NE(text.find("ErrNo: -1019\tThe sales database is not opened: " + journal.string() +
                        " belongs to another user (uid 65534)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("the printer was not connected (The sales database"), std::string::npos) << text;
    stop(program, "program.out");
}

// The printer stays away past the 30 s retry, whose attempt fails: the program then holds
// no printer. Once the printer is back the POS sells as a till does, each sale after the
// last one's result: the first gets -1007 at once (no printer attached), the next one
// waits and starts a connection attempt within its wait, and the first sale after that
// attempt is registered, long before the retry's next interval would connect it.
TEST_F(PrinterLinkFaults, ThePrinterBackAfterAFailedRetryIsTakenByTheNextSalesWithoutTheInterval) {
    auto program = start("program.out");
    killPrinter();
    EXPECT_LT(timedBill("gone"), 8s) << log("program.out");
    EXPECT_EQ(errCodeRead(), "-510") << posRead();
    ASSERT_TRUE(waitFor(
        [&] { return log("program.out").find("Not ready: the printer was not connected") != std::string::npos; }, 90s))
        << "the retry's attempt fails while the printer is gone: " << log("program.out");

    ASSERT_NO_FATAL_FAILURE(startPrinterAgain("devsim2.out"));
    const auto back = std::chrono::steady_clock::now();
    const size_t logBefore = log("program.out").size();
    std::vector<std::string> answers;
    std::vector<std::chrono::milliseconds> waited;
    // A POS that sells again after each result (pos_client ends on its bill's info.json).
    for (int sale = 0; salesRows().empty(); ++sale) {
        ASSERT_LT(sale, 20) << log("program.out");
        const std::string name = "again" + std::to_string(sale);
        std::ofstream(dir / (name + ".txt"), std::ios::binary) << kSale;
        const auto sent = std::chrono::steady_clock::now();
        Process pos({kBin + "pos_client", "--port", std::to_string(posPort), "--wait", "180", "--data", data.string(),
                     (dir / (name + ".txt")).string()},
                    dir / (name + ".out"));
        pos.waitExit(240s);
        waited.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent));
        answers.push_back(errCodeRead());
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back);
    std::string told;
    for (const auto& a : answers) told += a + " ";
    std::cout << "[ measured ] the printer's return to the first registered sale: " << took.count() << " ms; the sales' "
              << "results: " << told << "\n";
    // The connection came from a waiting sale, not from the retry's next interval (due
    // about 30 s after the failed attempt, plus its own secure store opening).
    const std::string since = log("program.out").substr(logBefore);
    EXPECT_NE(since.find("A bill waits for the printer: connecting it"), std::string::npos) << since;
    EXPECT_EQ(occurrences(since, "Printer connected. Ready"), 1u) << since;
    EXPECT_EQ(occurrences(log("program.out"), "Not ready: the printer was not connected"), 1u) << since;
    EXPECT_LT(took, 240s) << told << since;
    EXPECT_EQ(answers.front(), "-1007") << "no printer attached: refused at once";
    // A refusal comes when the bill's wait ends, also while the attempt it started
    // replaces the printer (the margin is the pos client's start and a loaded machine).
    for (size_t i = 1; i + 1 < answers.size(); ++i) {
        EXPECT_EQ(answers[i], "-510") << told << since;
        EXPECT_LT(waited[i], 12s) << "sale " << i << ": " << told << since;
    }
    EXPECT_EQ(answers.back(), "1") << told << since;
    EXPECT_EQ(registeredNumbers(), (std::map<std::string, size_t>{{"1", 1}}));
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{"XO"});
    ASSERT_EQ(salesRows().size(), 1u);
    EXPECT_EQ(lastRowErrCode(), "1");
    EXPECT_EQ(outboxEntries(), 0u);
    stop(program, "program.out");
}

// The printer's request to send the offline receipts comes around a drop of the link:
// sent while the program was not connected (it arrives as the link comes up) and again
// in front of the answer to the bill's first frame. Neither stands in for an answer:
// the bill is taken.
TEST_F(PrinterLinkFaults, PushedRequestsAroundALinkDropLeaveTheNextBillTaken) {
    auto program = start("program.out");
    killPrinter();
    ASSERT_NO_FATAL_FAILURE(startPrinterAgain("devsim2.out"));
    ASSERT_TRUE(simulatorControl.requestResend());
    ASSERT_TRUE(simulatorControl.requestBefore("IA", 1));
    runBill("program.out", "after");
    EXPECT_EQ(errCodeRead(), "1") << posRead() << log("program.out");
    EXPECT_EQ(registeredNumbers(), (std::map<std::string, size_t>{{"1", 1}}));
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{"XO"});
    ASSERT_EQ(salesRows().size(), 1u);
    EXPECT_EQ(lastRowErrCode(), "1");
    EXPECT_EQ(printed(), 1u);
    EXPECT_EQ(outboxEntries(), 0u);
    // A second bill on the same link goes as well.
    runBill("program.out", "next");
    EXPECT_EQ(errCodeRead(), "1") << posRead();
    EXPECT_EQ(registeredNumbers(), (std::map<std::string, size_t>{{"1", 1}, {"2", 1}}));
    stop(program, "program.out");
}

// With an exchange waiting and the CHDU silent for 20 s on its X frames, each receipt
// attempt ends within the link's read time (5 s) and a margin, and is refused before
// registration; the exchange is never set aside. Once the CHDU answers again the next
// receipt stores it and takes the next number.
TEST_F(PrinterLinkFaults, ASilentChduCostsAReceiptAttemptOneReadTime) {
    ASSERT_NO_FATAL_FAILURE(setPrinterValue("tcpReadTime", 5000));
    auto program = start("program.out", {"--ask", "no"});
    ASSERT_TRUE(simulatorControl.nak("XO", 1000, "ET"));
    runBill("program.out", "first");
    ASSERT_EQ(outboxEntries(), 1u) << log("program.out");
    ASSERT_TRUE(simulatorControl.clearFaults());
    ASSERT_TRUE(simulatorControl.hold("XO", 1000, 20000));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto took = timedBill("silent" + std::to_string(i));
        EXPECT_LT(took, 20s) << log("program.out");
        const std::string code = errCodeRead();
        EXPECT_TRUE(code == "-1281" || code == "-510") << posRead();
    }
    EXPECT_EQ(registeredNumbers(), (std::map<std::string, size_t>{{"1", 1}})) << "refused before registration";
    EXPECT_EQ(outboxFiles(data, ".setaside"), 0u) << log("program.out");
    EXPECT_EQ(outboxFiles(data, ".tries"), 0u) << "silence counts no refusal";

    ASSERT_TRUE(simulatorControl.clearFaults());
    std::this_thread::sleep_for(21s);  // the last held frame is over
    // A bill refused as not ready (-510) waits for the 30 s retry to take the printer back.
    for (int i = 0; i < 3 && salesRows().size() < 2; ++i) {
        runBill("program.out", "again" + std::to_string(i));
        waitFor([&] { return salesRows().size() >= 2; }, 40s);
    }
    EXPECT_EQ(lastRowErrCode(), "1") << log("program.out");
    EXPECT_TRUE(waitFor([&] { return outboxEntries() == 0; }, 60s)) << log("program.out");
    EXPECT_EQ(registeredNumbers(), (std::map<std::string, size_t>{{"1", 1}, {"2", 1}}));
    EXPECT_EQ(exchangeRecords(), (std::vector<std::string>{"XO", "XO"}));
    const auto numbers = saleNumbers();
    EXPECT_EQ(numbers.size(), 2u);
    EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), numbers.size());
    stop(program, "program.out");
}

// The printer is gone and a bill waits for its link (a long connect time) when the
// program is told to stop: the wait ends at once and the program stops within seconds,
// with the bill's failure written for the POS.
TEST_F(PrinterLinkFaults, AStopWithThePrinterGoneTakesSeconds) {
    ASSERT_NO_FATAL_FAILURE(setPrinterValue("tcpConTime", 30000));
    auto program = start("program.out");
    killPrinter();
    auto pos = sendBill("waiting", kSale);
    std::this_thread::sleep_for(3s);  // the bill waits for the printer's link
    const auto began = std::chrono::steady_clock::now();
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(120s), std::optional<int>(0)) << log("program.out");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 8s) << log("program.out");
    program.reset();
    EXPECT_EQ(errCodeRead(), "-510") << posRead();
    EXPECT_TRUE(registeredNumbers().empty());
    EXPECT_TRUE(salesRows().empty());
    pos->waitExit(30s);
}

// The printer stops answering while idle, its secure store's session open (a sale
// made): the stop's close of that session waits for the store's answer once, within
// the link's read time the stop shortens, so the program stops as quickly as with the
// printer gone.
TEST_F(PrinterLinkFaults, AStopWithThePrinterFrozenTakesSeconds) {
    auto program = start("program.out");
    runBill("program.out", "sale");
    ASSERT_EQ(errCodeRead(), "1") << posRead() << log("program.out");
    ASSERT_TRUE(simulatorControl.freeze());
    const auto began = std::chrono::steady_clock::now();
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(120s), std::optional<int>(0)) << log("program.out");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 8s) << log("program.out");
    program.reset();
    EXPECT_EQ(salesRows().size(), 1u);
}
