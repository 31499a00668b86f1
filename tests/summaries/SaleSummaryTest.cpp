// Every SaleSummary field of each kind and range over the fixture, against values
// worked out by hand from the fixture table; the daily close's writes.
#include "SummaryFixture.h"

#include "db/SQLite3.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/TimeUtil.h"
#include "summaries/SaleSummaryReader.h"
#include "summaries/SummaryText.h"

#include <cstdio>
#include <stdexcept>

namespace sumtest {
namespace {

using testsupport::tmOf;

// Checks how a sale summary is totalled from stored receipts and what a daily close writes. Before
// each test a service is made and the fixture is written through it. Expected summaries are built
// by hand, often from openDay or seededRates with the differing fields replaced, and
// expectSameSummary compares them with what the service reads. Tests that need unusual data change
// the database through a separate RawDb before reading. The close tests count summary rows and
// stamped receipts after a success, a failed statement, a text that cannot be built and a
// competing writer.
std::string text(const std::tm& t) { return formatDateTime(&t); }

// Takes the expected summary first and the actual one second. It has to return void, because a
// failing ASSERT returns from the function; that ends only this comparison, and the calling test
// goes on with its next statement.
void expectSameSummary(const SaleSummary& e, const SaleSummary& a) {
    // Amounts are sums of binary doubles, so 23.30 may differ in its last digits; 1e-9 absorbs
    // that and still tells one cent apart. It cannot tell 0 from a hair below zero, which is why
    // cancelled roundings have a test of their own.
    constexpr double eps = 1e-9;
    EXPECT_EQ(static_cast<int>(a.kind), static_cast<int>(e.kind));
    EXPECT_EQ(a.closeNumber, e.closeNumber);
    EXPECT_EQ(text(a.minDate), text(e.minDate));
    EXPECT_EQ(text(a.maxDate), text(e.maxDate));
    EXPECT_EQ(a.minNumber, e.minNumber);
    EXPECT_EQ(a.maxNumber, e.maxNumber);
    EXPECT_EQ(a.minCounter, e.minCounter);
    EXPECT_EQ(a.maxCounter, e.maxCounter);
    // The loop only visits expected rates, so an extra rate in the actual map would go unseen
    // without the size check. The other maps below are compared with the same pairing.
    EXPECT_EQ(a.vatTotals.size(), e.vatTotals.size());
    for (const auto& [rate, v] : e.vatTotals) {
        auto it = a.vatTotals.find(rate);
        // Has to stop here: the next lines dereference the iterator, which must not be end().
        ASSERT_NE(it, a.vatTotals.end()) << "rate " << rate;
        EXPECT_NEAR(it->second.turnover, v.turnover, eps) << "rate " << rate;
        EXPECT_NEAR(it->second.vat, v.vat, eps) << "rate " << rate;
        EXPECT_EQ(it->second.vatClass, v.vatClass) << "rate " << rate;
    }
    EXPECT_EQ(a.voPurchaseLines, e.voPurchaseLines);
    EXPECT_NEAR(a.invoicePayments, e.invoicePayments, eps);
    EXPECT_NEAR(a.invoiceRounding, e.invoiceRounding, eps);
    EXPECT_NEAR(a.voSale, e.voSale, eps);
    EXPECT_NEAR(a.voPurchase, e.voPurchase, eps);
    EXPECT_NEAR(a.invoiceRoundingUp, e.invoiceRoundingUp, eps);
    EXPECT_NEAR(a.receiptRoundingUp, e.receiptRoundingUp, eps);
    EXPECT_NEAR(a.receiptRoundingDown, e.receiptRoundingDown, eps);
    EXPECT_NEAR(a.invoiceRoundingDown, e.invoiceRoundingDown, eps);
    EXPECT_NEAR(a.receiptRounding, e.receiptRounding, eps);
    EXPECT_EQ(a.tenders.size(), e.tenders.size());
    // A missing tender is replaced by 1e99, so the check fails with the tag in its message instead
    // of at() throwing.
    for (const auto& [tag, v] : e.tenders) EXPECT_NEAR(a.tenders.count(tag) ? a.tenders.at(tag) : 1e99, v, eps) << tag;
    EXPECT_EQ(a.receiptTypes.size(), e.receiptTypes.size());
    for (const auto& [type, v] : e.receiptTypes) {
        ASSERT_TRUE(a.receiptTypes.count(type)) << type;
        EXPECT_EQ(a.receiptTypes.at(type).count, v.count) << type;
        EXPECT_NEAR(a.receiptTypes.at(type).amount, v.amount, eps) << type;
    }
    EXPECT_EQ(a.movements.size(), e.movements.size());
    for (const auto& [key, v] : e.movements) {
        ASSERT_TRUE(a.movements.count(key)) << key;
        EXPECT_EQ(a.movements.at(key).count, v.count) << key;
        EXPECT_NEAR(a.movements.at(key).amount, v.amount, eps) << key;
    }
    // The pairs hold pointers, so one loop body serves both item maps without copying them.
    for (auto [expected, actual] : {std::pair{&e.negativeItems, &a.negativeItems},
                                    std::pair{&e.correctionItems, &a.correctionItems}}) {
        EXPECT_EQ(actual->size(), expected->size());
        for (const auto& [name, v] : *expected) {
            // The lookup uses the CP1250 name as it is; only the failure message is converted to
            // UTF-8.
            ASSERT_TRUE(actual->count(name)) << cp1250ToUtf8(name);
            EXPECT_EQ(actual->at(name).count, v.count) << cp1250ToUtf8(name);
            EXPECT_NEAR(actual->at(name).amount, v.amount, eps) << cp1250ToUtf8(name);
            EXPECT_EQ(actual->at(name).negativeType, v.negativeType) << cp1250ToUtf8(name);
        }
    }
    EXPECT_EQ(a.specialRegimes.size(), e.specialRegimes.size());
    for (const auto& [code, v] : e.specialRegimes)
        EXPECT_NEAR(a.specialRegimes.count(code) ? a.specialRegimes.at(code) : 1e99, v, eps) << code;
    EXPECT_EQ(a.uid, e.uid);
    EXPECT_EQ(a.okp, e.okp);
    EXPECT_EQ(a.uniqueNumber, e.uniqueNumber);
    EXPECT_EQ(a.mailAddr, e.mailAddr);
    EXPECT_EQ(a.transactionId, e.transactionId);
    EXPECT_EQ(a.number, e.number);
    EXPECT_EQ(a.receiptTypeCode, e.receiptTypeCode);
    EXPECT_NEAR(a.amount, e.amount, eps);
    EXPECT_NEAR(a.rounding, e.rounding, eps);
    EXPECT_EQ(text(a.date), text(e.date));
    EXPECT_EQ(text(a.dateReg), text(e.dateReg));
    EXPECT_EQ(a.specialRegimeNames, e.specialRegimeNames);
}

// The seven configured slots with nothing sold: 0 % ends with the class of the
// last slot that holds 0 (the former third rate).
void seededRates(SaleSummary& e) {
    // Each value is turnover, VAT, VAT class. Seven slots give six entries because 0 % occurs
    // twice and the map keeps one entry per rate. A test that replaces an entry must repeat its
    // class.
    e.vatTotals = {{0, {0, 0, 6}}, {5, {0, 0, 3}}, {10, {0, 0, 5}}, {19, {0, 0, 2}}, {20, {0, 0, 4}}, {23, {0, 0, 1}}};
}

// The open receipts registered without error: 1-9, both 12s, the apostrophe, 14.
SaleSummary openDay(const Clock& clock, SummaryKind kind) {
    SaleSummary e(&clock);
    e.kind = kind;
    // The fixture already holds close number 1, so the summary carries the next number.
    e.closeNumber = 2;
    e.minDate = tmOf(2026, 12, 14, 8, 1);
    e.maxDate = tmOf(2026, 12, 14, 8, 15);
    e.minNumber = "2612140'013";  // the apostrophe sorts before the digits
    // The counter is read from the seventh character on: "00014" gives 14 for the highest number,
    // while "0'013" is not all digits and gives 0.
    e.minCounter = 0;
    e.maxNumber = "26121400014";
    e.maxCounter = 14;
    seededRates(e);
    // The five turnovers add up to 40.79, exactly the amount of receipt type 'b' below; invoice
    // payments and their 0.03 rounding stay out of the day's VAT table.
    e.vatTotals[0] = {4.49, 0, 6};
    e.vatTotals[5] = {5.00, 0.24, 3};
    e.vatTotals[19] = {5.00, 0.80, 2};
    e.vatTotals[20] = {3.00, 0.50, 4};
    // The VAT is not derived from the total: 23.30 * 23 / 123 is 4.357 and would round to 4.36,
    // whereas the expected value is 4.35.
    e.vatTotals[23] = {23.30, 4.35, 1};
    e.voPurchaseLines = 1;
    // Payment and rounding are held apart here, but type 'B' and tender 2 below show their sum,
    // 100.03.
    e.invoicePayments = 100.00;
    e.invoiceRounding = 0.03;
    e.invoiceRoundingUp = 0.03;
    e.voSale = 1.00;
    e.voPurchase = -0.50;
    e.receiptRoundingUp = 0.01;
    e.receiptRoundingDown = -0.02;
    // Sum of the two directions above: 0.01 - 0.02.
    e.receiptRounding = -0.01;
    // The tenders add up to 240.82 and the receipt types to 247.82; the difference is the 7.00 of
    // type 'N'. The type counts add up to 13 receipts.
    e.tenders = {{1, 117.28}, {2, 100.03}, {3, 23.51}};
    e.receiptTypes = {{'B', {1, 100.03}}, {'N', {1, 7.00}}, {'V', {2, 70.00}}, {'b', {8, 40.79}}, {'v', {1, 30.00}}};
    e.movements = {{"V1", {1, 50.00}}, {"V3", {1, 20.00}}, {"v1", {1, 30.00}}};
    // Each value is count, amount, negative type. The keys must be CP1250, or the accented names
    // would not match those in the summary.
    e.negativeItems = {{"Round", {1, -0.02, 6}},
                       {utf8ToCp1250("Vrátenie tovaru"), {1, -3.00, 1}},
                       {utf8ToCp1250("Zľava"), {1, -1.00, 2}}};
    e.correctionItems = {{"Oprava predaja", {1, 2.00, 7}}};
    // RND equals the receipt rounding of -0.01 and leaves out the 0.03 of the invoice, although
    // that invoice read alone shows 0.03 under RND.
    e.specialRegimes = {{"PDP", 4.00}, {"RND", -0.01}};
    return e;
}

class SaleSummaryTest : public SummaryTest {
protected:
    void SetUp() override {
        SummaryTest::SetUp();
        service = makeService();
        writeFixture(*service);
    }
    SaleSummary read(SummaryKind kind, const Interval& range = {}) { return service->readSummary("CHDU-1", kind, range); }
    // Tests that need another report width or an empty directory reset this before making their
    // own service.
    std::unique_ptr<SummaryService> service;
};

// Daily is read last, so the row count in between speaks for the intermediate read alone.
TEST_F(SaleSummaryTest, IntermediateAndDailyTakeTheOpenValidReceipts) {
    expectSameSummary(openDay(clock, SummaryKind::Intermediate), read(SummaryKind::Intermediate));
    RawDb raw(dbPath());
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM DailySummary"), "1");  // the X report writes nothing
    expectSameSummary(openDay(clock, SummaryKind::Daily), read(SummaryKind::Daily));
}

// A kind stored as no integer value (an older program's or a hand's edit) equals no
// kind's id: the item counts under no kind, not under the integer it would be cut to.
TEST_F(SaleSummaryTest, AKindThatIsNoIntegerValueCountsUnderNone) {
    RawDb raw(dbPath());
    // Cut to an integer, 1.5 would become 1, the type of "Vrátenie tovaru", and the item would
    // wrongly stay in the table.
    raw.exec("UPDATE Item SET negativeTypeId = 1.5 WHERE escSeq = '4ANN' AND receiptId = (SELECT id FROM Receipt "
             "WHERE uniqueNumber = '26121400004')");
    // Appending a letter turns the id into text whose leading digits a cast would still accept as
    // the old id.
    raw.exec("UPDATE Item SET specialRegId = specialRegId || 'x' WHERE escSeq = '3NNP' AND receiptId = (SELECT id "
             "FROM Receipt WHERE uniqueNumber = '26121400003')");
    // Only the two kind entries disappear. Turnovers, tenders and receipt types keep the values of
    // the open day, because the items still belong to their receipts.
    SaleSummary e = openDay(clock, SummaryKind::Intermediate);
    e.negativeItems.erase(utf8ToCp1250("Vrátenie tovaru"));
    e.specialRegimes.erase("PDP");
    expectSameSummary(e, read(SummaryKind::Intermediate));
}

// One closed receipt of 9.99 from 1 December joins the open day: 23.30 + 9.99 = 33.29, 40.79 +
// 9.99 = 50.78 and 117.28 + 9.99 = 127.27. The October receipt stays out, and the upper end of the
// range does not move.
TEST_F(SaleSummaryTest, MonthlyAddsTheClosedReceiptsOfTheMonth) {
    SaleSummary e = openDay(clock, SummaryKind::Monthly);
    e.minDate = tmOf(2026, 12, 1, 9, 0);
    e.minNumber = "26120100001";
    e.minCounter = 1;
    e.vatTotals[23] = {33.29, 6.22, 1};
    e.receiptTypes['b'] = {9, 50.78};
    e.tenders[1] = 127.27;
    expectSameSummary(e, read(SummaryKind::Monthly));
}

TEST_F(SaleSummaryTest, DateRangeTakesTheWholeLastDayAcrossTheClockChange) {
    // 25 October 2026 has 25 hours: its midnight plus 24 hours is still that day.
    Interval range;
    range.flags = Interval::ByDates;
    // Both ends name the same midnight, so the reader has to find the end of the day itself.
    range.from = range.to = std::chrono::system_clock::to_time_t(testsupport::localInstant(2026, 10, 25, 0, 0, 0));
    SaleSummary e(&clock);
    e.kind = SummaryKind::Filtered;
    e.closeNumber = 2;
    // Adding 24 hours to midnight would end the range at 23:00 on this day and lose the receipt of
    // 23:30.
    e.minDate = e.maxDate = tmOf(2026, 10, 25, 23, 30);
    e.minNumber = e.maxNumber = "26102500001";
    e.minCounter = e.maxCounter = 1;
    seededRates(e);
    e.vatTotals[23] = {6.00, 1.12, 1};
    e.receiptTypes = {{'b', {1, 6.00}}};
    e.tenders = {{1, 6.00}};
    expectSameSummary(e, read(SummaryKind::Filtered, range));
}

// The initialisers give from, to, first number, last number, flags. An end of 0 lies before the
// start and stretches the range to today, hence 9 receipts from 1 December. With both date flags
// set, 1 December alone gives one receipt of 9.99, where its month would give 9.
TEST_F(SaleSummaryTest, FilteredRangesSelectByDatesMonthAndNumbers) {
    const time_t dec14 = std::chrono::system_clock::to_time_t(testsupport::localInstant(2026, 12, 14, 0, 0, 0));
    const time_t dec1 = std::chrono::system_clock::to_time_t(testsupport::localInstant(2026, 12, 1, 0, 0, 0));
    const time_t oct1 = std::chrono::system_clock::to_time_t(testsupport::localInstant(2026, 10, 1, 0, 0, 0));
    struct Case {
        const char* name;
        Interval range;
        int bCount;  // receipts of type 'b' selected
        double bAmount;
        const char* minNumber;
        const char* maxNumber;
    };
    // Two number limits include both ends, a single one excludes itself. "Only the last" leaves
    // 6.00 from October, 9.99 from 1 December, 4.00 from the apostrophe number and 12.30 from
    // 26121400001, together 32.29. "Only the first" drops both rows numbered 26121400012 and
    // leaves 8.00. "No numbers" is the month's 50.78 plus October's 6.00. Pasted into SQL, the
    // last text would make the condition true for every row; compared as a value it matches none.
    const Case cases[] = {
        {"one day", {dec14, dec14, "", "", Interval::ByDates}, 8, 40.79, "2612140'013", "26121400014"},
        {"end before start: up to today", {dec1, 0, "", "", Interval::ByDates}, 9, 50.78, "26120100001",
         "26121400014"},
        {"month of October", {oct1, 0, "", "", Interval::ByMonth}, 1, 6.00, "26102500001", "26102500001"},
        {"dates win over the month", {dec1, dec1, "", "", Interval::ByDates | Interval::ByMonth}, 1, 9.99,
         "26120100001", "26120100001"},
        {"both numbers, inclusive", {0, 0, "26121400001", "26121400004", Interval::ByNumbers}, 4, 25.79,
         "26121400001", "26121400004"},
        {"only the last, excluded", {0, 0, "", "26121400002", Interval::ByNumbers}, 4, 32.29, "26102500001",
         "26121400001"},
        {"only the first, excluded", {0, 0, "26121400012", "", Interval::ByNumbers}, 1, 8.00, "26121400014",
         "26121400014"},
        {"no numbers: everything", {0, 0, "", "", Interval::ByNumbers}, 10, 56.78, "26102500001", "26121400014"},
        {"dates and numbers", {dec14, dec14, "26121400012", "26121400014", Interval::ByDates | Interval::ByNumbers},
         3, 11.00, "26121400012", "26121400014"},
        {"a quote in a number selects by that text", {0, 0, "2612140'013", "2612140'013", Interval::ByNumbers}, 1,
         4.00, "2612140'013", "2612140'013"},
        {"a quote that matches nothing", {0, 0, "x' OR '1'='1", "x' OR '1'='1", Interval::ByNumbers}, 0, 0,
         "NEEXISTUJE", "NEEXISTUJE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaleSummary s = read(SummaryKind::Filtered, c.range);
        // A range without matches has no 'b' entry, so the count is tested before at(), which
        // would throw.
        EXPECT_EQ(s.receiptTypes.count('b') ? s.receiptTypes.at('b').count : 0, c.bCount);
        EXPECT_NEAR(s.receiptTypes.count('b') ? s.receiptTypes.at('b').amount : 0, c.bAmount, 1e-9);
        EXPECT_EQ(s.minNumber, c.minNumber);
        EXPECT_EQ(s.maxNumber, c.maxNumber);
    }
}

// Two rows share this number, with amounts 1.00 and 2.00. Date range and receipt types span both,
// giving 8:12 to 8:13 and 3.00, while VAT, tenders, amount and date come from the newer row of
// 2.00.
TEST_F(SaleSummaryTest, NumberStoredTwiceTotalsTheNewerRowInDetail) {
    Interval range;
    range.flags = Interval::OneReceipt;
    range.numberFrom = range.numberTo = "26121400012";
    SaleSummary e(&clock);
    e.kind = SummaryKind::ByUniqueNumber;
    e.closeNumber = 2;
    e.minDate = tmOf(2026, 12, 14, 8, 12);
    e.maxDate = e.date = e.dateReg = tmOf(2026, 12, 14, 8, 13);
    e.minNumber = e.maxNumber = e.uniqueNumber = e.transactionId = "26121400012";
    e.minCounter = e.maxCounter = e.number = 12;
    e.receiptTypes = {{'b', {2, 3.00}}};  // the range and the types cover both rows
    seededRates(e);
    e.vatTotals[23] = {2.00, 0.37, 1};
    e.tenders = {{1, 2.00}};
    e.uid = "O-26121400012";
    e.okp = "OKP-26121400012";
    e.receiptTypeCode = "PD";
    e.amount = 2.00;
    expectSameSummary(e, read(SummaryKind::ByUniqueNumber, range));
}

TEST_F(SaleSummaryTest, TransactionIdFindsItsReceipt) {
    Interval range;
    // The number field carries the transaction id for this kind, and no flag is set. The id
    // differs from the receipt's unique number, so a search by unique number would find nothing.
    range.numberFrom = "TX-777";
    SaleSummary e(&clock);
    e.kind = SummaryKind::ByTransactionId;
    e.closeNumber = 2;
    e.minDate = e.maxDate = e.date = e.dateReg = tmOf(2026, 12, 14, 8, 3);
    e.minNumber = e.maxNumber = e.uniqueNumber = "26121400003";
    e.minCounter = e.maxCounter = e.number = 3;
    e.transactionId = "TX-777";
    e.receiptTypes = {{'b', {1, 8.51}}};
    seededRates(e);
    // 3.51 and 5.00 make the receipt's 8.51, which the tenders and the type entry must also reach.
    e.vatTotals[0] = {3.51, 0, 6};
    e.vatTotals[23] = {5.00, 0.93, 1};
    e.voPurchase = -0.50;
    e.voPurchaseLines = 1;
    e.receiptRoundingUp = e.receiptRounding = 0.01;
    e.tenders = {{1, 5.00}, {3, 3.51}};
    e.specialRegimes = {{"PDP", 4.00}, {"RND", 0.01}};
    e.negativeItems = {{utf8ToCp1250("Zľava"), {1, -1.00, 2}}};
    e.uid = "O-26121400003";
    e.okp = "OKP-26121400003";
    e.receiptTypeCode = "PPD";
    e.amount = 8.51;
    e.rounding = 0.01;
    expectSameSummary(e, read(SummaryKind::ByTransactionId, range));
}

TEST_F(SaleSummaryTest, InvoicePaymentBooksItsRoundingAsVatFree) {
    Interval range;
    range.numberFrom = "26121400005";
    SaleSummary e(&clock);
    e.kind = SummaryKind::ByUniqueNumber;
    e.closeNumber = 2;
    e.minDate = e.maxDate = e.date = e.dateReg = tmOf(2026, 12, 14, 8, 5);
    e.minNumber = e.maxNumber = e.uniqueNumber = e.transactionId = "26121400005";
    e.minCounter = e.maxCounter = e.number = 5;
    e.receiptTypes = {{'B', {1, 100.03}}};
    e.invoicePayments = 100.00;
    e.invoiceRoundingUp = e.invoiceRounding = 0.03;
    seededRates(e);
    // Read as a single receipt, the invoice's 0.03 does appear in the 0 % entry, under this
    // special class instead of the seeded 6. The 100.00 itself gets no VAT entry.
    e.vatTotals[0] = {0.03, 0, kVatClassFreeWithInvoiceRounding};
    e.specialRegimes = {{"RND", 0.03}};
    e.tenders = {{2, 100.03}};
    e.uid = "O-26121400005";
    e.okp = "OKP-26121400005";
    e.mailAddr = "kupujuci@example.sk";
    e.receiptTypeCode = "PUF";
    e.amount = 100.03;
    e.rounding = 0.03;
    expectSameSummary(e, read(SummaryKind::ByUniqueNumber, range));
}

TEST_F(SaleSummaryTest, NumberWithApostropheIsFoundAndUnknownNumbersGiveTheDefaults) {
    Interval range;
    range.numberFrom = "2612140'013";
    SaleSummary s = read(SummaryKind::ByUniqueNumber, range);
    EXPECT_EQ(s.uniqueNumber, "2612140'013");
    EXPECT_EQ(s.receiptTypeCode, "PD");
    EXPECT_EQ(s.minCounter, 0);  // not digits from the seventh character on: no counter, no failure
    EXPECT_NEAR(s.vatTotals.at(23).turnover, 4.00, 1e-9);

    range.numberFrom = "' OR 1=1 --";
    SaleSummary none = read(SummaryKind::ByUniqueNumber, range);
    // An unknown number leaves the summary as constructed, without the seeded rates; only the kind
    // and the next close number are filled in.
    SaleSummary e(&clock);
    e.kind = SummaryKind::ByUniqueNumber;
    e.closeNumber = 2;
    expectSameSummary(e, none);
}

// The two entry points report a missing id differently: readSummary throws, makeSummaryText
// returns -1. The row count shows that the refused close wrote nothing.
TEST_F(SaleSummaryTest, ReadingNeedsTheChduId) {
    EXPECT_THROW(service->readSummary(nullptr, SummaryKind::Intermediate, {}), std::invalid_argument);
    EXPECT_THROW(service->readSummary("", SummaryKind::Intermediate, {}), std::invalid_argument);
    EXPECT_EQ(service->makeSummaryText("", SummaryKind::Daily, {}), -1);
    EXPECT_EQ(RawDb(dbPath()).scalar("SELECT COUNT(*) FROM DailySummary"), "1");
}

// Roundings up and down that cancel out add up in binary to a hair below zero: the
// summary holds them as 0, so nothing that reads it shows -0.00.
TEST_F(SaleSummaryTest, RoundingsThatCancelOutAreZeroNotBelow) {
    RawDb raw(dbPath());
    const std::string receiptItems = "receiptId IN (SELECT id FROM Receipt WHERE type = 'b')";
    raw.exec("UPDATE Item SET amount = -0.1 WHERE escSeq = '6ANC' AND " + receiptItems);
    raw.exec("UPDATE Item SET amount = 0.3 WHERE escSeq = '3NNC' AND " + receiptItems);
    // Copying the 0.3 row supplies the other columns and adds -0.2 to the same receipt. In
    // doubles, 0.3 - 0.1 - 0.2 comes to about -2.8e-17 instead of 0.
    raw.exec("INSERT INTO Item(receiptId, negativeTypeId, specialRegId, name, amount, quantity, vat, mj, escSeq, repair) "
             "SELECT receiptId, negativeTypeId, specialRegId, name, -0.2, quantity, vat, mj, '6ANC', repair FROM Item "
             "WHERE escSeq = '3NNC' AND " + receiptItems);
    // Formatting keeps the sign, so a tiny negative would print as "-0.00" and fail, where a
    // comparison with a tolerance would pass.
    auto cents = [](double amount) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", amount);
        return std::string(text);
    };
    for (SummaryKind kind : {SummaryKind::Intermediate, SummaryKind::Monthly}) {
        const SaleSummary s = read(kind);
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_EQ(cents(s.receiptRounding), "0.00");
        ASSERT_TRUE(s.specialRegimes.count("RND"));
        EXPECT_EQ(cents(s.specialRegimes.at("RND")), "0.00");
        EXPECT_NE(cents(s.receiptRoundingUp), "0.00") << "a real sum stays";
    }
}

// A VAT rate no receipt can have (a damaged file) is the database's error, for every
// kind of summary and before a close writes anything; a rate at the edge is read.
TEST_F(SaleSummaryTest, AnImpossibleVatRateIsADamagedDatabase) {
    RawDb raw(dbPath());
    // Picks an open receipt, so both kinds below and the daily close have to read it. Each case
    // overwrites the rate of the one before.
    const std::string oneReceipt = " WHERE id = (SELECT MIN(id) FROM Receipt WHERE type = 'b' AND summaryId = 0)";
    struct Case {
        const char* rate;
        bool damaged;
    };
    // SQLite reads 9e999 as infinity; -5.8e303 is finite but far beyond any integer type. -1 and
    // 100.5 lie just outside the accepted range, whose ends 0 and 100 must still be read.
    for (const Case& c : {Case{"-5.8e303", true}, Case{"9e999", true}, Case{"-9e999", true}, Case{"-1", true},
                          Case{"100.5", true}, Case{"100", false}, Case{"0", false}}) {
        SCOPED_TRACE(c.rate);
        raw.exec(std::string("UPDATE Receipt SET vatb = ") + c.rate + oneReceipt);
        for (SummaryKind kind : {SummaryKind::Intermediate, SummaryKind::Monthly}) {
            if (!c.damaged) {
                EXPECT_NO_THROW(read(kind));
                continue;
            }
            try {
                read(kind);
                // Reached only when the read did not throw. It records the failure without leaving
                // the loop, so the other rates are still tried.
                ADD_FAILURE() << "read";
            } catch (const FmException& e) {
                EXPECT_EQ(e.code(), kDatabaseErrorCode);
                EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
            }
        }
        if (c.damaged) {
            EXPECT_THROW(service->makeSummaryText("CHDU-1", SummaryKind::Daily, {}), FmException);
            EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM DailySummary"), "1") << "no close";
        }
    }
}

// ---- the daily close -------------------------------------------------------------------

TEST_F(SaleSummaryTest, DailyCloseWritesOneRowAndStampsTheCountedReceipts) {
    RawDb raw(dbPath());
    const auto openBefore = raw.rows("SELECT id FROM Receipt WHERE summaryId = 0 ORDER BY id");
    ASSERT_EQ(openBefore.size(), 14u);  // the error receipt (errCode -5) included

    ASSERT_GT(service->makeSummaryText("CHDU-1", SummaryKind::Daily, {}), 0);
    EXPECT_EQ(raw.rows("SELECT id, date FROM DailySummary ORDER BY id"),
              (std::vector<std::string>{"1|2026-12-01 20:00:00", "2|2026-12-14 10:00:00"}));
    // All 14 open receipts are stamped, one more than the 13 that are totalled, because the error
    // receipt is closed along with them. The two receipts of close 1 keep their stamp.
    EXPECT_EQ(raw.rows("SELECT id FROM Receipt WHERE summaryId = 2 ORDER BY id"), openBefore);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM Receipt WHERE summaryId = 1"), "2");
    EXPECT_NE(service->getText().find("DU: 2\r\n"), std::string::npos);

    // Nothing open: the second close writes nothing and reports the next number.
    ASSERT_GT(service->makeSummaryText("CHDU-1", SummaryKind::Daily, {}), 0);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM DailySummary"), "2");
    EXPECT_NE(service->getText().find("DU: 3\r\n"), std::string::npos);
    EXPECT_FALSE(service->hasOpenReceipts());
}

TEST_F(SaleSummaryTest, FaultBetweenTheTwoStatementsLeavesNoRowAndNoStamp) {
    RawDb raw(dbPath());
    // The trigger aborts the stamping of the receipts, after the summary row has been inserted.
    // Both statements must therefore share one transaction, or row 2 would remain with no receipts
    // belonging to it.
    raw.exec("CREATE TRIGGER injected_fault BEFORE UPDATE OF summaryId ON Receipt "
             "BEGIN SELECT RAISE(ABORT, 'injected fault'); END");
    EXPECT_THROW(service->makeSummaryText("CHDU-1", SummaryKind::Daily, {}), SQLite3Error);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM DailySummary"), "1");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM Receipt WHERE summaryId = 0"), "14");
    EXPECT_EQ(service->getText(), "");

    // Without the fault the same close goes through with the same number.
    raw.exec("DROP TRIGGER injected_fault");
    EXPECT_GT(service->makeSummaryText("CHDU-1", SummaryKind::Daily, {}), 0);
    // Stamp 2 shows that the failed attempt did not use up the number.
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM Receipt WHERE summaryId = 2"), "14");
}

TEST_F(SaleSummaryTest, CloseWhoseTextCannotBeBuiltWritesNothing) {
    service.reset();
    // One column below the minimum makes the text fail although there are receipts to close, so
    // the text has to be built before the close is committed.
    auto narrow = makeService(kMinReportWidth - 1);
    try {
        narrow->makeSummaryText("CHDU-1", SummaryKind::Daily, {});
        FAIL() << "no error";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), kSummaryTextError);
    }
    EXPECT_EQ(narrow->getText(), "");
    RawDb raw(dbPath());
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM DailySummary"), "1");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM Receipt WHERE summaryId = 0"), "14");
}

TEST_F(SaleSummaryTest, NoReceiptCanArriveWhileTheDayIsClosed) {
    // The insert below runs on the same thread as the close, so waiting for the lock could not
    // succeed; with no wait it reports busy at once.
    RawDb other(dbPath(), 0);  // another writer that does not wait
    int insertDuringClose = SQLITE_OK;
    // The callback runs inside the close, before its commit, while the write lock is held. An
    // insert let in at this point could be stamped as closed without having been totalled.
    SaleSummary s = readSaleSummary(service->database(), SummaryKind::Daily, {}, kSlots, clock, [&](const SaleSummary&) {
        insertDuringClose = other.tryExec("INSERT INTO Receipt(uniqueNumber, errCode) VALUES('26121400099', 1)");
    });
    EXPECT_EQ(insertDuringClose, SQLITE_BUSY);
    EXPECT_EQ(s.closeNumber, 2);
    // After the commit a new receipt stays open for the next close.
    other.exec("INSERT INTO Receipt(uniqueNumber, errCode) VALUES('26121400099', 1)");
    EXPECT_EQ(other.scalar("SELECT summaryId FROM Receipt WHERE uniqueNumber = '26121400099'"), "0");
    EXPECT_TRUE(service->hasOpenReceipts());
}

TEST_F(SaleSummaryTest, EmptyDatabaseGivesTheDefaultsAndCloseWritesNothing) {
    // The service has to let go of its database before the directory is deleted.
    service.reset();
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    auto empty = makeService();
    SaleSummary e(&clock);
    e.kind = SummaryKind::Daily;
    // With no earlier close the numbering starts at 1. The table exists but stays empty, so a day
    // without receipts uses up no number.
    e.closeNumber = 1;
    expectSameSummary(e, empty->readSummary("CHDU-1", SummaryKind::Daily, {}));
    EXPECT_EQ(RawDb(dbPath()).scalar("SELECT COUNT(*) FROM DailySummary"), "0");
}

}  // namespace
}  // namespace sumtest
