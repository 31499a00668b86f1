#include "EkasaTestUtil.h"
#include "ekasa/ReceiptTotals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

using namespace EKasa;
using ekasatest::cp;
using ekasatest::failureOf;
using ekasatest::localInstant;

namespace {

const TaxSettings kRates{{23, 19, 0, 5, 20, 10, 0}, 45658};

// An item as the bill's item line gives it: its code decides type, level and extras.
ReceiptItem item(const char* code, int level, double price) {
    ReceiptItemBuilder b;
    const int32_t type = itemCodeTypes.at(code);
    if (type == VP) b.setVoucherNumber("V1");
    if (type == V || type == O) b.setReferenceReceiptId("O-1");
    if (type != K || price >= 0) b.setPrice(price);
    b.setItemType(type).setVatRateIndex(level).setItemCode(code).setName("x").setQuantity(1);
    if (type == K && price < 0) b.setPrice(price);
    return b.build();
}

struct Fixture : ::testing::Test {
    ManualClock afterChange{localInstant(2025, 3, 1)};
    ReceiptTotals totals(const std::vector<ReceiptItem>& items, bool payer = true,
                         const TaxSettings& s = kRates) {
        return ReceiptData::computeTotals(items, payer, s, afterChange);
    }
};

using Totals = Fixture;

}  // namespace

TEST_F(Totals, Examples) {
    {
        std::vector<ReceiptItem> items{item("1NNN", 0, 12.30)};
        auto t = totals(items);
        EXPECT_EQ(t.vatAmount(0), 2.30);
        EXPECT_EQ(t.taxBase(0), 10.00);
        EXPECT_EQ(t.total(), 12.30);
        EXPECT_TRUE(t.hasBasicRateItems());
        EXPECT_FALSE(t.hasReducedRateItems());
        EXPECT_FALSE(t.hasTaxFreeItems());
    }
    {  // a non-payer's tax-free sale
        std::vector<ReceiptItem> items{item("3NNN", 2, 5.00)};
        auto t = totals(items, false);
        EXPECT_EQ(t.vatAmount(2), 0);
        EXPECT_EQ(t.taxBase(2), 5.00);
        EXPECT_EQ(t.taxFreeAmount(), 5.00);
        EXPECT_TRUE(t.hasTaxFreeItems());
        EXPECT_FALSE(t.hasBasicRateItems());
    }
    {  // a non-payer's zero-priced item at level 0 passes and lands at level 2
        std::vector<ReceiptItem> items{item("3NNN", 2, 5.00), item("1NNN", 0, 0)};
        auto t = totals(items, false);
        EXPECT_EQ(t.taxBase(0), 0);
        EXPECT_EQ(t.taxBase(2), 5.00);
    }
    {  // a discount given as +1.00 counts as -1.00
        std::vector<ReceiptItem> items{item("1NNN", 0, 5.00), item("4BNN", 0, 1.00)};
        auto t = totals(items);
        EXPECT_EQ(t.total(), 4.00);
        EXPECT_EQ(t.vatAmount(0), 0.75);
        EXPECT_EQ(t.taxBase(0), 3.25);
    }
    {  // rounding items count in the total, never in the VAT
        std::vector<ReceiptItem> items{item("1NNN", 0, 1.00), item("3NNC", 2, 0.02)};
        auto t = totals(items);
        EXPECT_EQ(t.total(), 1.02);
        EXPECT_EQ(t.taxBase(2), 0);
        EXPECT_EQ(t.taxBase(0) + t.vatAmount(0), 1.00);
    }
    {  // deposits charged and returned
        std::vector<ReceiptItem> items{item("1NNN", 0, 1.00), item("7NNN", 2, 0.15), item("8ANN", 2, 0.15)};
        auto t = totals(items);
        EXPECT_EQ(t.depositTotal(), 0.15);
        EXPECT_EQ(t.returnedDepositTotal(), -0.15);
        EXPECT_EQ(t.total(), 1.00);
    }
    {  // sums are exact: sales and a discount that cancel leave exactly zero
        std::vector<ReceiptItem> items{item("1NNN", 0, 0.1), item("1NNN", 0, 0.2), item("4BNN", 0, -0.3),
                                       item("2NNN", 1, 1.00)};
        auto t = totals(items);
        EXPECT_EQ(t.total(), 1.00);
        EXPECT_EQ(t.vatAmount(0), 0);
    }
}

TEST_F(Totals, RefusalsInStepOrder) {
    TaxSettings thirdRateOff = kRates;
    thirdRateOff.vatRates[3] = 0;
    ReceiptItemBuilder withRef;
    withRef.setItemType(K).setPrice(1).setVatRateIndex(0).setItemCode("1NNN").setReferenceReceiptId("O-9");
    const ReceiptItem kWithReference = withRef.build();

    struct Row {
        const char* what;
        std::vector<ReceiptItem> items;
        bool payer;
        TaxSettings settings;
        int code;
        const char* message;
    };
    const Row rows[] = {
        {"reference on a K item", {kWithReference, item("1NNN", 0, 10), item("4BNN", 0, -12)}, true, kRates,
         -118, "Nepovolené použitie referenčného čísla dokladu pri položke."},
        {"level with rate 0", {item("GNNN", 3, 1)}, true, thirdRateOff, -521,
         "Nepovolené použitie predaja v hladine nastavenej na 0."},
        {"non-payer at level 0", {item("1NNN", 0, 12.30)}, false, kRates, -521,
         "Nepovolená daňová hladina pri neplátcovi DPH."},
        {"discount above sales", {item("1NNN", 0, 10), item("4BNN", 0, -12)}, true, kRates, -1231,
         "Nepovolené použitie položky typu Zľava"},
        {"voucher without sales at its level", {item("2NNN", 1, 10), item("4DNN", 0, -5)}, true, kRates, -517,
         "Nepovolené použitie položky typu Poukaz"},
        {"only deducted advances", {item("4CNN", 0, -5), item("5CNN", 1, -1)}, true, kRates, -518,
         "Nepovolené použitie položky typu Záloha"},
        {"net sale at an earlier rate", {item("1NNR", 4, 10)}, true, kRates, -519,
         "Nepovolené použitie predaja v pôvodných DPH"},
        {"voucher with a correction", {item("1NNN", 0, 10), item("4DNN", 0, -5), item("1NON", 0, 1)}, true, kRates,
         -517, "Nepovolené použitie položky typu Poukaz"},
        {"voucher with a return", {item("1NNN", 0, 10), item("4DNN", 0, -5), item("4ANN", 0, -1)}, true, kRates,
         -517, "Nepovolené použitie položky typu Poukaz"},
        {"voucher above sales", {item("1NNN", 0, 1), item("4DNN", 0, 5)}, true, kRates, -517,
         "Nepovolené použitie položky typu Poukaz"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto [code, msg] = failureOf([&] { ReceiptData::computeTotals(r.items, r.payer, r.settings, afterChange); });
        EXPECT_EQ(code, r.code);
        EXPECT_EQ(msg, cp(r.message));
    }
}

TEST_F(Totals, CombinationsThatPass) {
    EXPECT_NO_THROW(totals({item("4CNN", 0, -5), item("1NNN", 0, 10)}));
    EXPECT_NO_THROW(totals({item("4ANR", 4, -10)}));  // a return at an earlier rate, no sale there
    EXPECT_NO_THROW(totals({item("1NNN", 0, 20), item("4DNN", 0, -12)}));
    EXPECT_NO_THROW(totals({item("1NNN", 0, 0)}, false));
}

TEST(TotalsDate, NewLevelsOnlyFromTheChangeDay) {
    struct Row { const char* what; std::chrono::system_clock::time_point now; int32_t changeDay; bool refused; };
    const Row rows[] = {
        {"last second before", localInstant(2024, 12, 31, 23, 59, 59), 45658, true},
        {"first second of the day", localInstant(2025, 1, 1, 0, 0, 0), 45658, false},
        {"a year before", localInstant(2024, 1, 1), 45658, true},
        {"later day configured", localInstant(2025, 1, 1), 45659, true},
        {"on the later day", localInstant(2025, 1, 2, 0, 0, 0), 45659, false},
    };
    for (const char* code : {"GNNN", "1NNR"}) {
        const int level = code[0] == 'G' ? 3 : 4;
        // A net sale at an earlier rate is refused on its own; a deducted advance
        // payment of the same size leaves only the date rule to speak.
        std::vector<ReceiptItem> items{item(code, level, 1.0)};
        if (level == 4) items.push_back(item("4CNR", 4, -1.0));
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(code) + " " + r.what);
            ManualClock clock(r.now);
            TaxSettings s = kRates;
            s.vatChangeDay = r.changeDay;
            auto [c, msg] = failureOf([&] { ReceiptData::computeTotals(items, true, s, clock); });
            if (r.refused) {
                EXPECT_EQ(c, -519);
                EXPECT_EQ(msg, cp("Nepovolené použitie daňových hladín pred rokom 2025"));
            } else {
                EXPECT_EQ(c, 0) << msg;
            }
        }
    }
    // Without new levels the date does not matter.
    ManualClock early(localInstant(2020, 1, 1));
    const std::vector<ReceiptItem> basic{item("1NNN", 0, 1)};
    EXPECT_NO_THROW(ReceiptData::computeTotals(basic, true, kRates, early));
}

namespace {

// The totals point into the item list they were computed from, so only a list that
// outlives them may be given: a temporary (or moved-from) list must not compile.
template <class Items>
concept TotalsAccept = requires(Items&& items, const TaxSettings& s, const Clock& c) {
    ReceiptData::computeTotals(std::forward<Items>(items), true, s, c);
};
static_assert(TotalsAccept<std::vector<ReceiptItem>&>);
static_assert(TotalsAccept<const std::vector<ReceiptItem>&>);
static_assert(!TotalsAccept<std::vector<ReceiptItem>>);
static_assert(!TotalsAccept<const std::vector<ReceiptItem>>);

}  // namespace

TEST(TotalsRules, VatFromGross) {
    struct Row { double gross; int16_t rate; double vat; };
    const Row rows[] = {
        {12.30, 23, 2.30}, {-12.30, 23, -2.30}, {0.05, 23, 0.01}, {0, 23, 0},
        {100, 20, 16.67},  {0.03, 20, 0.01},    {-0.03, 20, -0.01}, {10, 0, 0}, {9999999.99, 99, 4974874.37},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.gross) + " @" + std::to_string(r.rate));
        EXPECT_EQ(vatFromGross(r.gross, r.rate), r.vat);
    }
}

TEST(TotalsRules, ItemCodeClassifiers) {
    struct Row { const char* code; bool correction; int advance; int voucher; int discount; bool ret; };
    const int n = -1;
    const Row rows[] = {
        {"1NNN", false, n, n, n, false}, {"1NON", true, n, n, n, false},  {"GNOR", true, n, n, n, false},
        {"7NON", false, n, n, n, false}, {"4AOR", true, n, n, n, false},  {"4CNN", false, 0, n, n, false},
        {"5CNN", false, 1, n, n, false}, {"HCNN", false, 3, n, n, false}, {"4CNR", false, 4, n, n, false},
        {"5CNR", false, 5, n, n, false}, {"HCNR", false, 6, n, n, false}, {"6CNP", false, 2, n, n, false},
        {"4CON", true, n, n, n, false},  {"4DNN", false, n, 0, n, false}, {"6DNZ", false, n, 2, n, false},
        {"HBNR", false, n, n, 6, false}, {"5BNN", false, n, n, 1, false}, {"6BNN", false, n, n, 2, false},
        {"4ANN", false, n, n, n, true},  {"HANR", false, n, n, n, true},  {"6ANN", false, n, n, n, true},
        {"6ANC", false, n, n, n, false}, {"4AON", true, n, n, n, false},  {"8ANN", false, n, n, n, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(isCorrectionCode(r.code), r.correction);
        EXPECT_EQ(depositReturnLevel(r.code).value_or(n), r.advance);
        EXPECT_EQ(voucherLevel(r.code).value_or(n), r.voucher);
        EXPECT_EQ(discountLevel(r.code).value_or(n), r.discount);
        EXPECT_EQ(isReturnCode(r.code), r.ret);
    }
    EXPECT_FALSE(isCorrectionCode(""));
    EXPECT_FALSE(isReturnCode(""));
}
