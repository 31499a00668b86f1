// Bills that reach a channel while the program is still starting (its start-up device
// read held in the simulator): each gets its result like any other bill, taken once
// the start is done or refused when the start ends without a working printer, and
// none is taken twice.
#include "OutboxScenario.h"
#include "PosSession.h"

using namespace std::chrono_literals;
using namespace e2e;

namespace {

const std::string kFirstSale = "\x1B" "b^t\r\n"
                               "^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n"
                               "\x1B" "k 1.20\r\n"
                               "\x1B" "P1 1.20\r\n"
                               "\x1B" "e";

class BillsBeforeReady : public WriteAhead {
protected:
    static constexpr const char* kReadyLine = "Ready: bills are taken";

    std::string member(const std::string& json, const std::string& name) {
        const std::string key = "\"" + name + "\":";
        const auto at = json.find(key);
        if (at == std::string::npos) return {};
        const auto from = at + key.size();
        return json.substr(from, json.find_first_of(",}", from) - from);
    }
    size_t receiptRequests() {
        size_t n = 0;
        for (const auto& r : serviceControl.requests()) n += r.kind == "receipt";
        return n;
    }
    // The program started with its start-up device read held in the simulator (the
    // CHDU's information record answered only after `hold`), so bills come before it
    // is ready.
    std::unique_ptr<Process> startHeld(std::chrono::milliseconds hold) {
        EXPECT_TRUE(simulatorControl.hold("IA", 1, static_cast<int>(hold.count())));
        auto program = startProgramWithOptions("program.out", {"--ask", "no"});
        EXPECT_TRUE(program->started());
        return program;
    }
    bool resultShows(const std::string& name, const std::string& value, std::chrono::seconds within) {
        return waitFor([&] { return member(posRead(), name) == value; }, within);
    }
};

// The same, with a simulator that can be stopped and started again as the same device.
class BillsBeforeReadyPrinterBack : public BillsBeforeReady {
protected:
    BillsBeforeReadyPrinterBack() { printerKeepsItsState = true; }
};

}  // namespace

// A sale sent on TCP before "Ready" is taken once the start is done; a second sale on
// the same connection after "Ready" is taken as well: each ends with its own result,
// and the greeting came as ever.
TEST_F(BillsBeforeReady, ATcpSaleBeforeReadyAndOneAfterItEachGetTheirResult) {
    auto program = startHeld(8000ms);
    ASSERT_EQ(greeting(posPort, 60s), "QK7300 1") << log("program.out");
    PosSession pos(posPort);
    ASSERT_TRUE(pos.connected());
    ASSERT_EQ(log("program.out").find(kReadyLine), std::string::npos) << "the start was not held";
    ASSERT_TRUE(pos.send(kFirstSale));

    ASSERT_TRUE(waitProgramReady(dir / "program.out")) << log("program.out");
    ASSERT_TRUE(resultShows("billAmount", "\"1.20\"", 120s)) << posRead() << log("program.out");
    EXPECT_EQ(member(posRead(), "errCode"), "1") << posRead();
    EXPECT_EQ(member(posRead(), "billMonthNumber"), "1") << posRead();

    ASSERT_TRUE(pos.send(kSale));
    ASSERT_TRUE(resultShows("billAmount", "\"6.20\"", 120s)) << posRead() << log("program.out");
    EXPECT_EQ(member(posRead(), "errCode"), "1") << posRead();
    EXPECT_EQ(member(posRead(), "billMonthNumber"), "2") << posRead();
    EXPECT_EQ(receiptRequests(), 2u);
    EXPECT_EQ(salesRows().size(), 2u);
    stop(program, "program.out");
}

// A POS that clears info.json before each bill sends a sale of the last receipt's
// total while the program starts: the start's device read writes no result while the
// sale waits, so the POS client takes the sale's own result (the next number), not
// the last receipt's record.
TEST_F(BillsBeforeReady, ASaleOfTheLastReceiptsTotalBeforeReadyGetsItsOwnResult) {
    auto program = start("first.out", {"--ask", "no"});
    runBill("first.out", "last");
    ASSERT_EQ(member(posRead(), "billMonthNumber"), "1") << posRead();
    const std::string last = member(posRead(), "billNumber");
    stop(program, "first.out");

    std::filesystem::remove(data / "info.json");
    program = startHeld(8000ms);
    ASSERT_EQ(greeting(posPort, 60s), "QK7300 1") << log("program.out");
    ASSERT_EQ(log("program.out").find(kReadyLine), std::string::npos) << "the start was not held";
    std::ofstream(dir / "sale.txt", std::ios::binary) << kSale;
    Process pos({kBin + "pos_client", "--port", std::to_string(posPort), "--wait", "200", "--data", data.string(),
                 (dir / "sale.txt").string()},
                dir / "sale.out");
    EXPECT_EQ(pos.waitExit(240s), std::optional<int>(0)) << log("sale.out") << log("program.out");
    const std::string shown = log("sale.out");
    const auto at = shown.find("result:   {");
    ASSERT_NE(at, std::string::npos) << shown;
    const std::string result = shown.substr(at + 10, shown.find('\n', at) - at - 10);
    EXPECT_EQ(member(result, "billMonthNumber"), "2") << shown;
    EXPECT_NE(member(result, "billNumber"), last) << shown;
    EXPECT_EQ(receiptRequests(), 2u);
    EXPECT_EQ(salesRows().size(), 2u);
    stop(program, "program.out");
}

// The printer dies while the start reads it: the sale that came before is refused
// with its result written once its wait ends (-510), and it is not registered when
// the printer comes back.
TEST_F(BillsBeforeReadyPrinterBack, ATcpSaleBeforeAStartWithoutPrinterIsRefusedWithItsResult) {
    auto program = startHeld(8000ms);
    ASSERT_EQ(greeting(posPort, 60s), "QK7300 1") << log("program.out");
    std::filesystem::remove(data / "info.json");
    PosSession pos(posPort);
    ASSERT_TRUE(pos.connected());
    ASSERT_EQ(log("program.out").find(kReadyLine), std::string::npos) << "the start was not held";
    ASSERT_TRUE(pos.send(kFirstSale));
    killPrinter();

    ASSERT_TRUE(waitFor([&] { return log("program.out").find("Not ready") != std::string::npos; }, 120s))
        << log("program.out");
    EXPECT_TRUE(resultShows("errCode", "-510", 60s)) << posRead() << log("program.out");
    EXPECT_NE(log("program.out").find("the bill that waited 5 s was refused"), std::string::npos) << log("program.out");

    const size_t connected = occurrences(log("program.out"), "Printer connected.");
    ASSERT_NO_FATAL_FAILURE(startPrinterAgain("devsim2.out"));
    ASSERT_TRUE(waitFor([&] { return occurrences(log("program.out"), "Printer connected.") > connected; }, 300s))
        << log("program.out");
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(receiptRequests(), 0u) << log("program.out");
    EXPECT_EQ(salesRows().size(), 0u);
    stop(program, "program.out");
}

// A sale sent on a connection greeted before the stop, in the stop's first moments
// (the SIGTERM just sent, a sale of the same POS still running): the running sale ends
// with its receipt, the one sent during the stop is not processed, and its POS finds
// its refusal written after the receipt's result.
TEST_F(BillsBeforeReady, ASaleOnAGreetedConnectionDuringTheStopIsRefusedWithItsResult) {
    auto program = start("program.out", {"--ask", "no"});
    PosSession pos(posPort);
    ASSERT_TRUE(pos.connected());
    ASSERT_TRUE(simulatorControl.hold("XO", 1, 4000));  // the first sale's exchange store
    ASSERT_TRUE(pos.send(kFirstSale));
    ASSERT_TRUE(waitFor([&] { return receiptRequests() == 1; }, 120s)) << log("program.out");
    program->signal(SIGTERM);
    std::this_thread::sleep_for(100ms);  // the stop has begun; the first sale still runs
    ASSERT_TRUE(pos.send(kSale));
    EXPECT_EQ(program->waitExit(120s), std::optional<int>(0)) << log("program.out");
    program.reset();
    const std::string told = log("program.out");
    EXPECT_EQ(member(posRead(), "errCode"), "-510") << posRead() << told;
    EXPECT_NE(told.find("a bill that came meanwhile was refused, its result is in info.json"), std::string::npos)
        << told;
    EXPECT_EQ(told.find("not processed"), std::string::npos) << told;
    EXPECT_EQ(receiptRequests(), 1u);
    EXPECT_EQ(salesRows().size(), 1u) << "the running sale ends with its receipt";
}

// An input file written before "Ready" (and left in place at the start, billDelete
// off) is taken once the start is done, and only once.
TEST_F(BillsBeforeReady, AnInputFileBeforeReadyIsTakenOnce) {
    const std::filesystem::path input = data / "blocek.txt";
    std::string config = readText(data / "config.ini");
    const std::string tcp = "[LISTENER]\ntype=1\n";
    ASSERT_NE(config.find(tcp), std::string::npos);
    config.replace(config.find(tcp), tcp.size(), "[LISTENER]\ntype=0\ninterval=50\n");
    config += "[GENERAL]\nbillDelete=0\n[PATHS]\ninputPath=" + input.string() + "\n";
    std::ofstream(data / "config.ini", std::ios::binary | std::ios::trunc) << config;

    auto program = startHeld(8000ms);
    ASSERT_TRUE(waitFor([&] { return log("program.out").find("data folder") != std::string::npos; }, 60s))
        << log("program.out");
    std::ofstream(input, std::ios::binary) << kFirstSale;
    ASSERT_EQ(log("program.out").find(kReadyLine), std::string::npos) << "the start was not held";

    ASSERT_TRUE(waitFor([&] { return log("program.out").find(kReadyLine) != std::string::npos; }, 300s))
        << log("program.out");
    ASSERT_TRUE(resultShows("billAmount", "\"1.20\"", 120s)) << posRead() << log("program.out");
    EXPECT_EQ(member(posRead(), "errCode"), "1") << posRead();
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(input); }, 60s));
    std::this_thread::sleep_for(2s);  // nothing is taken twice
    EXPECT_EQ(receiptRequests(), 1u) << log("program.out");
    EXPECT_EQ(salesRows().size(), 1u);
    stop(program, "program.out");
}
