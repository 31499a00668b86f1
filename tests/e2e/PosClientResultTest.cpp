// The POS client's rule for its own bill's result in info.json: the kinds of bill whose
// result is written there, and the amounts the program writes for them (a cash sale's
// rounding added to its total; an invoice payment's amount as invoiceAmount).
#include "PosResult.h"

#include <gtest/gtest.h>

#include <string>

using posclient::BillKind;

namespace {

// The letter after ESC decides the kind, and its case matters: ESC b gives PD while ESC B gives
// UF, and ESC V gives VK while ESC v gives VY. Rows of kind Command, including text with no ESC in
// it, expect an empty type because no result for them goes into info.json.
TEST(PosClientResult, TheBillKindsWhoseResultIsInInfoJson) {
    const struct {
        // Some literals are split after \x1B because a hex escape takes every hex digit that
        // follows: "\x1Be" would read as one oversized escape, so b, c, e, B, F and the digits
        // need the break, while k, n, v, P, G, V and X do not. Keep this in mind when adding a
        // row.
        const char* bill;
        BillKind kind;
        const char* type;  // billType of its result
    } rows[] = {
        {"\x1B" "b^t\r\n^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n\x1Bk 1.20\r\n\x1BP1 1.20\r\n\x1B" "e", BillKind::Receipt, "PD"},
        {"\x1BV^t\r\nVklad\r\n\x1Bk 50.00\r\n\x1BP1 50.00\r\n\x1B" "e", BillKind::Receipt, "VK"},
        {"\x1Bv^t\r\nVyber\r\n\x1Bk 5.00\r\n\x1BP1 5.00\r\n\x1B" "e", BillKind::Receipt, "VY"},
        {"\x1B" "B^t\r\n^I2026001^k\x1B" "0NNN 10.00\r\n\x1Bk 10.00\r\n\x1BP1 10.00\r\n\x1B" "e", BillKind::Receipt,
         "UF"},
        {"\x1BG\r\n^OPredajna pri trhu^k\r\n\x1B" "e", BillKind::Location, "GPS"},
        {"\x1B!v\x1B" "e", BillKind::Command, ""},
        {"\x1B" "c\x1B" "e", BillKind::Command, ""},
        {"\x1BXS00000000001\r99999999999\r\x1B" "e", BillKind::Command, ""},
        {"\x1Bn^Cvolny text\r\n\x1B" "e", BillKind::Command, ""},
        {"\x1B" "Fdata\r\n\x03\x1B" "e", BillKind::Command, ""},
        {"no escape at all", BillKind::Command, ""},
    };
    for (const auto& row : rows) {
        // A failed EXPECT does not stop the loop, so the trace is what tells which bill a failure
        // belongs to.
        SCOPED_TRACE(row.bill);
        EXPECT_EQ(posclient::billKind(row.bill), row.kind);
        EXPECT_EQ(posclient::billType(row.bill), row.type);
    }
}

TEST(PosClientResult, TheTotalAsTheResultTellsIt) {
    const struct {
        const char* bill;
        // Empty is not the same as 0.00: it stands for a bill without ESC k, such as a location,
        // or with an amount that is no number, such as "ESC k x".
        std::optional<double> total;
    } rows[] = {
        {"\x1B" "b^t\r\n^DMlieko^k^Q1^k\x1B" "2NNN 3.47\r\n\x1Bk 3.47\r\n\x1BP1 3.47\r\n\x1B" "e", 3.47},
        {"\x1BV^t\r\nVklad\r\n\x1Bk 50.00\r\n\x1BP1 50.00\r\n\x1B" "e", 50.00},
        {"\x1Bv^t\r\nVyber\r\n\x1Bk 5.00\r\n\x1BP1 5.00\r\n\x1B" "e", -5.00},
        {"\x1BG\r\n^OPredajna pri trhu^k\r\n\x1B" "e", std::nullopt},
        {"\x1Bk x\x1B" "e", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bill);
        // The doubles are compared exactly, with no tolerance, so 3.47 must come back as the very
        // value of the literal.
        EXPECT_EQ(posclient::billTotal(row.bill), row.total);
    }
}

// info.json as the program writes it, with the members the rule reads.
std::string result(const std::string& billType, const std::string& billAmount, const std::string& invoiceAmount,
                   const std::string& round, const std::string& errCode = "1",
                   const std::string& billNumber = "26121700002", const std::string& time = "10:15") {
    // billNumber and errCode go in without quotes and so are JSON numbers, while the amounts, the
    // rounding and the time are strings. The date is fixed and has to stay the day used in
    // notThisBill below, or every row would look like a result of another day.
    return "{\"VO\":\"0.00\",\"billAmount\":\"" + billAmount + "\",\"billMonthNumber\":2,\"billNumber\":" + billNumber +
           ",\"billType\":\"" + billType + "\",\"date\":\"2026-12-17\",\"errCode\":" + errCode +
           ",\"invoiceAmount\":\"" + invoiceAmount + "\",\"okp\":\"x\",\"qrId\":\"\",\"round\":\"" + round +
           "\",\"time\":\"" + time + "\",\"uid\":\"u\",\"vats\":[]}";
}

// Why the result is not that of the bill sent at 10:15 (empty: it is its own).
std::string notThisBill(const std::string& json, BillKind kind, const char* type, std::optional<double> total,
                        const std::string& numberBefore) {
    posclient::SentBill sent;
    sent.kind = kind;
    sent.type = type;
    sent.total = total;
    // The result's date and time in one string, to the minute: a result of 10:15 still counts as
    // written after the sending, one of 10:14 does not.
    sent.minute = "2026-12-17 10:15";
    sent.numberBefore = numberBefore;
    return posclient::notThisBill(json, sent);
}

// The rounding is added to the billed total: 3.47 with -0.02 must match 3.45 and not 3.49, though
// the unrounded 3.47 passes too. For an invoice payment the sum is looked for in invoiceAmount,
// 10.03 with 0.02 giving 10.05, while billAmount stays 0.00.
TEST(PosClientResult, ABillsOwnResultIsTakenAndAnotherOneIsSkipped) {
    const struct {
        const char* name;
        BillKind kind;
        const char* type;             // the bill's billType
        std::optional<double> total;  // ESC k
        // The refusal row is taken although its type NONE and amount 0.00 fit no sale, since its
        // errCode is -510. The last two rows match in type and amount, so only the old number or
        // the earlier minute can rule them out.
        std::string json;
        bool own;
    } rows[] = {
        {"cash sale rounded down", BillKind::Receipt, "PD", 3.47, result("PD", "3.45", "0.00", "-0.02"), true},
        {"cash sale rounded up", BillKind::Receipt, "PD", 3.48, result("PD", "3.50", "0.00", "0.02"), true},
        {"rounding taken the wrong way", BillKind::Receipt, "PD", 3.47, result("PD", "3.49", "0.00", "-0.02"), false},
        {"sale without rounding", BillKind::Receipt, "PD", 6.20, result("PD", "6.20", "0.00", "0.00"), true},
        {"sale told with its total as billed", BillKind::Receipt, "PD", 3.47, result("PD", "3.47", "0.00", "-0.02"), true},
        {"another sale's result", BillKind::Receipt, "PD", 6.20, result("PD", "1.20", "0.00", "0.00"), false},
        {"deposit", BillKind::Receipt, "VK", 50.00, result("VK", "50.00", "0.00", "0.00"), true},
        {"withdrawal, told negative", BillKind::Receipt, "VY", -5.00, result("VY", "-5.00", "0.00", "0.00"), true},
        {"a sale of the withdrawal's amount", BillKind::Receipt, "VY", -5.00, result("PD", "5.00", "0.00", "0.00"), false},
        {"invoice payment", BillKind::Receipt, "UF", 10.00, result("UF", "0.00", "10.00", "0.00"), true},
        {"invoice payment in cash, rounded", BillKind::Receipt, "UF", 10.03, result("UF", "0.00", "10.05", "0.02"), true},
        {"a location's result for a receipt", BillKind::Receipt, "PD", 0.00, result("GPS", "0.00", "0.00", "0.00", "1", "0"),
         false},
        {"location", BillKind::Location, "GPS", std::nullopt, result("GPS", "0.00", "0.00", "0.00", "1", "0"), true},
        {"a receipt's result for a location", BillKind::Location, "GPS", std::nullopt, result("PD", "1.20", "0.00", "0.00"),
         false},
        {"a refusal written since", BillKind::Receipt, "PD", 3.47, result("NONE", "0.00", "0.00", "0.00", "-510"), true},
        {"the receipt told before", BillKind::Receipt, "PD", 6.20,
         result("PD", "6.20", "0.00", "0.00", "1", "26121700001"), false},
        {"written before the sending", BillKind::Receipt, "PD", 6.20,
         result("PD", "6.20", "0.00", "0.00", "1", "26121700002", "10:14"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The number known before is one below the default of result(), so a row that leaves the
        // number alone carries a new receipt.
        const std::string why = notThisBill(row.json, row.kind, row.type, row.total, "26121700001");
        // The reason is printed when an own result was refused; when a foreign one was taken it is
        // empty, and the row's name has to do.
        EXPECT_EQ(why.empty(), row.own) << why;
    }
}

// What the POS knew before sending differs: a first start (or a POS that clears
// info.json) knew no number, and after a location bill the number told was 0. The
// first start's record (type "NONE", uid "OFFLINE", 0.00) is no sale's result; a
// second location bill right after another takes its own result, number 0 again.
TEST(PosClientResult, ResultsAfterAFirstStartAClearedFileAndALocation) {
    const struct {
        const char* name;
        BillKind kind;
        const char* type;
        std::optional<double> total;
        // Empty when no number was known, "0" after a location bill.
        const char* numberBefore;
        // In the two refused rows the amount equals the bill's total and no earlier number is
        // known, so the type has to tell them apart. The first also carries errCode 1, which keeps
        // it from passing as a refusal the way NONE with -510 does.
        std::string json;
        bool own;
    } rows[] = {
        {"the first start's record for a sale of 0.00", BillKind::Receipt, "PD", 0.00, "",
         result("NONE", "0.00", "0.00", "0.00", "1", "0"), false},
        {"a deposit's result for a sale of its amount", BillKind::Receipt, "PD", 50.00, "",
         result("VK", "50.00", "0.00", "0.00"), false},
        {"a sale of 0.00 after a first start", BillKind::Receipt, "PD", 0.00, "",
         result("PD", "0.00", "0.00", "0.00"), true},
        {"a location right after another", BillKind::Location, "GPS", std::nullopt, "0",
         result("GPS", "0.00", "0.00", "0.00", "1", "0"), true},
        {"a sale right after a location", BillKind::Receipt, "PD", 1.20, "0", result("PD", "1.20", "0.00", "0.00"),
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An unchanged number does not rule out a location's result, 0 after 0, whereas a
        // receipt's repeated number does in the test above.
        const std::string why = notThisBill(row.json, row.kind, row.type, row.total, row.numberBefore);
        EXPECT_EQ(why.empty(), row.own) << why;
    }
}

}  // namespace
