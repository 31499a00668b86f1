// The receipt sum check and cash rounding on loaded bills: rounding up and down with
// the generated rounding line, the five-cent floor of small amounts, VY/VK totals
// from the tenders, the rounding limit and the sum mismatch with its error record.
#include "ekasa/Bill.h"
#include "foundation/Clock.h"
#include "foundation/FmException.h"
#include "model/bills/BillPreCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace orvik::zk7300;
using orvik::zk7300::bll::checkReceiptSums;
using orvik::zk7300::bll::PreCheckSettings;

namespace {

std::string receipt(const std::string& itemPrice, const std::string& total, const std::string& cash,
                     const std::string& extraLine = "") {
    return "\x1b" "b^t\r\n^DMlieko^k^Q1^k\x1b" "2NNN " + itemPrice + "\r\n" + extraLine + "\x1bk " + total +
           "\r\n\x1bP1 " + cash + "\r\n\x1b" "e";
}

}  // namespace

TEST(CashRoundingStep, BringsAmountsToWholeFiveCents) {
    struct Case {
        double base, adj;
    };
    const Case cases[] = {{1.23, 0.02}, {1.21, -0.01}, {1.22, -0.02}, {1.24, 0.01}, {1.25, 0},   {1.20, 0},
                          {-1.23, -0.02}, {-1.21, 0.01}, {0.02, 0.03}, {-0.03, -0.02}, {0.004, 0}, {-0.004, 0},
                          {10.26, -0.01}, {10.29, 0.01}};
    for (const auto& c : cases) EXPECT_NEAR(bll::cashRoundingStep(c.base), c.adj, 1e-9) << c.base;
}

TEST(BillPreCheck, ChecksSumsAndRoundsCash) {
    struct Case {
        const char* name;
        std::string text;
        bool calcCash;
        bool calcSum;
        int error;             // 0: passes
        double total;          // the receipt's amount afterwards
        const char* itemCode;  // the rounding line's code, null: no line
    };
    const std::string roundingLine = "^DZaokr^k ^Q1^k ^M x ^k ^J0.050^k \x1b" "3NNC 0.05\r\n";
    const std::vector<Case> cases = {
        {"cash 1.23 rounds up", receipt("1.23", "1.23", "1.23"), false, false, 0, 1.25, "\x1b" "3NNC 0.02"},
        {"cash 1.21 rounds down", receipt("1.21", "1.21", "1.21"), false, false, 0, 1.20, "\x1b" "6ANC -0.01"},
        {"cash 1.25 stays", receipt("1.25", "1.25", "1.25"), false, false, 0, 1.25, nullptr},
        {"calcCash: the base is the total", receipt("1.23", "1.23", "0.00"), true, false, 0, 1.25, "\x1b" "3NNC 0.02"},
        {"sum mismatch refused", receipt("1.20", "2.00", "2.00"), false, false, -500, 0, nullptr},
        {"sum mismatch rewritten with calcSum", receipt("1.20", "2.00", "2.00"), false, true, 0, 1.20, nullptr},
        {"rounding over the limit", receipt("1.20", "1.25", "1.25", roundingLine), false, false, -1233, 0, nullptr},
        {"VY tenders against the declared amount", "\x1bv^t\r\nVyber\r\n\x1bk 20.00\r\n\x1bP1 10.00\r\n\x1b" "e", false,
         false, -558, 0, nullptr},
        {"VY total taken from the tenders", "\x1bv^t\r\nVyber\r\n\x1bk 20.00\r\n\x1bP1 10.00\r\n\x1b" "e", true, false,
         0, -10.00, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bill = be::loadBill(c.text, true);
        ASSERT_NE(bill->receiptData, nullptr);
        size_t itemsBefore = bill->receiptData->items().size();
        Zt6300ReceiptParser parser(std::array<uint16_t, 7>{20, 10, 0, 0, 0, 0, 0});
        PreCheckSettings settings;
        settings.calcCash = c.calcCash;
        settings.calcSum = c.calcSum;
        settings.roundingTenderName = "Zaokr\xfahlenie:";
        std::optional<std::string> record;
        try {
            checkReceiptSums(*bill, parser, settings, EKasa::TaxSettings{}, ClockLocator::get(),
                             [&](const std::string& r) { record = r; });
            EXPECT_EQ(c.error, 0) << "passed";
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), c.error) << e.what();
            if (c.error == -500) {
                ASSERT_TRUE(record);
                EXPECT_EQ(*record, "Nezhoda SUM v doklade\r\n" + bill->text);
            } else {
                EXPECT_FALSE(record);
            }
            continue;
        }
        EXPECT_NEAR(bill->receiptData->amount(), c.total, 1e-9);
        if (c.itemCode) {
            ASSERT_EQ(bill->receiptData->items().size(), itemsBefore + 1);
            double adj = c.total - std::stod(c.text.substr(c.text.find("\x1bk ") + 3));
            EXPECT_NEAR(bill->receiptData->items().back().price(), adj, 1e-9) << c.itemCode;
            EXPECT_EQ(bill->receiptData->items().back().itemType(), EKasa::RoundingItem);
            EXPECT_NEAR(parser.tenderAmounts().at(1), c.total, 1e-6) << "the cash tender holds the rounded amount";
            EXPECT_NEAR(parser.computedRounding(), adj, 1e-9);
        } else {
            EXPECT_EQ(bill->receiptData->items().size(), itemsBefore);
        }
    }
}

TEST(ReceiptTextEdits, NulsBecomeCaretZeroAndOnlyTheLastEscIGoes) {
    struct Case {
        std::string text, nuls, escI;
    };
    const Case cases[] = {
        {std::string("a\0b\0\0c", 6), "a^0b^0^0c", std::string("a\0b\0\0c", 6)},
        {"\x1bI one \x1bI two", "\x1bI one \x1bI two", "\x1bI one  two"},
        {"no sequence", "no sequence", "no sequence"},
        {std::string("\0", 1), "^0", std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        bll::replaceNuls(text);
        EXPECT_EQ(text, c.nuls);
        text = c.text;
        bll::removeLastEscI(text);
        EXPECT_EQ(text, c.escI);
    }
}

TEST(BillPreCheck, ReadsTenderSlotsZeroToSevenOnly) {
    auto bill = be::loadBill(receipt("1.20", "1.20", "1.20"), true);
    ASSERT_NE(bill->receiptData, nullptr);
    const auto& data = *bill->receiptData;
    double seen = 0;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(data.vatBucket(i), data.payments()[static_cast<size_t>(i)]) << i;
        seen += data.vatBucket(i);
    }
    EXPECT_NEAR(seen, 1.20, 1e-9) << "the cash tender is read";
    for (int outside : {-1, 8, 9}) EXPECT_EQ(data.vatBucket(outside), 0.0) << outside;
}
