/*
 * Pins how a built receipt is checked and completed, which amounts it reports, and how an item
 * given as print text joins it afterwards. A ReceiptDataBuilder collects the fields and items,
 * completeReceipt() refuses bad combinations or returns the ReceiptData, and addItems() then reads
 * one further item from a TextCursor. The amounts are asked of the builder's data directly,
 * without completion. Where the current time matters a ManualClock supplies it, so the results do
 * not depend on the day of the run.
 */
#include "EkasaTestUtil.h"
#include "ekasa/ReceiptTotals.h"
#include "ekasa/TextCursor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace EKasa;
using ekasatest::cp;
using ekasatest::failureOf;
using ekasatest::localInstant;

namespace {

// The rates stand in the order of the VAT levels. 45658 is the day number of 1 January 2025, and
// the clocks below stand at 1 March 2025, after it.
const TaxSettings kRates{{23, 19, 0, 5, 20, 10, 0}, 45658};

// Gives a voucher its number and a V or O item its reference before build(). K is made positive
// whatever the caller passes; the other types keep their sign, so a discount of 12 has to be given
// as -12.
ReceiptItem item(int32_t type, int level, double price, const char* code = "") {
    ReceiptItemBuilder b;
    if (type == VP) b.setVoucherNumber("V1");
    if (type == V || type == O) b.setReferenceReceiptId("O-1");
    b.setPrice(type == K ? std::fabs(price) : price).setItemType(type).setVatRateIndex(level).setItemCode(code);
    return b.build();
}

ReceiptItem roundingItemOf(double price) {
    ReceiptItemBuilder b;
    b.setItemType(RoundingItem).setPrice(price);
    return b.build();
}

// Items go in through addItem(), so the limits of the builder apply here, unlike where a test
// pushes into data().items().
ReceiptDataBuilder receipt(int32_t type, std::vector<ReceiptItem> items, double declared = 0) {
    ReceiptDataBuilder b;
    b.setReceiptType(type).setAmount(declared);
    for (auto& i : items) b.addItem(i);
    return b;
}

}  // namespace

TEST(Completion, Refusals) {
    struct Row { const char* what; int32_t type; std::vector<ReceiptItem> items; int code; const char* message; };
    // In the last row the discount of 1 would fit the goods of 10 and it is the voucher of 12 that
    // exceeds them, yet the discount's refusal is the one reported.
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
    // These four types may be completed without items, while PD, ND and PPD above are refused with
    // -116.
    for (int32_t type : {UF, PUF, VY, VK}) {
        auto b = receipt(type, {});
        EXPECT_NO_THROW(completeReceipt(b)) << type;
    }
    // Level 0 keeps 8 of its 20 after the voucher. On level 1 the discount of 0.3 uses up the
    // goods of 0.1 and 0.2 entirely, which is still allowed.
    auto ok = receipt(PD, {item(K, 0, 20), item(VP, 0, -12), item(K, 1, 0.1), item(K, 1, 0.2), item(Z, 1, -0.3)});
    EXPECT_NO_THROW(completeReceipt(ok));

    // The create date fills in for a missing issue date, but does not replace one that was given.
    auto dated = receipt(PD, {item(K, 0, 1)});
    dated.setCreateDate("2024-05-01T10:00:00");
    ReceiptData done = completeReceipt(dated);
    EXPECT_EQ(done.issueDate(), "2024-05-01T10:00:00");
    auto given = receipt(PD, {item(K, 0, 1)});
    given.setCreateDate("2024-05-01T10:00:00").setIssueDate("2024-04-30T09:00:00");
    EXPECT_EQ(completeReceipt(given).issueDate(), "2024-04-30T09:00:00");

    // Rounding items are summed, 0.01 - 0.03 = -0.02, and also stay in the item list.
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
    // The plain amount is the declared one, with its sign turned for VY and VK. Recomputing adds
    // up the items, 5.00 + 4.98 = 9.98, or for UF the invoice amount and the rounding item, 100 +
    // 0.02; without a type it stays at the declared 3. The difference has no sign: 9.97 against
    // 9.98 gives 0.01. For UF it is not plain against recomputed, since 0 against 100 still gives
    // 0.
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
        // Pushed past addItem(), so the amounts are tested without the checks of the builder or of
        // completion.
        for (const auto& i : r.items) b.data().items().push_back(i);
        const ReceiptData& d = b.data();
        EXPECT_EQ(d.amount(), r.plain);
        EXPECT_EQ(d.amount(false, kRates, clock), r.plain);
        EXPECT_EQ(d.amount(true, kRates, clock), r.recomputed);
        // EXPECT_EQ takes -0.0 and 0 as equal, so the sign needs a check of its own.
        if (r.recomputed == 0) {
            EXPECT_FALSE(std::signbit(d.amount(true, kRates, clock)));
        }
        EXPECT_EQ(d.roundingDifference(kRates, clock), r.difference);
    }
}

// Asking for the recomputed amount can fail, so callers have to expect an error from it. The code
// -1231 is the same as in Refusals but the message differs, so the code alone does not tell the
// two apart.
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
    // The clock time is taken as written: 13:45:59 stays so and the offset +02:00 moves nothing.
    b.setCreateDate("2024-07-15T13:45:59+02:00");
    std::tm tm = b.data().createDateText(clock);
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 6);
    EXPECT_EQ(tm.tm_mday, 15);
    EXPECT_EQ(tm.tm_hour, 13);
    EXPECT_EQ(tm.tm_min, 45);
    EXPECT_EQ(tm.tm_sec, 59);
    // A text that cannot be read in full gives the time of the clock and no error. A date without
    // a time counts as unreadable too, and its day is not kept.
    for (const char* unreadable : {"", "garbage", "2024-13-01T00:00:00", "2024-07-15"}) {
        b.setCreateDate(unreadable);
        std::tm now = b.data().createDateText(clock);
        EXPECT_EQ(now.tm_year, 125) << unreadable;
        EXPECT_EQ(now.tm_hour, 8) << unreadable;
    }
}

// The item the bill worker composes as print-data text (the cash rounding above
// all) goes onto a finished receipt through the bill text's item reader, without
// the builder's limits.
TEST(Completion, AddItemsFromPrintDataText) {
    struct Row {
        const char* what;
        std::string text;
        int code;  // 0: accepted
        int32_t type;
        int level;
        double price;
        double quantity;
        const char* name;  // UTF-8
        std::string rest;  // what the cursor has left
    };
    const std::string esc = "\x1B";
    // The name stands between ^D and ^k, the quantity between ^Q and ^k, and the item line follows
    // after ESC. Names arrive in Windows-1250, where \x9E is ž, and are kept in UTF-8. The item
    // code sets type, level and sign: 6ANC turns 0.03 into -0.03, and 5BNN makes 1.00 a discount
    // of -1.00 on level 1. One call reads one item, so the third row leaves the next ESC line to
    // the cursor.
    const Row rows[] = {
        {"cash rounding up", "^DZaokr\xFAhlenie^k" + esc + "3NNC Zaokr.      0.02\r\nnext", 0, RoundingItem, 2, 0.02, 0,
         "Zaokrúhlenie", "next"},
        {"cash rounding down, sign from the code", "^DZaokr^k" + esc + "6ANC             0.03\r\n", 0, RoundingItem,
         2, -0.03, 0, "Zaokr", ""},
        {"goods with quantity, its sign dropped", "^DRo\x9Eok^k^Q-2^k" + esc + "1NNN Rozok  3.50\r\n" + esc + "2NNN",
         0, K, 0, 3.50, 2, "Rožok", esc + "2NNN"},
        {"discount at the reduced rate", "^DZlava^k" + esc + "5BNN        1.00\r\n", 0, Z, 1, -1.00, 0, "Zlava", ""},
        {"unknown item code", "^DX^k" + esc + "1XNN  1.00\r\n", -553, 0, 0, 0, 0, "", ""},
        {"name without its end", "^DRozok" + esc + "1NNN  1.00\r\n", -1003, 0, 0, 0, 0, "", ""},
        {"free text too long", esc + "1NNN ABCDEFGHIJKLMNOPQ 1.00\r\n", -552, 0, 0, 0, 0, "", ""},
        {"correction without reference", "^DX^k" + esc + "1NON  1.00\r\n", -117, 0, 0, 0, 0, "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto b = receipt(PD, {item(K, 0, 5)});
        ReceiptData data = completeReceipt(b);
        TextCursor in(r.text);
        auto [code, msg] = failureOf([&] { EXPECT_TRUE(data.addItems(in)); });
        EXPECT_EQ(code, r.code) << msg;
        // A refused text must leave the receipt as it was, with its single item.
        if (r.code != 0) {
            EXPECT_EQ(data.items().size(), 1u);
            continue;
        }
        ASSERT_EQ(data.items().size(), 2u);
        const ReceiptItem& added = data.items().back();
        EXPECT_EQ(added.itemType(), r.type);
        EXPECT_EQ(added.vatRateIndex(), r.level);
        EXPECT_DOUBLE_EQ(added.price(), r.price);
        EXPECT_DOUBLE_EQ(added.quantity(), r.quantity);
        EXPECT_EQ(added.name(), r.name);
        EXPECT_EQ(in.text().substr(in.pos()), r.rest);
    }
}

TEST(Completion, AddItemsIgnoresTheBuilderLimits) {
    const std::string rounding = "^DZaokr^k\x1B" "3NNC        0.01\r\n";
    // A receipt with an invoice number holds no items when built...
    ReceiptDataBuilder invoice;
    // The first rounding item is accepted by the builder and the second refused with -507;
    // addItems() then adds a second one to the completed data.
    invoice.setReceiptType(UF).setInvoiceNumber("F-1").setInvoiceAmount(10);
    invoice.addItem(roundingItemOf(0.01));
    EXPECT_EQ(failureOf([&] { invoice.addItem(roundingItemOf(0.01)); }).first, -507);
    ReceiptData invoiceData = completeReceipt(invoice);
    TextCursor first(rounding);
    EXPECT_TRUE(invoiceData.addItems(first));
    EXPECT_EQ(invoiceData.items().size(), 2u);

    // ...nor more than 500.
    ReceiptDataBuilder full;
    full.setReceiptType(PD);
    // 500 items fit and the 501st is refused, so the receipt is full when the rounding has to be
    // added.
    for (int i = 0; i < 500; ++i) full.addItem(item(K, 0, 1));
    EXPECT_EQ(failureOf([&] { full.addItem(item(K, 0, 1)); }).first, -507);
    ReceiptData fullData = completeReceipt(full);
    TextCursor second(rounding);
    EXPECT_TRUE(fullData.addItems(second));
    EXPECT_EQ(fullData.items().size(), 501u);
    EXPECT_DOUBLE_EQ(fullData.items().back().price(), 0.01);
}
