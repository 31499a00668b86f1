// What the POS reads as its bill's result, end to end: a query tells the last
// receipt's flags, a device read of the program never stands in for a bill's result,
// the POS client shows its own bill's result only, and a bill that comes while the
// printer does not work ends with its result written within a bounded wait and is
// never registered afterwards.
#include "OutboxScenario.h"
#include "PosSession.h"

using namespace std::chrono_literals;
using namespace e2e;

namespace {

class BillResults : public WriteAhead {
protected:
    BillResults() { printerKeepsItsState = true; }

    std::string member(const std::string& json, const std::string& name) {
        const std::string key = "\"" + name + "\":";
        const auto at = json.find(key);
        if (at == std::string::npos) return {};
        const auto from = at + key.size();
        return json.substr(from, json.find_first_of(",}", from) - from);
    }
    // The POS client waiting for the bill's result in info.json.
    std::unique_ptr<Process> sendAwaitingResult(const std::string& name, const std::string& text, int waitSeconds) {
        std::ofstream(dir / (name + ".txt"), std::ios::binary) << text;
        return std::make_unique<Process>(
            std::vector<std::string>{kBin + "pos_client", "--port", std::to_string(posPort), "--wait",
                                     std::to_string(waitSeconds), "--data", data.string(),
                                     (dir / (name + ".txt")).string()},
            dir / (name + ".out"));
    }
    // The JSON the POS client showed as its result ("" none).
    std::string shownResult(const std::string& name) {
        const std::string out = log(name + ".out");
        const auto at = out.find("result:   {");
        return at == std::string::npos ? std::string() : out.substr(at + 10, out.find('\n', at) - at - 10);
    }
    size_t receiptRequests() {
        size_t n = 0;
        for (const auto& r : serviceControl.requests()) n += r.kind == "receipt";
        return n;
    }
};

struct FlagRow {
    const char* name;
    const char* command;  // the CHDU command the simulator refuses
    int count;
    const char* flag;  // what info.json and the query tell
};

const FlagRow kFlagRows[] = {
    {"PrintRefused", "BT", 40, "\"printed\":false"},
    {"ExchangeRefused", "XO", 1000, "\"chduStored\":false"},
};

void PrintTo(const FlagRow& row, std::ostream* out) { *out << row.name; }

class LastReceiptFlags : public BillResults, public ::testing::WithParamInterface<FlagRow> {};

}  // namespace

// A receipt is registered but its print (or its exchange's store) is refused: the POS
// reads the flag in info.json, and ESC ! I asked right after it tells the same; only
// the next receipt bill would reset it.
TEST_P(LastReceiptFlags, AQueryAfterTheReceiptTellsItsFlag) {
    const FlagRow& row = GetParam();
    auto program = start("program.out", {"--ask", "no"});
    ASSERT_TRUE(simulatorControl.nak(row.command, row.count));
    runBill("program.out", "sale");
    ASSERT_EQ(salesRows().size(), 1u) << log("program.out");
    ASSERT_NE(posRead().find(row.flag), std::string::npos) << posRead();

    PosSession pos(posPort);
    ASSERT_TRUE(pos.connected());
    ASSERT_TRUE(pos.send("\x1B!I\x1B" "e"));
    const std::string answer = framedData(pos.framedAnswer(120s), "ESC ! I");
    EXPECT_NE(answer.find(row.flag), std::string::npos) << answer << log("program.out");
    EXPECT_EQ(member(answer, "billNumber"), member(posRead(), "billNumber")) << answer;
    EXPECT_NE(posRead().find(row.flag), std::string::npos) << "the query leaves the receipt's result: " << posRead();
    stop(program, "program.out");
}

INSTANTIATE_TEST_SUITE_P(Rows, LastReceiptFlags, ::testing::ValuesIn(kFlagRows),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct RestartRow {
    const char* name;
    const char* command;  // the CHDU command the simulator refuses ("" none)
    int count;
    const char* flag;  // what info.json tells of the receipt ("" no flag)
};

// A printed receipt, one registered but not printed, and one whose exchange is kept
// in the outbox (the CHDU refuses it also after the restart).
const RestartRow kRestartRows[] = {
    {"Printed", "", 0, ""},
    {"Unprinted", "BT", 40, "\"printed\":false"},
    {"Kept", "XO", 1000, "\"chduStored\":false"},
};

void PrintTo(const RestartRow& row, std::ostream* out) { *out << row.name; }

class ResultAfterRestart : public BillResults, public ::testing::WithParamInterface<RestartRow> {};

}  // namespace

// After a restart, before any bill, ESC ! I tells the last bill's result as info.json
// holds it: the start-up device read does not stand in for it.
TEST_P(ResultAfterRestart, AQueryTellsWhatInfoJsonHolds) {
    const RestartRow& row = GetParam();
    auto program = start("program.out", {"--ask", "no"});
    if (*row.command) {
        ASSERT_TRUE(simulatorControl.nak(row.command, row.count));
    }
    runBill("program.out", "sale");
    ASSERT_EQ(salesRows().size(), 1u) << log("program.out");
    const std::string result = posRead();
    ASSERT_EQ(member(result, "errCode"), "1") << result;
    if (*row.flag) {
        ASSERT_NE(result.find(row.flag), std::string::npos) << result;
    }
    stop(program, "program.out");

    program = start("program2.out", {"--ask", "no"});
    PosSession pos(posPort);
    ASSERT_TRUE(pos.connected());
    ASSERT_TRUE(pos.send("\x1B!I\x1B" "e"));
    const std::string answer = framedData(pos.framedAnswer(120s), "ESC ! I");
    EXPECT_EQ(answer, result) << log("program2.out");
    EXPECT_EQ(posRead(), result) << "the query leaves the receipt's result";
    stop(program, "program2.out");
}

INSTANTIATE_TEST_SUITE_P(Rows, ResultAfterRestart, ::testing::ValuesIn(kRestartRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A bill's result stays what the POS reads: neither the start-up device read nor the
// reconnect once the printer is back puts a device record (status 1, the last
// receipt's number) in the place of a failed bill's result.
TEST_F(BillResults, ADeviceReadNeverReplacesABillsResult) {
    auto program = start("program.out", {"--ask", "no"});
    runBill("program.out", "sale");
    ASSERT_EQ(member(posRead(), "errCode"), "1") << posRead();

    // The printer gone: the bill fails and its failure is the POS's result.
    killPrinter();
    runBill("program.out", "gone", 300s);
    const std::string failed = posRead();
    ASSERT_NE(member(failed, "errCode"), "1") << failed << log("program.out");

    // Back: the program's retry connects it again and reads the device (a retry begun
    // while it was gone ends first, after its whole connect time).
    const size_t connected = occurrences(log("program.out"), "Printer connected.");
    ASSERT_NO_FATAL_FAILURE(startPrinterAgain("devsim2.out"));
    ASSERT_TRUE(waitFor([&] { return occurrences(log("program.out"), "Printer connected.") > connected; }, 300s))
        << log("program.out");
    EXPECT_EQ(posRead(), failed) << "the reconnect's device read\n" << log("program.out");

    // A new start reads the device too.
    stop(program, "program.out");
    program = start("program2.out", {"--ask", "no"});
    EXPECT_EQ(posRead(), failed) << "the start-up's device read\n" << log("program2.out");

    // The next bill's result is written as ever.
    runBill("program2.out", "again");
    EXPECT_EQ(member(posRead(), "errCode"), "1") << posRead();
    EXPECT_EQ(member(posRead(), "billMonthNumber"), "2") << posRead();
    stop(program, "program2.out");
}

// The POS client takes only its own bill's result: an info.json written meanwhile with
// another receipt's number (as a device read or another bill would) is shown as
// skipped, and the client waits on for the result of its bill.
TEST_F(BillResults, ThePosClientShowsItsOwnBillsResultOnly) {
    auto program = start("program.out", {"--ask", "no"});
    runBill("program.out", "first");
    const std::string earlier = posRead();
    ASSERT_EQ(member(earlier, "billMonthNumber"), "1") << earlier;

    // The bill's exchange is held in the CHDU for a while: an earlier record is
    // written in its place meanwhile.
    ASSERT_TRUE(simulatorControl.hold("XO", 1, 4000));
    const size_t before = billsEnded("program.out");
    auto pos = sendAwaitingResult("second", kSale, 120);
    ASSERT_TRUE(waitFor([&] { return log("second.out").find("waiting:") != std::string::npos; }, 30s));
    std::this_thread::sleep_for(500ms);
    {
        const auto temporary = data / "info.json.test";
        std::ofstream(temporary, std::ios::binary) << earlier;
        std::filesystem::rename(temporary, data / "info.json");
    }
    ASSERT_TRUE(waitFor([&] { return billsEnded("program.out") > before; }, 240s)) << log("program.out");
    EXPECT_EQ(pos->waitExit(60s), std::optional<int>(0)) << log("second.out");
    EXPECT_NE(log("second.out").find("skipped:"), std::string::npos) << log("second.out");
    const std::string shown = shownResult("second");
    EXPECT_EQ(member(shown, "billMonthNumber"), "2") << log("second.out");
    EXPECT_EQ(member(shown, "errCode"), "1") << log("second.out");
    stop(program, "program.out");
}

// The POS client waits for the result of every kind of bill the program answers in
// info.json (sales, deposits, withdrawals, invoice payments, location bills), and
// takes it as its own: a cash sale is told with its rounding added to its total.
TEST_F(BillResults, ThePosClientTakesTheResultOfEveryReceiptKind) {
    auto program = start("program.out", {"--ask", "no"});
    const struct {
        const char* name;
        std::string bill;
        const char* billType;
    } rows[] = {
        {"cash sale rounded", "\x1B" "b^t\r\n^DMlieko^k^Q1^k\x1B" "2NNN 3.47\r\n\x1Bk 3.47\r\n\x1BP1 3.47\r\n\x1B" "e",
         "PD"},
        {"deposit", readText(std::filesystem::path(ORVIK_SOURCE_DIR) / "examples" / "deposit.txt"), "VK"},
        {"withdrawal", "\x1Bv^t\r\nVyber\r\n\x1Bk 5.00\r\n\x1BP1 5.00\r\n\x1B" "e", "VY"},
        {"invoice payment in cash",
         "\x1B" "B^t\r\n^I2026001^k\x1B" "0NNN 10.03\r\n\x1Bk 10.03\r\n\x1BP1 10.03\r\n\x1B" "e", "UF"},
        {"location", "\x1BG\r\n^OPredajna pri trhu^k\r\n\x1B" "e", "GPS"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = "kind" + std::to_string(++n);
        auto pos = sendAwaitingResult(name, row.bill, 120);
        EXPECT_EQ(pos->waitExit(150s), std::optional<int>(0)) << log(name + ".out") << log("program.out");
        const std::string shown = shownResult(name);
        EXPECT_EQ(member(shown, "errCode"), "1") << log(name + ".out");
        EXPECT_EQ(member(shown, "billType"), std::string("\"") + row.billType + "\"") << log(name + ".out");
        EXPECT_EQ(log(name + ".out").find("skipped:"), std::string::npos) << log(name + ".out");
    }
    stop(program, "program.out");
}

// A bill that comes while the printer does not work waits a bounded time and is then
// refused with its result written; it is never registered afterwards, also not when
// the printer comes back. A bill failed while the program has no printer object
// writes its result as well.
TEST_F(BillResults, ABillWhileThePrinterIsGoneEndsWithItsResultAndIsNeverRegisteredLater) {
    auto program = start("program.out", {"--ask", "no"});
    runBill("program.out", "sale");
    ASSERT_EQ(receiptRequests(), 1u);
    killPrinter();

    // Each sale gets its own failure as its result within the wait, however the
    // program stands meanwhile (the failed bill, the retry that finds no printer).
    for (const std::string name : {"gone1", "gone2", "gone3"}) {
        SCOPED_TRACE(name);
        const auto sent = std::chrono::steady_clock::now();
        auto pos = sendAwaitingResult(name, kSale, 200);
        EXPECT_EQ(pos->waitExit(210s), std::optional<int>(0)) << log(name + ".out") << log("program.out");
        const std::string shown = shownResult(name);
        EXPECT_NE(member(shown, "errCode"), "1") << log(name + ".out");
        EXPECT_NE(member(shown, "errCode"), "") << log(name + ".out");
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 200s);
        if (name == "gone1") {
            // The retry has run without a printer before the next sales come.
            ASSERT_TRUE(waitFor([&] { return log("program.out").find("Not ready: the printer was not connected") !=
                                             std::string::npos; },
                                300s))
                << log("program.out");
        }
    }

    // Back: no sale that was told its failure is registered now.
    const size_t connected = occurrences(log("program.out"), "Printer connected.");
    ASSERT_NO_FATAL_FAILURE(startPrinterAgain("devsim2.out"));
    ASSERT_TRUE(waitFor([&] { return occurrences(log("program.out"), "Printer connected.") > connected; }, 300s))
        << log("program.out");
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(receiptRequests(), 1u) << log("program.out");
    EXPECT_EQ(salesRows().size(), 1u);
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{"XO"});
    EXPECT_EQ(outboxEntries(), 0u);

    runBill("program.out", "after");
    EXPECT_EQ(member(posRead(), "errCode"), "1") << posRead();
    EXPECT_EQ(member(posRead(), "billMonthNumber"), "2") << posRead();
    EXPECT_EQ(receiptRequests(), 2u);
    stop(program, "program.out");
}

// The folder infoPath names is refused (its parent open to others): no bill can be told
// its result there. The start says so, naming the setting and what to change; a sale
// is refused after its wait with a line that names the folder, not the printer; no line
// says a result was written, and nothing is registered.
TEST_F(BillResults, ARefusedResultsFolderIsToldAsTheCauseNotThePrinter) {
    const std::filesystem::path open = dir / "open";
    std::filesystem::create_directories(open / "results");
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    std::ofstream(data / "config.ini", std::ios::binary | std::ios::app)
        << "[PATHS]\ninfoPath=" << (open / "results").string() << "\n";
    auto program = startProgramWithOptions("program.out", {"--ask", "no"});
    ASSERT_TRUE(program->started());
    const std::string startLine = "Not ready: bills cannot be answered, since no result can be written where the POS "
                                  "reads it: The folder " + (open / "results").string() + " (infoPath) is not used: ";
    ASSERT_TRUE(waitFor([&] { return log("program.out").find(startLine) != std::string::npos; }, 240s))
        << log("program.out");
    EXPECT_NE(log("program.out").find("Nothing is written or deleted there until"), std::string::npos);

    auto pos = sendBill("sale", kSale);
    ASSERT_TRUE(waitFor([&] { return log("program.out").find("the bill that waited 5 s was refused") !=
                                     std::string::npos; },
                        120s))
        << log("program.out");
    const std::string told = log("program.out");
    EXPECT_NE(told.find("Not ready: bills cannot be answered; the bill that waited 5 s was refused and no result can "
                        "be written for it: The folder " + (open / "results").string() + " (infoPath) is not used"),
              std::string::npos)
        << told;
    EXPECT_EQ(told.find("the printer does not work"), std::string::npos) << told;
    EXPECT_EQ(told.find("nepracuje"), std::string::npos) << told;
    EXPECT_EQ(told.find("its result is in info.json"), std::string::npos) << told;
    EXPECT_NE(told.find("Bill failed (-510); its result could not be written"), std::string::npos) << told;
    EXPECT_FALSE(std::filesystem::exists(open / "results" / "info.json"));
    EXPECT_EQ(receiptRequests(), 0u);
    EXPECT_TRUE(salesRows().empty());
    pos->waitExit(30s);
    stop(program, "program.out");
}
