#include "EkasaTestUtil.h"
#include "ekasa/ReceiptTotals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace EKasa;
using ekasatest::cp;
using ekasatest::failureOf;
using ekasatest::localInstant;

namespace {

const TaxSettings kRates{{23, 19, 0, 5, 20, 10, 0}, 45658};

ReceiptItem item(int32_t type, int level, double price, const char* code = "") {
    ReceiptItemBuilder b;
    if (type == VP) b.setVoucherNumber("V1");
    if (type == V || type == O) b.setReferenceReceiptId("O-1");
    b.setPrice(type == K ? std::fabs(price) : price).setItemType(type).setVatRateIndex(level).setItemCode(code);
    return b.build();
}

ReceiptDataBuilder receipt(int32_t type, std::vector<ReceiptItem> items, double declared = 0) {
    ReceiptDataBuilder b;
    b.setReceiptType(type).setAmount(declared);
    for (auto& i : items) b.addItem(i);
    return b;
}

}  // namespace

TEST(Completion, Refusals) {
    struct Row { const char* what; int32_t type; std::vector<ReceiptItem> items; int code; const char* message; };
    const Row rows[] = {
        {"PD without items", PD, {}, -116, "Bloček musí obsahovať minimálne jednu položku"},
        {"ND without items", ND, {}, -116, "Bloček musí obsahovať minimálne jednu položku"},
        {"PPD without items", PPD, {}, -116, "Bloček musí obsahovať minimálne jednu položku"},
        {"discount above goods", PD, {item(K, 0, 10), item(Z, 0, -12)}, -1231,
         "Hodnot tovaru musí byť väčšia alebo rovná ako zľava"},
        {"voucher above goods", PD, {item(K, 0, 10), item(VP, 0, -12)}, -512,
         "Hodnota poukazu musí byť menšia alebo rovná ako suma položiek v danej DPH"},
        {"discount and voucher: discount first", PD, {item(K, 1, 10), item(VP, 1, -12), item(Z, 0, -1)}, -1231,
         "Hodnot tovaru musí byť väčšia alebo rovná ako zľava"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto b = receipt(r.type, r.items);
        auto [code, msg] = failureOf([&] { completeReceipt(b); });
        EXPECT_EQ(code, r.code);
        EXPECT_EQ(msg, cp(r.message));
    }
}

TEST(Completion, PassesAndCompletes) {
    for (int32_t type : {UF, PUF, VY, VK}) {
        auto b = receipt(type, {});
        EXPECT_NO_THROW(completeReceipt(b)) << type;
    }
    auto ok = receipt(PD, {item(K, 0, 20), item(VP, 0, -12), item(K, 1, 0.1), item(K, 1, 0.2), item(Z, 1, -0.3)});
    EXPECT_NO_THROW(completeReceipt(ok));

    auto dated = receipt(PD, {item(K, 0, 1)});
    dated.setCreateDate("2024-05-01T10:00:00");
    ReceiptData done = completeReceipt(dated);
    EXPECT_EQ(done.issueDate(), "2024-05-01T10:00:00");
    auto given = receipt(PD, {item(K, 0, 1)});
    given.setCreateDate("2024-05-01T10:00:00").setIssueDate("2024-04-30T09:00:00");
    EXPECT_EQ(completeReceipt(given).issueDate(), "2024-04-30T09:00:00");

    auto rounded = receipt(PD, {item(K, 0, 1), item(RoundingItem, 2, 0.01), item(RoundingItem, 2, -0.03)});
    ReceiptData r = completeReceipt(rounded);
    EXPECT_EQ(r.rounding(), -0.02);
    EXPECT_EQ(r.items().size(), 3u);
}

TEST(Completion, AmountsAndRoundingPerReceiptType) {
    ManualClock clock(localInstant(2025, 3, 1));
    struct Row {
        const char* what;
        int32_t type;
        std::vector<ReceiptItem> items;
        double declared;
        double invoice;
        double plain;
        double recomputed;
        double difference;
    };
    const std::vector<ReceiptItem> goods998{item(K, 0, 5.00), item(K, 1, 4.98)};
    const Row rows[] = {
        {"PD", PD, goods998, 10.00, 0, 10.00, 9.98, 0.02},
        {"ND", ND, goods998, 9.98, 0, 9.98, 9.98, 0},
        {"PPD", PPD, goods998, 9.97, 0, 9.97, 9.98, 0.01},
        {"UF without items", UF, {}, 0, 100, 0, 100, 0},
        {"UF with rounding item", UF, {item(RoundingItem, 2, 0.02)}, 100.02, 100, 100.02, 100.02, 0.02},
        {"PUF", PUF, {}, 0, 50, 0, 50, 0},
        {"VY", VY, {}, 20, 0, -20, -20, 0},
        {"VK", VK, {}, -20, 0, 20, 20, 0},
        {"no type", NoReceiptType, goods998, 3, 0, 3, 3, 0},
        {"negative zero", PD, {item(K, 0, 0)}, -0.0, 0, 0, 0, 0},
        {"refund", PD, {item(V, 0, -5.00)}, -5.00, 0, -5.00, -5.00, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ReceiptDataBuilder b;
        b.setReceiptType(r.type).setAmount(r.declared).setInvoiceAmount(r.invoice);
        for (const auto& i : r.items) b.data().items().push_back(i);
        const ReceiptData& d = b.data();
        EXPECT_EQ(d.amount(), r.plain);
        EXPECT_EQ(d.amount(false, kRates, clock), r.plain);
        EXPECT_EQ(d.amount(true, kRates, clock), r.recomputed);
        if (r.recomputed == 0) {
            EXPECT_FALSE(std::signbit(d.amount(true, kRates, clock)));
        }
        EXPECT_EQ(d.roundingDifference(kRates, clock), r.difference);
    }
}

TEST(Completion, RecomputedAmountObeysTheTotalsRules) {
    ManualClock clock(localInstant(2025, 3, 1));
    ReceiptDataBuilder b;
    b.setReceiptType(PD);
    b.data().items().push_back(item(K, 0, 10, "1NNN"));
    b.data().items().push_back(item(Z, 0, -12, "4BNN"));
    auto [code, msg] = failureOf([&] { b.data().amount(true, kRates, clock); });
    EXPECT_EQ(code, -1231);
    EXPECT_EQ(msg, cp("Nepovolené použitie položky typu Zľava"));
}

TEST(Completion, CreateDateText) {
    ManualClock clock(localInstant(2025, 3, 1, 8, 30, 0));
    ReceiptDataBuilder b;
    b.setCreateDate("2024-07-15T13:45:59+02:00");
    std::tm tm = b.data().createDateText(clock);
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 6);
    EXPECT_EQ(tm.tm_mday, 15);
    EXPECT_EQ(tm.tm_hour, 13);
    EXPECT_EQ(tm.tm_min, 45);
    EXPECT_EQ(tm.tm_sec, 59);
    for (const char* unreadable : {"", "garbage", "2024-13-01T00:00:00", "2024-07-15"}) {
        b.setCreateDate(unreadable);
        std::tm now = b.data().createDateText(clock);
        EXPECT_EQ(now.tm_year, 125) << unreadable;
        EXPECT_EQ(now.tm_hour, 8) << unreadable;
    }
}
