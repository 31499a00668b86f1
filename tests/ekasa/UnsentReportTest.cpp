// The unsent data report: its header with the filter, and the entry of each type of
// offline receipt, byte for byte.
#include "EkasaFixtures.h"
#include "EkasaTestUtil.h"
#include "config/Configuration.h"
#include "ekasa/Client.h"
#include "ekasa/Identity.h"
#include "ekasa/SwId.h"
#include "ekasa/UnsentReport.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <sstream>

using namespace EKasa;
using ekasatest::failureOf;
using ekasatest::localInstant;

namespace {

// The header prints this rule three times: above the title, below it and as the last line.
const std::string kRule(40, '-');
const std::string kCrLf = "\r\n";

// Receipt entries are expected in code page 1250, the header in 852. In 1250 each letter is one
// byte, so the padding below can be counted in letters.
std::string ansi(const std::string& utf8) { return utf8ToCp1250(utf8); }

std::string filterText(const BillFilter& filter) {
    std::ostringstream out;
    writeFilterText(out, filter);
    return out.str();
}

// Each test gets a fresh client, settings and two fixed clocks. The settings hold a pointer to a
// clock of the same fixture, so a test changes the time by pointing it at the other member.
class UnsentReport : public ::testing::Test {
protected:
    void SetUp() override {
        ekasatest::installExchangeSettings("1.3.4");
        client.setIdentity(parseIdentity(ekasatest::identityXml()));
        // An item's VAT level is an index into this list: level 0 prints 23, level 1 prints 19 and
        // level 2 prints 0.
        settings.tax.vatRates = {23, 19, 0, 5, 20, 10, 0};
        settings.clock = &afterChange;
    }
    // The configuration is shared by the whole test program, and the header test changes it, so it
    // is reset after each test.
    void TearDown() override { ConfigLocator::reset(); }

    Client client;
    ManualClock afterChange{localInstant(2025, 3, 10, 9, 5, 7)};
    ManualClock beforeChange{localInstant(2024, 12, 31, 23, 0)};
    UnsentReportSettings settings;
};

TEST_F(UnsentReport, HeaderLineByLine) {
    // The clock is passed on its own here; the header does not take it from the report settings.
    const std::string header =
        unsentReportHeader(client, BillFilter(encodeDate(2025, 3, 1)).setNumbers(10, 20), afterChange);
    // Title and labels are in code page 852, and the clock's 10 March 2025, 9:05:07 appears with
    // leading zeros. The SWID stands on a line of its own below its label.
    const std::string expected = kRule + kCrLf + utf8ToCp852("      NEODOSLANÉ DATOVÉ SPRÁVY") + kCrLf + kRule +
                                 kCrLf + "KP: " + ekasatest::kCashRegisterCode + kCrLf + "SWID:" + kCrLf +
                                 checkSwId("CHDU7301", "1.3.4") + kCrLf + utf8ToCp852("Dátum: ") + "10.03.2025  " +
                                 utf8ToCp852("Čas: ") + "09:05:07" + kCrLf + "FILTER: 00010 - 00020" + kCrLf + kRule +
                                 kCrLf;
    EXPECT_EQ(header, expected);

    // With this value in the configuration the header is refused with code -557 instead of being
    // printed with another identification.
    ConfigLocator::update([](AppConfig& c) { c.chduInfo = "9.9.9"; });
    EXPECT_EQ(failureOf([&] { unsentReportHeader(client, BillFilter(), afterChange); }).first, -557);
}

TEST_F(UnsentReport, FilterTexts) {
    const double base = encodeDate(2025, 2, 1);
    // Numbers are padded to five digits but not cut: 7 becomes 00007, while 123456 keeps its six
    // digits.
    EXPECT_EQ(filterText(BillFilter(base).setNumbers(10, 20)), "00010 - 00020");
    EXPECT_EQ(filterText(BillFilter(base).setNumbers(7, 123456)), "00007 - 123456");
    // Each side joins its date with its time. Days and months have no leading zero here, unlike in
    // the header, and seconds are dropped, so 17:30:59 shows as 17:30.
    EXPECT_EQ(filterText(BillFilter(base)
                             .setDates(encodeDate(2025, 2, 1), encodeDate(2025, 2, 28))
                             .setTimes(encodeTime(8, 0), encodeTime(17, 30, 59))),
              "1.2.2025 08:00 - 28.2.2025 17:30");
    // No range chosen: the base day at 00:00 on both sides.
    EXPECT_EQ(filterText(BillFilter(base)), "1.2.2025 00:00 - 1.2.2025 00:00");
    EXPECT_EQ(filterText(BillFilter(encodeDate(2025, 12, 24))), "24.12.2025 00:00 - 24.12.2025 00:00");
}

// The price is the amount of the whole line, not of one piece: two rolls at 0.30 add 0.30 to the
// receipt. The reference is set only when one is given, so plain items carry none.
ReceiptItem goods(const std::string& name, double quantity, double price, int32_t level,
                  const char* reference = nullptr, int32_t type = K) {
    ReceiptItemBuilder b;
    b.setName(name).setItemType(type).setQuantity(quantity).setPrice(price).setVatRateIndex(level);
    if (reference) b.setReferenceReceiptId(reference);
    return b.build();
}

// The creation date is set before `fill` runs, so a row can replace it, as the one with the date
// "bad" does.
ReceiptData receipt(const std::function<void(ReceiptDataBuilder&)>& fill) {
    ReceiptDataBuilder b;
    b.setCreateDate("2025-01-31T10:15:00+01:00");
    fill(b);
    return completeReceipt(b);
}

TEST_F(UnsentReport, EntriesByType) {
    // An item line is the name padded to 21 characters, the quantity in 7 places with three
    // decimals, the rate in 2 and the price in 7 with two decimals. "Rožok" has 5 letters, hence
    // 16 spaces.
    const std::string rozok = ansi("Rožok") + std::string(16, ' ') + ";  2.000;23;   0.30" + kCrLf;
    const std::string returned = ansi("Vrátený rožok") + std::string(8, ' ') + ";  1.000;23;  -0.15" + kCrLf;
    const std::string milk = ansi("Mlieko") + std::string(15, ' ') + ";  1.500;19;   1.20" + kCrLf;
    struct Row {
        const char* what;
        ReceiptData receipt;
        std::string entry;
    };
    // The amount is set by hand in each row and printed as given, apart from the withdrawal VY,
    // where 20 comes out as -20.00. A receipt without a type gives an empty text.
    const Row rows[] = {
        {"PD",
         receipt([](ReceiptDataBuilder& b) {
             b.setReceiptType(PD).setReceiptNumber(7).setAmount(0.30);
             b.addItem(goods("Rožok", 2, 0.30, 0));
         }),
         "00007\r\n31.01.2025;10:15:00\r\n" + rozok + "0.30\r\n"},
        {"PD with a reference and a reduced item",
         receipt([](ReceiptDataBuilder& b) {
             // The amount agrees with the lines: 0.30 - 0.15 + 1.20 = 1.35. The returned item's
             // reference follows the total on its own line.
             b.setReceiptType(PD).setReceiptNumber(123456).setAmount(1.35);
             b.addItem(goods("Rožok", 2, 0.30, 0));
             b.addItem(goods("Vrátený rožok", 1, -0.15, 0, "O-AB12", V));
             b.addItem(goods("Mlieko", 1.5, 1.20, 1));
         }),
         "123456\r\n31.01.2025;10:15:00\r\n" + rozok + returned + milk + "1.35\r\nO-AB12\r\n"},
        {"UF",
         receipt([](ReceiptDataBuilder& b) {
             // An invoice payment shows the creation date without a time, then the invoice number
             // in place of items.
             b.setReceiptType(UF).setReceiptNumber(8).setInvoiceNumber("FA2025/1").setAmount(9);
         }),
         "00008\r\n31.01.2025\r\nFA2025/1\r\n9.00\r\n"},
        {"ND",
         receipt([](ReceiptDataBuilder& b) {
             // The invalid document carries its label between the number and the date.
             b.setReceiptType(ND).setReceiptNumber(9).setAmount(0.15);
             b.addItem(goods("Rožok", 2, 0.30, 0));
             b.addItem(goods("Vrátený rožok", 1, -0.15, 0, "O-AB12", V));
         }),
         "00009\r\n" + ansi("NEPLATNÝ DOKLAD") + "\r\n31.01.2025;10:15:00\r\n" + rozok + returned +
             "0.15\r\nO-AB12\r\n"},
        {"VY",
         receipt([](ReceiptDataBuilder& b) { b.setReceiptType(VY).setReceiptNumber(10).setAmount(20); }),
         "00010\r\n31.01.2025;10:15:00\r\n" + ansi("VÝBER") + "\r\n-20.00\r\n"},
        {"VK",
         receipt([](ReceiptDataBuilder& b) { b.setReceiptType(VK).setReceiptNumber(11).setAmount(50); }),
         "00011\r\n31.01.2025;10:15:00\r\nVKLAD\r\n50.00\r\n"},
        {"PPD",
         receipt([](ReceiptDataBuilder& b) {
             // A paragon number changes the layout: the date line after the receipt number
             // disappears, and after the total come the paragon number in five digits, the issue
             // date with time, and the creation date alone.
             b.setReceiptType(PD).setReceiptNumber(12).setParagonNumber(3).setAmount(0.30);
             b.setIssueDate("2025-01-30T18:40:05+01:00");
             b.addItem(goods("Rožok", 2, 0.30, 0));
         }),
         "00012\r\n" + rozok + "0.30\r\n00003\r\n30.01.2025;18:40:05\r\n31.01.2025\r\n"},
        {"PUF",
         receipt([](ReceiptDataBuilder& b) {
             b.setReceiptType(UF).setReceiptNumber(13).setParagonNumber(4).setInvoiceNumber("F77").setAmount(12.5);
             b.setIssueDate("2025-01-30T08:00:00+01:00");
         }),
         "00013\r\nF77\r\n12.50\r\n00004\r\n30.01.2025;08:00:00\r\n31.01.2025\r\n"},
        {"no type", receipt([](ReceiptDataBuilder& b) { b.setReceiptNumber(14); }), ""},
        {"long name",
         receipt([](ReceiptDataBuilder& b) {
             // This name has 30 characters, more than the 21 of the column. It is kept whole and
             // pushes the other columns to the right.
             b.setReceiptType(PD).setReceiptNumber(15).setAmount(1);
             b.addItem(goods("Chlieb celozrnný so semienkami", 1, 1, 0));
         }),
         "00015\r\n31.01.2025;10:15:00\r\n" + ansi("Chlieb celozrnný so semienkami") + ";  1.000;23;   1.00\r\n1.00\r\n"},
        {"tax-free item and a date that is no date",
         receipt([](ReceiptDataBuilder& b) {
             // A creation date that cannot be read is printed as it stands, in place of both date
             // and time.
             b.setReceiptType(PD).setReceiptNumber(16).setAmount(2).setCreateDate("bad");
             b.addItem(goods("Kniha", 1, 2, 2));
         }),
         "00016\r\nbad\r\n" + ansi("Kniha") + std::string(16, ' ') + ";  1.000; 0;   2.00\r\n2.00\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(offlineReceiptText(row.receipt, settings), row.entry);
    }
}

TEST_F(UnsentReport, VatSummaryOnlyBeforeTheVatChange) {
    const ReceiptData r = receipt([](ReceiptDataBuilder& b) {
        b.setReceiptType(PD).setReceiptNumber(7).setAmount(1.50);
        b.addItem(goods("Rožok", 2, 0.30, 0));
        b.addItem(goods("Mlieko", 1.5, 1.20, 1));
    });
    // These lines are the same on both sides of the change; only what follows them differs.
    const std::string items = ansi("Rožok") + std::string(16, ' ') + ";  2.000;23;   0.30\r\n" + ansi("Mlieko") +
                              std::string(15, ' ') + ";  1.500;19;   1.20\r\n";
    std::ostringstream after;
    writeOfflineItems(r, after, settings);
    EXPECT_EQ(after.str(), items);

    // Only the clock changes, so the summary depends on the current time and not on the receipt's
    // own date, which is in 2025 in both calls.
    settings.clock = &beforeChange;
    std::ostringstream before;
    writeOfflineItems(r, before, settings);
    // The net amount is the price divided by 1 plus the rate, and the tax is the rest: 0.30 / 1.23
    // gives 0.24 and 0.06, 1.20 / 1.19 gives 1.01 and 0.19.
    EXPECT_EQ(before.str(), items + "0.24;23;0.06\r\n1.01;19;0.19\r\n");

    // A seller who pays no VAT shows one tax-free line.
    const ReceiptData free = receipt([](ReceiptDataBuilder& b) {
        b.setReceiptType(PD).setReceiptNumber(8).setAmount(2);
        b.addItem(goods("Kniha", 1, 2, 2));
    });
    // The clock still stands before the change from the step above, so a summary is due here too.
    settings.vatPayer = false;
    std::ostringstream nonPayer;
    writeOfflineItems(free, nonPayer, settings);
    EXPECT_EQ(nonPayer.str(), ansi("Kniha") + std::string(16, ' ') + ";  1.000; 0;   2.00\r\n2.00;0;0.00\r\n");
}

}  // namespace

// The request, this report and the fiscal driver read the tax settings through
// taxSettings(AppConfig); a change day of 0 or less is no date and the default holds.
TEST(TaxSettingsOfConfiguration, ChangeDayOfZeroOrLessMeansTheDefault) {
    struct Row {
        int32_t configured;
        int32_t expected;
    };
    // 1 is the smallest day that is kept; 0 and each negative value fall back to 45658.
    const Row rows[] = {{45700, 45700}, {45658, 45658}, {1, 1}, {0, 45658}, {-1, 45658}, {INT32_MIN, 45658}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.configured);
        AppConfig config;
        config.vatRates = {21, 12, 0, 5, 20, 10, 0};
        config.dph_2025 = row.configured;
        const TaxSettings tax = taxSettings(config);
        EXPECT_EQ(tax.vatChangeDay, row.expected);
        EXPECT_EQ(tax.vatRates, config.vatRates);

        // The same values go in through the shared configuration, to show that the report's own
        // settings follow the same rule.
        ConfigLocator::update([&](AppConfig& c) { c = config; });
        EXPECT_EQ(unsentReportSettings().tax.vatChangeDay, row.expected);
    }
    ConfigLocator::reset();
}
