// Bill texts from the POS (CP1250 fixtures) loaded with attributes: what each one
// becomes, or the error that refuses it.
#include "BillTestUtil.h"

#include "ekasa/Location.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace billtest;
using orvik::zk7300::be::Bill;
using orvik::zk7300::be::loadBill;

namespace {

// One expected item, compared field by field with the loaded item at the same position, so the
// order of the rows matters.
struct ItemExpected {
    int type;
    int level;
    // The price of the whole line, not of one piece: 0.30 with quantity 2 goes with a unit price
    // of 0.15.
    double price;
    // Repeats the sign of price and is checked against got.price() < 0, so a row with -0.10 must
    // say true here.
    bool negative;
    std::string code;
    std::string unit;  // UTF-8
    std::string name;  // UTF-8
    double quantity;
};

// One fixture and its expected outcome. With a nonzero error only file and error count; the type,
// amount, payments and items are compared only for receipts, so the -1, 0 and {} in other rows are
// fillers.
struct CorpusCase {
    std::string file;
    int error;  // 0: loads
    int kind;
    int receiptType;
    double amount;
    // Compared slot by slot, zeros included; {} gives three zeros.
    std::array<double, 3> payments;
    std::vector<ItemExpected> items;
    // Checks that only this fixture needs; nullptr leaves the function empty, and the test looks
    // before calling it.
    std::function<void(const Bill&)> more;
};

const std::vector<CorpusCase>& corpus() {
    using namespace EKasa;
    // Built once, on the first call, and shared by both tests. Receipt rows with items have to add
    // up: in pd_items.txt 0.30 + 1.20 - 0.10 + 5.00 + 7.00 gives the amount 13.40, and the
    // payments 10.00 + 3.40 give the same.
    static const std::vector<CorpusCase> cases = {
        {"pd_items.txt", 0, 2, PD, 13.40, {10.00, 3.40, 0},
         {{K, 0, 0.30, false, "1NNN", " ks", "Rožok tmavý", 2},
          {K, 1, 1.20, false, "2NNN", "", "Mlieko", 1},
          {Z, 0, -0.10, true, "4BNN", "", "Zľava", 0},
          {K, 2, 5.00, false, "3NNN", "", "Kniha", 1},
          {K, 6, 7.00, false, "GNNR", "", "Víno", 1}},
         [](const Bill& b) {
             // The literal is split because b is a hexadecimal digit and would otherwise be read
             // as part of the \x1B escape. The same goes for a, d and e below, while G and X can
             // follow directly.
             EXPECT_EQ(b.text.substr(0, 4), "\x1B" "b^t");
             EXPECT_EQ(b.text.substr(b.text.size() - 2), "\x1B" "e");
             // With quantity 1 the unit price stays 0; with quantity 2 the item before it gets
             // 0.30 / 2 = 0.15.
             EXPECT_EQ(b.receiptData->items()[1].unitPrice(), 0);
             EXPECT_DOUBLE_EQ(b.receiptData->items()[0].unitPrice(), 0.15);
             EXPECT_EQ(b.receiptData->items()[3].specialRegulation(), 1);  // OOD
             // June carries the summer offset +02:00, while the January date of the paragon row
             // below carries +01:00.
             EXPECT_EQ(b.receiptData->createDate(), "2024-06-01T12:00:00+02:00");
             EXPECT_EQ(b.receiptData->issueDate(), b.receiptData->createDate());
             EXPECT_EQ(b.sendingCount(), 1);
         }},
        {"ppd_paragon.txt", 0, 2, PPD, 2.10, {2.10, 0, 0}, {{K, 0, 2.10, false, "1NNN", "", "Chlieb", 1}},
         [](const Bill& b) {
             EXPECT_EQ(b.receiptData->paragonNumber(), 123u);
             EXPECT_EQ(b.receiptData->issueDate(), "2024-01-15T10:30:00+01:00");
         }},
        {"vk_deposit.txt", 0, 2, VK, 50.00, {50.00, 0, 0}, {}, nullptr},
        {"vy_withdrawal.txt", 0, 2, VY, -20.00, {-20.00, 0, 0}, {}, nullptr},
        {"uf_invoice.txt", 0, 2, UF, 150.00, {0, 0, 150.00}, {},
         [](const Bill& b) {
             EXPECT_EQ(b.receiptData->invoiceNumber(), "FA2024001");
             EXPECT_DOUBLE_EQ(b.receiptData->invoiceAmount(), 150.00);
         }},
        {"uf_credit.txt", 0, 2, UF, -25.00, {-25.00, 0, 0}, {},
         [](const Bill& b) {
             EXPECT_EQ(b.receiptData->invoiceNumber(), "DB7");
             // The invoice amount keeps its sign, the same as the receipt's amount.
             EXPECT_DOUBLE_EQ(b.receiptData->invoiceAmount(), -25.00);
         }},
        {"pd_customer.txt", 0, 2, PD, 5.00, {5.00, 0, 0},
         {{V, 0, -3.00, true, "4ANN", "", "Oprava", 1}, {K, 0, 8.00, false, "1NNN", "", "Tovar", 2}},
         [](const Bill& b) {
             const ReceiptData& r = *b.receiptData;
             EXPECT_EQ(r.customerIdType(), 1);  // DIC
             // The leading space is part of the expected value; the comparison is exact.
             EXPECT_EQ(r.customerId(), " 2020123456");
             EXPECT_EQ(r.text(), "Jan.Novak@example.sk");
             EXPECT_EQ(r.lastText(), "TX-42");
             EXPECT_EQ(r.items()[0].referenceReceiptId(), "0123456789ABCDEF");
             EXPECT_EQ(r.items()[1].sellerId(), "SK2020123456");
             EXPECT_EQ(r.items()[1].sellerIdType(), 1);
             // 8.00 for two pieces gives 4.00 each.
             EXPECT_DOUBLE_EQ(r.items()[1].unitPrice(), 4.00);
         }},
        {"pd_device_block.txt", 0, 2, PD, 1.00, {0, 0, 0}, {{K, 0, 1.00, false, "1NNN", "", "Polozka", 1}},
         [](const Bill& b) { EXPECT_EQ(b.receiptData->text(), ""); }},
        {"location_address.txt", 0, 1, -1, 0, {}, {},
         [](const Bill& b) {
             // The cast gives null when the location is empty or of another type. The assertion
             // then leaves this lambda before the pointer is used.
             const auto* a = dynamic_cast<const Address*>(b.location.get());
             ASSERT_NE(a, nullptr);
             EXPECT_EQ(a->streetName(), "Hlavná");
             EXPECT_EQ(a->buildingNumber(), "12/A");
             EXPECT_EQ(a->postalCode(), "81101");
             EXPECT_EQ(a->municipality(), "Bratislava");
             EXPECT_EQ(b.sendingCount(), 1);
         }},
        {"location_gps.txt", 0, 1, -1, 0, {}, {},
         [](const Bill& b) {
             const auto* g = dynamic_cast<const Gps*>(b.location.get());
             ASSERT_NE(g, nullptr);
             // The two values differ widely, so swapped axes would fail here.
             EXPECT_DOUBLE_EQ(g->AxisX, 48.1486);
             EXPECT_DOUBLE_EQ(g->AxisY, 17.1077);
         }},
        {"location_other.txt", 0, 1, -1, 0, {}, {},
         [](const Bill& b) {
             const auto* o = dynamic_cast<const Other*>(b.location.get());
             ASSERT_NE(o, nullptr);
             EXPECT_EQ(o->text(), "Pojazdná predajňa na trhu");
             EXPECT_EQ(b.text.substr(0, 2), "\x1BG");
         }},
        {"command_report.txt", 0, 0, -1, 0, {}, {},
         [](const Bill& b) {
             // Only the d sequence is listed: the a and e sequences around it, and the 1 that
             // follows it, appear in the text but not in the codes.
             EXPECT_EQ(b.escSequences.codes(), "\x1B" "d");
             EXPECT_TRUE(b.escSequences.firstFlag());
             EXPECT_EQ(b.text, "\x1B" "a\x1B" "d1\r\n\x1B" "e");
         }},
        {"command_xs.txt", 0, 0, -1, 0, {}, {},
         [](const Bill& b) { EXPECT_EQ(b.escSequences.codes(), "\x1BXS"); }},
        {"err_no_total.txt", -550, 0, 0, 0, {}, {}, nullptr},
        {"err_hash.txt", -553, 0, 0, 0, {}, {}, nullptr},
        {"err_no_init.txt", -1001, 0, 0, 0, {}, {}, nullptr},
        {"err_item_in_vk.txt", -114, 0, 0, 0, {}, {}, nullptr},
        {"err_unknown_code.txt", -553, 0, 0, 0, {}, {}, nullptr},
        {"err_second_total.txt", -553, 0, 0, 0, {}, {}, nullptr},
        {"err_pd_without_items.txt", -116, 0, 0, 0, {}, {}, nullptr},
        {"err_negative_k_item.txt", -507, 0, 0, 0, {}, {}, nullptr},
        {"err_free_text.txt", -552, 0, 0, 0, {}, {}, nullptr},
        {"err_invoice_both.txt", -114, 0, 0, 0, {}, {}, nullptr},
        {"err_paragon_month.txt", -124, 0, 0, 0, {}, {}, nullptr},
        {"err_paragon_type.txt", -126, 0, 0, 0, {}, {}, nullptr},
        {"err_customer_digit.txt", -553, 0, 0, 0, {}, {}, nullptr},
        {"err_name_no_end.txt", -1003, 0, 0, 0, {}, {}, nullptr},
        {"err_location_other_empty.txt", -507, 0, 0, 0, {}, {}, nullptr},
    };
    return cases;
}

}  // namespace

// A failed EXPECT lets the loop go on to the next fixture, but a failed ASSERT in this body ends
// the whole test, leaving later rows unchecked. The trace names the fixture in each failure
// message.
TEST(BillCorpus, EveryFixtureLoadsAsExpected) {
    for (const CorpusCase& c : corpus()) {
        SCOPED_TRACE(c.file);
        const std::string text = fixture(c.file);
        ASSERT_FALSE(text.empty());
        if (c.error != 0) {
            // A refused text has no bill to compare, so only the error code is checked and the row
            // ends here.
            EXPECT_EQ(failureOf([&] { loadBill(text, true, scanSettings()); }).first, c.error);
            continue;
        }
        // Declared outside the macro, which runs its statement in a scope of its own; the bill is
        // needed afterwards.
        std::unique_ptr<Bill> bill;
        ASSERT_NO_THROW(bill = loadBill(text, true, scanSettings()));
        EXPECT_EQ(bill->kind(), c.kind);
        if (c.kind == Bill::receipt) {
            ASSERT_TRUE(bill->receiptData);
            const EKasa::ReceiptData& r = *bill->receiptData;
            EXPECT_EQ(r.receiptType(), c.receiptType);
            EXPECT_DOUBLE_EQ(r.amount(), c.amount);
            for (std::size_t i = 0; i < c.payments.size(); ++i) EXPECT_DOUBLE_EQ(r.payments()[i], c.payments[i]) << i;
            // Must stay an ASSERT: with fewer items than expected, the loop below would index past
            // the end.
            ASSERT_EQ(r.items().size(), c.items.size());
            for (std::size_t i = 0; i < c.items.size(); ++i) {
                SCOPED_TRACE(i);
                const EKasa::ReceiptItem& got = r.items()[i];
                const ItemExpected& want = c.items[i];
                EXPECT_EQ(got.itemType(), want.type);
                EXPECT_EQ(got.vatRateIndex(), want.level);
                // EXPECT_DOUBLE_EQ allows a few units in the last place, so prices reached by
                // arithmetic need not match the literal bit for bit.
                EXPECT_DOUBLE_EQ(got.price(), want.price);
                EXPECT_EQ(got.price() < 0, want.negative);
                EXPECT_EQ(got.itemCode(), want.code);
                EXPECT_EQ(got.unit(), want.unit);
                EXPECT_EQ(got.name(), want.name);
                EXPECT_DOUBLE_EQ(got.quantity(), want.quantity);
            }
        } else {
            EXPECT_FALSE(bill->receiptData);
        }
        // Runs last, when receiptData is already known to be set for receipts, so the receipt
        // lambdas use it without a check.
        if (c.more) c.more(*bill);
    }
}

// The same texts loaded with the flag false must still get their kind, yet leave both parts empty:
// a location text has kind 1 but no location object. Error rows are skipped, since their kind is
// only a filler.
TEST(BillCorpus, WithoutAttributesNothingIsRead) {
    for (const CorpusCase& c : corpus()) {
        if (c.error != 0) continue;
        SCOPED_TRACE(c.file);
        const auto bill = loadBill(fixture(c.file), false);
        EXPECT_EQ(bill->kind(), c.kind);
        EXPECT_FALSE(bill->receiptData);
        EXPECT_FALSE(bill->location);
    }
}
