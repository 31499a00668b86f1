// The cash register's own documents, byte for byte: the coin count of the worked
// example, and the cash operations and invoice payments as goldens.
#include "config/Configuration.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "model/bills/BillTextBuilder.h"
#include "support/Dates.h"

#include <gtest/gtest.h>

#include <clocale>

using orvik::zk7300::bll::BillTextBuilder;
using orvik::zk7300::bll::InvoicePayment;

namespace {

// Full rows fill these 40 columns: MINCOVKA (8), 13 blanks and the 19-character time.
const std::string kSeparator = std::string(40, '-') + "\r\n";

class BillTextBuilderTest : public ::testing::Test {
protected:
    BillTextBuilderTest() {
        auto c = std::make_shared<AppConfig>();
        // The four characters 0x0A stand here as text; the documents end the footer with a real
        // line feed.
        c->footer = "Dakujeme0x0A";
        config = c;
    }
    std::shared_ptr<const AppConfig> config;
    ManualClock clock{testsupport::localInstant(2026, 3, 14, 9, 5, 7)};
};

}  // namespace

TEST_F(BillTextBuilderTest, CoinCountOfTheWorkedExample) {
    BillTextBuilder b(config, clock);
    // Banknotes come first, in whole euros, then coins in cents. A count of 0 prints no row. The
    // total is 10 x 2 = 20 EUR plus 50 x 5 = 250 cents, so 22.50.
    b.coinCountText({{10, 2}, {20, 0}}, {{50, 5}, {1, 0}});
    // The literal is split before the e because a hex escape takes every hex digit that follows:
    // joined, ESC and e would be read as one number.
    const std::string expected = "\x1Bn\r\n" + kSeparator + "MINCOVKA" + std::string(13, ' ') +
                                 "14.03.2026 09:05:07\r\n" + kSeparator +
                                 "    10 EUR  x        2 ks =       20 EUR\r\n"
                                 "    50 CENT x        5 ks =     2.50 EUR\r\n" +
                                 kSeparator + "Celkom" + std::string(22, ' ') + "   22.50 EUR\r\n" + kSeparator +
                                 "Dakujeme\n\x1B" "e";
    EXPECT_EQ(b.str(), expected);

    b.coinCountText({}, {{5, 0}});
    EXPECT_EQ(b.str(), "\x1Bn\r\n" + kSeparator + "MINCOVKA" + std::string(13, ' ') + "14.03.2026 09:05:07\r\n" +
                           kSeparator + kSeparator + "Celkom" + std::string(22, ' ') + "    0.00 EUR\r\n" + kSeparator +
                           "Dakujeme\n\x1B" "e")
        << "each document replaces the one before; no counts, no lines";

    // The largest count a field takes, times the largest banknote, needs more than 32 bits.
    b.coinCountText({{500, 2147483647}}, {{50, 2147483647}});
    // 500 x 2147483647 = 1073741823500: the row grows past 40 columns and no digit is cut.
    EXPECT_NE(b.str().find("   500 EUR  x  2147483647 ks = 1073741823500 EUR\r\n"), std::string::npos) << b.str();
    EXPECT_NE(b.str().find("    50 CENT x  2147483647 ks = 1073741823.50 EUR\r\n"), std::string::npos) << b.str();
}

TEST_F(BillTextBuilderTest, CashDepositsAndWithdrawals) {
    struct Case {
        const char* name;
        // The position names the means of payment: index 0 prints as P1, index 9 as P10.
        std::vector<float> payments;
        bool withdrawal;
        std::string expected;
    };
    // Both bring their own line ends. The calls pass note before by, yet the document prints by
    // first.
    const std::string by = "Vyhotovil: Jana\r\n", note = "Vklad do pokladne\r\n";
    // A zero amount prints no P row, but the k total stands even for a deposit of nothing.
    // Withdrawals are given as positive amounts and printed negated. The eleventh amount is
    // missing from the total too: 1.00, not 8.00.
    const std::vector<Case> cases = {
        {"deposit of nothing", {0, 0, 0}, false, "\x1BV^t\x1Bk 0.00\r\n" + by + note + "\x1B" "e"},
        {"withdrawal in means 3", {0, 0, 12.5f}, true,
         "\x1Bv^t\x1BP3 -12.50 EUR\r\n\x1Bk -12.50\r\n" + by + note + "\x1B" "e"},
        {"deposit in two means", {100, 0, 0, 0, 0, 0, 0, 0, 0, 0.3f}, false,
         "\x1BV^t\x1BP1 100.00 EUR\r\n\x1BP10 0.30 EUR\r\n\x1Bk 100.30\r\n" + by + note + "\x1B" "e"},
        {"the eleventh means is ignored", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, false,
         "\x1BV^t\x1BP1 1.00 EUR\r\n\x1Bk 1.00\r\n" + by + note + "\x1B" "e"},
    };
    BillTextBuilder b(config, clock);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withdrawal)
            b.withdrawalText(c.payments, note, by);
        else
            b.depositText(c.payments, note, by);
        EXPECT_EQ(b.str(), c.expected);
    }
}

TEST_F(BillTextBuilderTest, InvoicePaymentsAndTheirCancellation) {
    InvoicePayment r;
    r.payments = {20, 0, 5.5f};
    r.invoiceNumber = "FA2026/017";
    r.amount = 25.5f;
    r.customer = "Firma s.r.o.";
    r.issuedByLine = "Vyhotovil: Jana\r\n";
    r.descriptionLine = "Zaloha\r\n";
    // The builder itself adds the label and line end to the customer; the label is expected in
    // CP1250.
    const std::string customer = utf8ToCp1250("Odberateľ: ") + "Firma s.r.o.\r\n";
    BillTextBuilder b(config, clock);

    b.invoicePaymentText(r);
    EXPECT_EQ(b.str(), "\x1B" "B^t ^IFA2026/017^k\r\n" + std::string(24, ' ') + "\x1B" "0NNN   25.50 EUR\r\n" +
                           "\x1Bk    25.50\r\n"
                           "\x1BP1    20.00 EUR\r\n"
                           "\x1BP3     5.50 EUR\r\n" +
                           customer + "Vyhotovil: Jana\r\nZaloha\r\n\x1B" "e");

    // The record's amounts stay positive: the flag turns 0NNN into 9ANN and negates the total and
    // both payments. The emptied customer drops its whole row, label included.
    r.cancellation = true;
    r.customer.clear();
    b.invoicePaymentText(r);
    EXPECT_EQ(b.str(), "\x1B" "B^t ^IFA2026/017^k\r\n" + std::string(24, ' ') + "\x1B" "9ANN  -25.50 EUR\r\n" +
                           "\x1Bk   -25.50\r\n"
                           "\x1BP1   -20.00 EUR\r\n"
                           "\x1BP3    -5.50 EUR\r\n"
                           "Vyhotovil: Jana\r\nZaloha\r\n\x1B" "e");
}

TEST_F(BillTextBuilderTest, AmountsKeepTheDecimalPointUnderAnyLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied, because a later setlocale may overwrite the string that the query returned.
    const std::string saved = previous ? previous : "C";
    std::locale global = std::locale::global(std::locale::classic());
    // Both locales write a decimal comma. setlocale returns null for one that is not installed;
    // with neither, the deposit is built under the classic locale.
    if (std::setlocale(LC_ALL, "sk_SK.UTF-8") || std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        try {
            std::locale::global(std::locale(""));
        } catch (const std::exception&) {
        }
    }
    BillTextBuilder b(config, clock);
    b.depositText({1.5f}, "", "");
    // The C++ locale goes back first: setting a named one also sets the C locale, which would undo
    // the line below.
    std::locale::global(global);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(b.str(), "\x1BV^t\x1BP1 1.50 EUR\r\n\x1Bk 1.50\r\n\x1B" "e");
}
