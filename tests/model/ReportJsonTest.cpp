// The sales summary ("dailyReport") and the report of one receipt ("billReport")
// byte for byte from summary values: the default row of a day without VAT rows, the
// packaging taken out of the rate-0 row, the rounding of 'b' receipts and invoices,
// negative and correction items of one kind added, item kinds the POS does not know
// left out.
#include "model/answers/ReportJson.h"
#include "support/Dates.h"

#include <gtest/gtest.h>

using orvik::zk7300::bll::dailyReportJson;
using orvik::zk7300::bll::receiptReportJson;

namespace {

// The zeroed dates matter: a day report made from them writes dateFrom and dateTo as null. Tests
// that need real dates overwrite them.
SaleSummary emptySummary() {
    SaleSummary s;
    s.minDate = std::tm{};
    s.maxDate = std::tm{};
    return s;
}

// A day with three VAT rows, packaging sold and bought back, a special regime,
// receipt and invoice rounding, deposits, and items of both groups.
SaleSummary busyDay() {
    // The amounts depend on each other, so changing one shifts several expected sums. The VAT rows
    // add up to 26.81, which with the receipt rounding of -0.01 gives the 26.80 of the 'b'
    // receipts; the invoice payment of 100.00 with its rounding of 0.03 gives the 100.03 of type
    // 'B'.
    SaleSummary s = emptySummary();
    s.closeNumber = 7;
    s.minDate = testsupport::tmOf(2026, 12, 14, 8, 1);
    s.maxDate = testsupport::tmOf(2026, 12, 14, 8, 15);
    s.tenders = {{1, 25.49}, {2, 100.03}};
    // The index is the VAT rate, and the values are the gross amount and its tax. This row still
    // contains the packaging: 4.51 less the net 0.50 is reported as 4.01.
    s.vatTotals[0] = VatTotal{4.51, 0, kVatClassFree};
    s.vatTotals[19] = VatTotal{5.00, 0.80, 2};
    s.vatTotals[23] = VatTotal{17.30, 3.23, 1};
    // Purchase is stored as a negative amount, so the net is 1.00 - 0.50 = 0.50. The purchase
    // alone also becomes a negative item of -0.50 with a count of 1.
    s.voSale = 1.00;
    s.voPurchase = -0.50;
    s.voPurchaseLines = 1;
    // The RND value here differs on purpose from the expected output: the day report writes 0.02,
    // the sum of the two roundings below, and places it after UD.
    s.specialRegimes = {{"RND", 0.03}, {"UD", 4.00}};
    s.receiptRounding = -0.01;
    s.invoiceRounding = 0.03;
    s.invoicePayments = 100.00;
    s.receiptTypes = {{'B', {1, 100.03}}, {'V', {2, 70.00}}, {'b', {3, 26.80}}};
    // Each entry holds a count and an amount. "Vratenie" stands in both lists and must come out as
    // one item: count 1 + 1 = 2, amount -3.00 - 2.00 = -5.00. "Divne" is the unknown kind, and its
    // -9.00 must be missing from the total as well as from the list.
    s.negativeItems = {{"Divne", {1, -9.00, 9}}, {"Vratenie", {1, -3.00, 1}}, {"Zlava", {1, -1.00, 2}}};
    s.correctionItems = {{"Oprava", {2, -4.00, 7}}, {"Vratenie", {1, -2.00, 1}}};
    return s;
}

}  // namespace

TEST(DailyReportJson, ADayWithoutVatRowsHasTheInvoiceRowAndItsRounding) {
    SaleSummary s = emptySummary();
    s.closeNumber = 4;
    s.invoicePayments = 100.00;
    s.invoiceRounding = 0.03;
    // With no VAT rows the whole day, 100.00 + 0.03 = 100.03, goes into a single row of rate 0.
    // The RND entry appears although the summary lists no special regimes.
    EXPECT_EQ(dailyReportJson(s),
              "{\"dailyCloseNumber\":4,\"dailySales\":[],"
              "\"dailySums\":{\"VO\":\"0.00\",\"billAmount\":\"0.00\",\"dayAmount\":\"100.03\",\"invoiceAmount\":"
              "\"100.03\",\"round\":\"0.03\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatFree\":\"0.00\"},"
              "\"dateFrom\":null,\"dateTo\":null,\"name\":\"dailyReport\","
              "\"negativeItems\":{\"amount\":\"0.00\",\"count\":0,\"items\":[]},\"payments\":[],"
              "\"specialRegulations\":[{\"amount\":\"0.03\",\"type\":\"RND\"}],"
              "\"vats\":[{\"amount\":\"100.03\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":0}]}");
}

TEST(DailyReportJson, ABusyDayByteForByte) {
    // The per-type rows take the rounding out again: 'B' is 100.03 - 0.03 = 100.00 and 'b' is
    // 26.80 + 0.01 = 26.81, while 'V' has none. The day is 26.80 + 100.03 = 126.83. The negative
    // items total -1.00 - 4.00 - 5.00 - 0.50 = -10.50 with a count of 1 + 2 + 2 + 1 = 6. The
    // comparison is of text, so key order and the two decimals count too.
    EXPECT_EQ(dailyReportJson(busyDay()),
              "{\"dailyCloseNumber\":7,"
              "\"dailySales\":[{\"RND\":\"0.03\",\"amount\":\"100.00\",\"count\":1,\"receiptType\":\"B\"},"
              "{\"RND\":\"0.00\",\"amount\":\"70.00\",\"count\":2,\"receiptType\":\"V\"},"
              "{\"RND\":\"-0.01\",\"amount\":\"26.81\",\"count\":3,\"receiptType\":\"b\"}],"
              "\"dailySums\":{\"VO\":\"0.50\",\"billAmount\":\"26.80\",\"dayAmount\":\"126.83\",\"invoiceAmount\":"
              "\"100.03\",\"round\":\"0.02\",\"tax\":\"4.03\",\"vatBase\":\"18.27\",\"vatFree\":\"4.01\"},"
              "\"dateFrom\":\"2026-12-14T08:01:00\",\"dateTo\":\"2026-12-14T08:15:00\",\"name\":\"dailyReport\","
              "\"negativeItems\":{\"amount\":\"-10.50\",\"count\":6,\"items\":["
              "{\"amount\":\"-1.00\",\"count\":1,\"doc\":\"Zlava\",\"type\":\"Z\"},"
              "{\"amount\":\"-4.00\",\"count\":2,\"doc\":\"Oprava predaja\",\"type\":\"OP\"},"
              "{\"amount\":\"-5.00\",\"count\":2,\"doc\":\"Vratenie tovaru\",\"type\":\"V\"},"
              "{\"amount\":\"-0.50\",\"count\":1,\"doc\":\"Vratne obaly\",\"type\":\"VO\"}]},"
              "\"payments\":[{\"amount\":\"25.49\",\"type\":1},{\"amount\":\"100.03\",\"type\":2}],"
              "\"specialRegulations\":[{\"amount\":\"4.00\",\"type\":\"UD\"},{\"amount\":\"0.02\",\"type\":\"RND\"},"
              "{\"amount\":\"0.50\",\"type\":\"VO\"}],"
              "\"vats\":[{\"amount\":\"4.01\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":0},"
              "{\"amount\":\"5.00\",\"tax\":\"0.80\",\"vatBase\":\"4.20\",\"vatRate\":19},"
              "{\"amount\":\"17.30\",\"tax\":\"3.23\",\"vatBase\":\"14.07\",\"vatRate\":23}]}");
}

TEST(DailyReportJson, WithoutSpecialRegimesTheRate0RowAddsNoRegulations) {
    SaleSummary s = busyDay();
    // The roundings and the packaging keep their non-zero values, so the empty list checked below
    // depends on the regimes alone.
    s.specialRegimes.clear();
    const std::string json = dailyReportJson(s);
    EXPECT_NE(json.find("\"specialRegulations\":[],"), std::string::npos) << json;
}

TEST(BillReportJson, OneReceiptByteForByte) {
    SaleSummary s = emptySummary();
    s.uniqueNumber = "26121400003";
    s.number = 3;
    s.transactionId = "TX-777";
    s.receiptTypeCode = "PPD";
    s.uid = "O-26121400003";
    s.okp = "OKP-1";
    s.amount = 8.51;
    s.rounding = 0.01;
    s.date = testsupport::tmOf(2026, 12, 14, 8, 3);
    s.dateReg = testsupport::tmOf(2026, 12, 14, 8, 4);
    s.vatTotals[0] = VatTotal{3.51, 0, kVatClassFree};
    s.vatTotals[23] = VatTotal{5.00, 0.93, 1};
    // A purchase without a sale makes the net packaging negative. Taking it out of the rate-0 row
    // therefore raises that row: 3.51 + 0.50 = 4.01.
    s.voPurchase = -0.50;
    s.voPurchaseLines = 1;
    s.specialRegimes = {{"RND", 0.01}, {"UD", 4.00}};
    s.tenders = {{1, 5.00}, {3, 3.51}};
    s.negativeItems = {{"Vratenie", {1, -1.00, 1}}};
    // Unlike the day report, the receipt keeps the regimes in their given order with RND at its
    // given 0.01, and appends VO at the end. The unique number is written as a JSON number,
    // without quotes.
    EXPECT_EQ(receiptReportJson(s),
              "{\"VO\":\"-0.50\",\"billAmount\":\"8.51\",\"billMonthNumber\":3,\"billNumber\":26121400003,"
              "\"billType\":\"PPD\",\"dateCreate\":\"2026-12-14T08:03:00\",\"dateRegister\":\"2026-12-14T08:04:00\","
              "\"email\":\"\",\"invoiceAmount\":\"0.00\",\"name\":\"billReport\","
              "\"negativeItems\":{\"amount\":\"-1.50\",\"count\":2,\"items\":["
              "{\"amount\":\"-1.00\",\"count\":1,\"doc\":\"Vratenie tovaru\",\"type\":\"V\"},"
              "{\"amount\":\"-0.50\",\"count\":1,\"doc\":\"Vratne obaly\",\"type\":\"VO\"}]},"
              "\"okp\":\"OKP-1\",\"payments\":[{\"amount\":\"5.00\",\"type\":1},{\"amount\":\"3.51\",\"type\":3}],"
              "\"receiptId\":\"TX-777\",\"round\":\"0.01\","
              "\"specialRegulations\":[{\"amount\":\"0.01\",\"type\":\"RND\"},{\"amount\":\"4.00\",\"type\":\"UD\"},"
              "{\"amount\":\"-0.50\",\"type\":\"VO\"}],"
              "\"uid\":\"O-26121400003\","
              "\"vats\":[{\"amount\":\"4.01\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":0},"
              "{\"amount\":\"5.00\",\"tax\":\"0.93\",\"vatBase\":\"4.07\",\"vatRate\":23}],\"version\":\"1.0.0\"}");
}

TEST(BillReportJson, AnInvoiceHasNoBillAmountAndAnEmptyVatMapNoDefaultRow) {
    SaleSummary s = emptySummary();
    s.uniqueNumber = "26121400005";
    s.amount = 100.03;
    // The non-zero invoice payment makes this an invoice: the bill amount becomes 0.00 although
    // amount is 100.03, and the invoice amount is the payment of 100.00 without the 0.03
    // difference.
    s.invoicePayments = 100.00;
    const std::string json = receiptReportJson(s);
    EXPECT_NE(json.find("\"billAmount\":\"0.00\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"invoiceAmount\":\"100.00\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"specialRegulations\":[],"), std::string::npos) << json;
    EXPECT_NE(json.find("\"vats\":[],"), std::string::npos) << json;
}

// Sums whose amounts cancel out in binary land a hair below zero: they are written
// 0.00 as the printed report has them; a real negative amount keeps its sign.
TEST(DailyReportJson, ASumThatIsZeroIsWrittenWithoutASign) {
    SaleSummary s = busyDay();
    // Plain two-decimal formatting would turn -0.001 into "-0.00". The third tender lies just past
    // half a cent and rounds to -0.01, so it has to keep its sign.
    s.tenders = {{1, 0.1 + 0.2 - 0.3 - 1e-17}, {2, -0.001}, {3, -0.005001}};
    // Both literals parse to the same double, which leaves about -1e-15. Amount, tax and the base
    // derived from them are all tiny negatives, so each of the three needs the sign removed.
    s.vatTotals[19] = VatTotal{1.1 - 1.1000000000000001 - 1e-15, -1e-16, 2};
    s.receiptRounding = -1e-15;
    const std::string json = dailyReportJson(s);
    // The search covers the whole text, so a signed zero in any field fails the test. The "-0.01"
    // looked for next can come from the third tender alone, as the receipt rounding of that size
    // was replaced above.
    EXPECT_EQ(json.find("-0.00"), std::string::npos) << json;
    EXPECT_NE(json.find("\"amount\":\"-0.01\""), std::string::npos) << json;
}
