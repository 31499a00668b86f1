// The operator is asked to print a copy of a receipt only when its print was never
// tried, and only once: a receipt printed while its exchange waited for the CHDU is
// not told again when that exchange is stored (later in the run or at the next start),
// and a receipt whose print a stop prevented is told at the next start, once, even
// when that start is stopped before its entry goes. After each run every party is
// checked: the service's registrations, the CHDU's records and prints, the outbox, the
// sales rows and what the POS and the operator were told.
#include "OutboxScenario.h"
#include "SyscallFaults.h"

using namespace std::chrono_literals;
using namespace e2e;

namespace {

// What asks the operator for a copy: "... may not have been printed: print a copy for
// the customer" and "... it was not printed: print a copy for the customer".
const std::string kCopyAsked = "print a copy for the customer";

// The program stores the exchange the CHDU refused later in the same run (before the
// next receipt) or at its next start.
class PrintNotice : public WriteAhead, public ::testing::WithParamInterface<bool> {};
class PrintNoticeAfterAStop : public WriteAhead {};

}  // namespace

// The CHDU refuses the receipt's exchange once and the operator gives up: the receipt
// is recorded and printed, the POS told "chduStored":false. When the waiting exchange
// is stored later the operator is asked for no copy: the customer has the receipt.
TEST_P(PrintNotice, AReceiptPrintedWhileItsExchangeWaitedIsNotToldAsUnprinted) {
    const bool atTheNextStart = GetParam();
    auto program = start("program.out", {"--ask", "no"});
    ASSERT_TRUE(simulatorControl.nak("XO", 1));
    runBill("program.out", "first");
    ASSERT_EQ(outboxEntries(), 1u) << log("program.out");
    EXPECT_EQ(printed(), 1u);
    EXPECT_NE(posRead().find("\"chduStored\":false"), std::string::npos) << posRead();
    std::string out = "program.out";
    if (atTheNextStart) {
        stop(program, out);
        out = "program2.out";
        program = start(out);
        EXPECT_EQ(outboxEntries(), 0u) << log(out);
        EXPECT_EQ(exchangeRecords(), std::vector<std::string>{"XO"});
    }
    runBill(out, "second");

    EXPECT_EQ(outboxEntries(), 0u);
    EXPECT_EQ(registeredNumbers(), (std::map<std::string, size_t>{{"1", 1}, {"2", 1}}));
    EXPECT_EQ(exchangeRecords(), (std::vector<std::string>{"XO", "XO"}));
    const auto rows = salesRows();
    ASSERT_EQ(rows.size(), 2u) << log(out);
    for (const auto& row : rows) EXPECT_EQ(row.substr(row.rfind('|')), "|1") << row;
    EXPECT_EQ(printed(), 2u) << "each receipt printed once";
    EXPECT_NE(posRead().find("\"errCode\":1,"), std::string::npos) << posRead();
    EXPECT_EQ(posRead().find("chduStored"), std::string::npos) << posRead();
    EXPECT_EQ(log("program.out").find(kCopyAsked), std::string::npos) << log("program.out");
    if (atTheNextStart) {
        EXPECT_EQ(log(out).find(kCopyAsked), std::string::npos) << log(out);
    }
    stop(program, out);
}

INSTANTIATE_TEST_SUITE_P(StoredLater, PrintNotice, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AtTheNextStart" : "BeforeTheNextReceipt";
                         });

// Killed after the sale was recorded and before the receipt was printed (the CHDU
// holds back the print): the next start asks the operator for a copy. That start is
// killed as it removes the entry (strace stops it there): the start after it asks for
// no second copy. Nothing is stored, recorded or registered twice, and the next
// receipt takes the next number.
TEST_F(PrintNoticeAfterAStop, AReceiptAStopKeptFromItsPrintIsToldOnceAcrossStarts) {
    if (const auto missing = syscallFaultsMissing(); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_NO_FATAL_FAILURE(killBeforeThePrint());
    std::vector<std::filesystem::path> entries;
    for (const auto& e : std::filesystem::directory_iterator(data / "ekasaOutbox"))
        if (e.path().extension() == ".exchange") entries.push_back(e.path());
    ASSERT_EQ(entries.size(), 1u) << "kept until printed";

    // The start tells it and is killed on the entry's removal (its rename to the spare,
    // or its unlink).
    const std::string removal = "rename,renameat,renameat2,unlink,unlinkat";
    auto killed = std::make_unique<Process>(
        std::vector<std::string>{kStrace, "-f", "-o", (dir / "program2.trace").string(), "-P",
                                 kernelPath(entries[0]), "-e", "trace=" + removal, "-e",
                                 "inject=" + removal + ":signal=SIGKILL", kBin + "ekasa", "--data", data.string()},
        dir / "program2.out");
    ASSERT_TRUE(killed->started());
    ASSERT_TRUE(killed->waitExit(300s).has_value()) << log("program2.out");
    killed.reset();
    EXPECT_NE(log("program2.out").find(kCopyAsked), std::string::npos) << log("program2.out");
    EXPECT_TRUE(std::filesystem::exists(entries[0])) << "stopped before the entry went";
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{"XO"});

    auto program = start("program3.out");
    EXPECT_EQ(log("program3.out").find(kCopyAsked), std::string::npos) << "told once: " << log("program3.out");
    EXPECT_EQ(outboxEntries(), 0u);
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{"XO"});
    EXPECT_EQ(salesRows().size(), 1u) << "recorded once";
    EXPECT_EQ(printed(), 0u);
    runBill("program3.out", "second");
    EXPECT_EQ(registeredNumbers(), (std::map<std::string, size_t>{{"1", 1}, {"2", 1}}));
    EXPECT_EQ(exchangeRecords(), (std::vector<std::string>{"XO", "XO"}));
    const auto rows = salesRows();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) EXPECT_EQ(row.substr(row.rfind('|')), "|1") << row;
    EXPECT_EQ(printed(), 1u);
    EXPECT_NE(posRead().find("\"errCode\":1,"), std::string::npos) << posRead();
    stop(program, "program3.out");
}
