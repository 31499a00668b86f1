// DEAS exports: records read by width, converted into the system's bill text in exact
// cents, and that text loaded back into a receipt whose totals agree.
#include "BillTestUtil.h"

#include "ekasa/ReceiptData.h"
#include "intake/Deas.h"

#include <gtest/gtest.h>

using namespace billtest;
using orvik::zk7300::be::loadBill;

namespace {

// The position of a rate is its level: 23 is level 0, 19 level 1, 5 level 3 and 20 level 4.
// Reordering the list changes the item codes and the vatRateIndex() values expected below.
const Deas::VatRates kRates{23, 19, 0, 5, 20, 10, 0};

std::string deasFixture(const std::string& name) { return fixture("deas/" + name); }

// Only Deas::Error is caught, so an exception of another type still fails the test. A conversion
// that succeeds gives "no error", which matches none of the expected messages.
std::string errorOf(const std::string& raw) {
    try {
        Deas::toBillText(raw, kRates);
    } catch (const Deas::Error& e) {
        return e.what();
    }
    return "no error";
}

// Converts before padding, so that 40 bytes are 40 printed columns. In UTF-8 "Rožok tmavý" has two
// letters of two bytes each, and padding it first would leave the field two columns short. A
// longer name is cut at 40.
std::string name40(const std::string& utf8) {
    std::string s = cp(utf8);
    s.resize(40, ' ');
    return s;
}

const std::string kHeading = "\x1B" "b^t\r\n" + cp("Názov            Suma   hlad.   Suma \r\n") +
                             cp("Množstvo    JC  bez DPH  DPH    s DPH\r\n") +
                             "----------------------------------------\r\n";

// A clock after the 2025 rate change, so that every configured level may be used.
const ManualClock& clock2025() {
    static const ManualClock c(ekasatest::localInstant(2025, 3, 1));
    return c;
}

EKasa::TaxSettings taxSettings() {
    EKasa::TaxSettings s;
    // Must keep the order of kRates: the conversion picks a code by level, and the loaded receipt
    // looks the rate up by the same level.
    s.vatRates = {23, 19, 0, 5, 20, 10, 0};
    return s;
}

}  // namespace

TEST(Deas, CashSaleBecomesAReceiptWithItemTableInExactCents) {
    // The lines add up to the total: 3.00 - 0.30 + 2.10 + 1.05 - 0.05 + 4.20 = 10.00. The discount
    // percentage is a rounded whole number: 0.05 of 1.05 is about 4.76 %, shown as 5 %.
    const std::string want =
        kHeading +
        "^D" + name40("Rožok tmavý") + "^k\r\n^Q  2.00^k^M x^k^J   1.50^k\x1B" "1NNN    3.00 EUR\r\n" +
        cp("^DZľava ") + " 10%^k ^Q1^M x^k            \x1B" "4BNN   -0.30 EUR\r\n" +
        // 2.10 stays 2.10 (single precision used to make it 2.09).
        "^D" + name40("Mlieko") + "^k\r\n^Q  1.00^k^M x^k^J   2.10^k\x1B" "2NNN    2.10 EUR\r\n" +
        // The third rate gets the third-rate codes (it used to become a negative basic-rate code).
        "^D" + name40("Čaj zelený") + "^k\r\n^Q  1.00^k^M x^k^J   1.05^k\x1BGNNN    1.05 EUR\r\n" +
        cp("^DZľava ") + "  5%^k ^Q1^M x^k            \x1BHBNN   -0.05 EUR\r\n" +
        // A single amount prints as one piece at that amount.
        "^D" + name40("Víno") + "^k\r\n^Q  1.00^k^M x^k^J   4.20^k\x1B" "1NNN    4.20 EUR\r\n" +
        "\x1Bk     10.00 EUR\r\n\x1BP1       10.00 EUR\r\n\x1B" "e";
    const std::string text = Deas::toBillText(deasFixture("cash_sale.txt"), kRates);
    EXPECT_EQ(text, want);

    // scanSettings() would hand over the clock of June 2024, which lies before the rate change, so
    // the settings are built here with the 2025 clock.
    const auto bill = loadBill(text, true, {false, &clock2025()});
    ASSERT_TRUE(bill->receiptData);
    const EKasa::ReceiptData& r = *bill->receiptData;
    EXPECT_EQ(r.receiptType(), EKasa::PD);
    EXPECT_DOUBLE_EQ(r.amount(), 10.00);
    EXPECT_DOUBLE_EQ(r.payments()[0], 10.00);
    ASSERT_EQ(r.items().size(), 6u);
    // The first character of the code carries the level: 1 and 4 give level 0, 2 gives 1, G and H
    // give 3. A discount is an item of its own at the level of the goods it belongs to, which
    // makes six items out of four.
    const int levels[6] = {0, 0, 1, 3, 3, 0};
    const char* codes[6] = {"1NNN", "4BNN", "2NNN", "GNNN", "HBNN", "1NNN"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(r.items()[i].vatRateIndex(), levels[i]) << i;
        EXPECT_EQ(r.items()[i].itemCode(), codes[i]) << i;
    }
    EXPECT_DOUBLE_EQ(r.amount(true, taxSettings(), clock2025()), r.amount());
    // A difference of doubles may leave a tiny remainder, so this check has a tolerance.
    EXPECT_NEAR(r.roundingDifference(taxSettings(), clock2025()), 0, 1e-9);
}

TEST(Deas, CreditNoteAndInvoicePaymentBecomeInvoicePayments) {
    const std::string credit = Deas::toBillText(deasFixture("credit_note.txt"), kRates);
    // A short identifier is filled up with spaces behind ^k so that the amounts line up: 6
    // characters and 7 spaces make 13. The 14 characters of the payment's identifier below get
    // none.
    EXPECT_EQ(credit, "\x1B" "B^t\r\n" + cp("Dobropis k faktúre \r\nČíslo ^I") + "DB1234^k       \x1B" "9ANN    -25.00 EUR\r\n" +
                          "\x1Bk    -25.00 EUR\r\n\x1BP1      -25.00 EUR\r\n\x1B" "e");
    const std::string payment = Deas::toBillText(deasFixture("invoice_payment.txt"), kRates);
    EXPECT_EQ(payment, "\x1B" "B^t\r\n" + cp("Hotovostná platba faktúry\r\n") + cp("Dobropis k faktúre \r\nČislo ^I") +
                           "FA202420240077^k\x1B" "0NNN    150.00 EUR\r\n" +
                           "\x1Bk    150.00 EUR\r\n\x1BP1      150.00 EUR\r\n\x1B" "e");

    struct Expect {
        std::string text, invoice;
        double amount;
    };
    // The invoice number must come back without the filler spaces, and the credit note must keep
    // its minus sign in the invoice amount, the total and the payment alike.
    for (const Expect& e : {Expect{credit, "DB1234", -25.00}, Expect{payment, "FA202420240077", 150.00}}) {
        const auto bill = loadBill(e.text, true, {false, &clock2025()});
        const EKasa::ReceiptData& r = *bill->receiptData;
        EXPECT_EQ(r.receiptType(), EKasa::UF);
        EXPECT_EQ(r.invoiceNumber(), e.invoice);
        EXPECT_DOUBLE_EQ(r.invoiceAmount(), e.amount);
        EXPECT_DOUBLE_EQ(r.amount(), e.amount);
        EXPECT_DOUBLE_EQ(r.payments()[0], e.amount);
        EXPECT_DOUBLE_EQ(r.amount(true, taxSettings(), clock2025()), e.amount);
    }
}

TEST(Deas, InvoiceTypesAndIdentifiers) {
    // Headers built field by field: series (6), number (8), type (4) at columns 248..265.
    auto header = [](const std::string& series, const std::string& number, const std::string& type) {
        std::string h = "01" + std::string(246, ' ') + series + number + type + std::string(30, ' ');
        // The summary record is 164 characters wide without its line end: the type and filler take
        // 94, the total 15 and the rest 55.
        return h + "\r\n" + "03" + std::string(92, ' ') + "          12.00" + std::string(55, ' ') + "\r\n";
    };
    const std::string tail = "\x1Bk     12.00 EUR\r\n\x1BP1       12.00 EUR\r\n\x1B" "e";
    // Type 7 gets no invoice line, only the opening and the total.
    EXPECT_EQ(Deas::toBillText(header("X Y   ", "00001234", "   7"), kRates), "\x1B" "B^t\r\n" + tail);
    // Spaces inside and behind the series and leading zeros of the number are dropped, so "A B   "
    // and "00001234" become AB1234.
    EXPECT_EQ(Deas::toBillText(header("A B   ", "00001234", "  11"), kRates),
              "\x1B" "B^t\r\n" + cp("Hotovostná platba zálohovej faktúry\r\n") + cp("Dobropis k faktúre \r\nČislo ^I") +
                  "AB1234^k       \x1B" "0NNN     12.00 EUR\r\n" + tail);
    EXPECT_EQ(Deas::toBillText(header("ABCDEF", "12345678", "  16"), kRates),
              "\x1B" "B^t\r\n" + cp("Hotovostná platba proforma faktúry\r\n") + cp("Dobropis k faktúre \r\nČislo ^I") +
                  "ABCDEF12345678^k\x1B" "0NNN     12.00 EUR\r\n" + tail);
    // A cash sale without items and summary: the heading and a total of 0.00.
    EXPECT_EQ(Deas::toBillText("01" + std::string(260, ' ') + "   2" + std::string(30, ' ') + "\n", kRates),
              kHeading + "\x1Bk      0.00 EUR\r\n\x1BP1        0.00 EUR\r\n\x1B" "e");
}

TEST(Deas, BadRecordsAreRefusedWithTheirMessage) {
    const std::string cash = deasFixture("cash_sale.txt");
    // The bare "stoi" is the what() text that libstdc++ gives the exception thrown by std::stoi,
    // so these two rows depend on the standard library in use. In the row with an extra line end,
    // the file's own last record has already taken its line end, and the two surplus bytes are
    // read as a record type.
    const struct {
        std::string raw, message;
    } cases[] = {
        {"", "Received DEAS data length is too small"},
        {"0", "Received DEAS data length is too small"},
        {deasFixture("bad_vat.txt"), "Invalid DEAS Data received: Invalid DEAS VAT value"},
        {deasFixture("bad_header.txt"), "Invalid DEAS Data received: stoi"},
        {deasFixture("bad_record.txt"), "04 is not valid DEAS type"},
        {deasFixture("bad_summary.txt"), "Invalid DEAS Data received"},
        {deasFixture("bad_item.txt"), "Invalid DEAS Data received"},
        {cash + "\r\n", "\r\n is not valid DEAS type"},
        // Without a header the document type is empty.
        {"03" + std::string(162, ' ') + "\n", "Invalid DEAS Data received: stoi"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.raw), c.message) << c.message;
}

TEST(Deas, RecordsAreReadByWidthAcrossLineEnds) {
    // The last summary counts, in either form; an item line continues on the next line.
    const std::string h = "01" + std::string(260, ' ') + "   2" + std::string(30, ' ') + "\n";
    auto summary = [](const std::string& form, const std::string& total) {
        return form + std::string(92, ' ') + total + std::string(55, ' ') + "\n";
    };
    // The form with H spends one more column on the mark, so its filler is 91 and not 92, and the
    // total still starts at column 94.
    const Deas::Document d = Deas::read(h + summary("03", "           1.00") + summary("03", "           3.00") +
                                        "02H" + std::string(91, ' ') + "           4.00" + std::string(55, ' ') + "\n");
    EXPECT_EQ(d.summary.total, "           4.00");
    EXPECT_EQ(d.summary.mark, "H");
    // An item split over two lines: fields are taken by width, the LF inside included.
    std::string item = "02A1KOD123         " + std::string("Rozok").append(35, ' ') + "ks   " + "     23" +
                       "         1" + "         1.00" + "           1.00" + std::string(14, ' ') +
                       std::string(13, ' ') + std::string(13, ' ') + std::string(13, ' ');
    ASSERT_EQ(item.size(), 162u);
    // The VAT rate takes columns 64 to 70, so a cut at 70 leaves its last digit for the next line.
    // The LF fills the seventh place of the rate, and the quantity starts with the 3 that was
    // pushed over.
    const Deas::Document split = Deas::read(h + item.substr(0, 70) + "\n" + item.substr(70) + "\r\n");
    ASSERT_EQ(split.items.size(), 1u);
    EXPECT_EQ(split.items[0].vatRate(), "     2\n");
    EXPECT_EQ(split.items[0].quantity(), "3         ");
}

TEST(Deas, NumbersReadExactly) {
    // Spaces and other foreign characters are skipped, and a minus counts only in front of the
    // digits: " 12.50-" is positive and "x-3-4" is -34. Comma and point both mark decimals, but a
    // second one ends the number, so "1.234,56" is 1.234. Cents round half away from zero and must
    // come from the digits: the double nearest to 1.005 lies just below it, and multiplying that
    // by 100 would round to 100 instead of 101.
    const struct {
        const char* field;
        double value;
        int64_t cents;
    } cases[] = {
        {"12,50", 12.5, 1250},       {" 12.50-", 12.5, 1250},    {"1 234,56", 1234.56, 123456},
        {"abc", 0, 0},               {"-7", -7, -700},           {"2.10", 2.1, 210},
        {"2.105", 2.105, 211},       {"-1.005", -1.005, -101},   {"1.234,56", 1.234, 123},
        {"x-3-4", -34, -3400},       {",5", 0.5, 50},            {"", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(Deas::parseNumber(c.field), c.value) << c.field;
        EXPECT_EQ(Deas::parseCents(c.field), c.cents) << c.field;
    }
}

TEST(Deas, DiscountOnZeroAmountAndUnknownRates) {
    auto item = [](const std::string& rate, const std::string& amount, const std::string& discount) {
        // A value must not be longer than its field: the subtraction is unsigned and would wrap to
        // a huge length.
        auto right = [](const std::string& v, std::size_t w) { return std::string(w - v.size(), ' ') + v; };
        return "02A1" + std::string(15, ' ') + std::string("Vec").append(37, ' ') + "ks   " + right(rate, 7) +
               right("1", 10) + right(amount, 13) + right(amount, 15) + std::string(14, ' ') + right(discount, 13) +
               std::string(13, ' ') + right("0", 13) + "\r\n";
    };
    const std::string h = "01" + std::string(260, ' ') + "   2" + std::string(30, ' ') + "\r\n";
    // No division by zero: the percentage of a discount on nothing is shown as 0.
    const std::string text = Deas::toBillText(h + item("23", "0.00", "1.00"), kRates);
    EXPECT_NE(text.find(cp("^DZľava ") + "  0%^k"), std::string::npos);
    // The discount is still subtracted in full, so the receipt total becomes negative.
    EXPECT_NE(text.find("\x1Bk     -1.00 EUR"), std::string::npos);
    // The rates before the change keep their level: item and discount codes marked R.
    const std::string old = Deas::toBillText(h + item("20", "2.00", "0.50"), kRates);
    // Level 4 shares the first character of its codes with level 0, and only the R in last place
    // tells them apart. The percentage is 0.50 / 2.00 = 25 %.
    EXPECT_NE(old.find("\x1B" "1NNR    2.00 EUR"), std::string::npos);
    EXPECT_NE(old.find(" 25%^k ^Q1^M x^k            \x1B" "4BNR   -0.50 EUR"), std::string::npos);
    const auto oldBill = loadBill(old, true, {false, &clock2025()});
    EXPECT_EQ(oldBill->receiptData->items()[0].vatRateIndex(), 4);
    EXPECT_EQ(oldBill->receiptData->items()[1].vatRateIndex(), 4);
    // A rate that no level has, however written, fails the whole conversion.
    for (const char* rate : {"7", "100", "65559", "-23"})
        EXPECT_EQ(errorOf(h + item(rate, "1.00", "0")), "Invalid DEAS Data received: Invalid DEAS VAT value") << rate;
}
