/*
 * Checks how a finished receipt becomes the attributes and item elements of a request body. The
 * helpers fill records through the builders, and receiptDataAttributes and itemAttributes turn
 * them into ordered name and value pairs, while writeItems appends elements to an XML node.
 * Receipt type, VAT payer status and the clock decide which values appear. A mandatory value left
 * empty ends in an exception, which failureOf catches for comparison.
 */
#include "EkasaTestUtil.h"
#include "ekasa/RequestBody.h"

#include <gtest/gtest.h>

using namespace EKasa;
using ekasatest::cp;
using ekasatest::failureOf;
using ekasatest::localInstant;

namespace {

// The first list gives the rate for each VAT level by position: level 0 is 23, level 1 is 19 and
// level 2 is tax free.
const TaxSettings kRates{{23, 19, 0, 5, 20, 10, 0}, 45658};

ReceiptItem goods(int level, double price, const char* code, const char* name = "Tovar") {
    ReceiptItemBuilder b;
    b.setName(name).setItemType(K).setQuantity(1).setPrice(price).setVatRateIndex(level).setItemCode(code);
    return b.build();
}

// The invoice number is set before the items are added, so passing goods with UF or PUF would
// throw in addItem. No total is set: for PD the amount has to come from the items.
ReceiptData receipt(int32_t type, std::vector<ReceiptItem> items = {}) {
    ReceiptDataBuilder b;
    b.setReceiptType(type).setReceiptNumber(7).setIssueDate("2024-05-01T10:15:30+02:00")
        .setCreateDate("2024-05-01T10:15:30+02:00");
    if (type == PPD || type == PUF) b.setParagonNumber(3);
    if (type == UF || type == PUF) b.setInvoiceNumber("F-2024/1").setInvoiceAmount(10);
    for (const auto& i : items) b.addItem(i);
    return b.data();
}

// Keeps the order and any duplicates, so a comparison also catches an attribute in the wrong
// place.
std::vector<std::string> names(const AttributePairs& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.first);
    return out;
}

// One clock on each side of the VAT change. The receipts carry the same issue date in both cases,
// so it is the clock, not the receipt, that switches the attribute list.
struct Body : ::testing::Test {
    ManualClock before{localInstant(2024, 6, 1)};
    ManualClock after{localInstant(2025, 3, 1)};
};

TEST_F(Body, AttributesByTypeAndVatChange) {
    const std::vector<ReceiptItem> items = {goods(0, 12.3, "1NNN")};
    using V = std::vector<std::string>;
    struct Row { const char* what; int32_t type; bool afterChange; V expected; };
    // Only the PD row before the change carries the amounts split by rate. PUF is without them
    // even on the earlier clock, so both the type and the time matter.
    const Row rows[] = {
        {"PD before", PD, false,
         V{"Amount", "IssueDate", "CreateDate", "ReceiptNumber", "Paragon", "ReceiptType", "BasicVatAmount",
           "ReducedVatAmount", "TaxFreeAmount", "TaxBaseBasic", "TaxBaseReduced"}},
        {"PD after", PD, true, V{"Amount", "IssueDate", "CreateDate", "ReceiptNumber", "Paragon", "ReceiptType"}},
        {"PPD", PPD, true,
         V{"Amount", "IssueDate", "CreateDate", "ReceiptNumber", "ParagonNumber", "Paragon", "ReceiptType"}},
        {"PUF", PUF, false,
         V{"Amount", "IssueDate", "CreateDate", "ReceiptNumber", "InvoiceNumber", "ParagonNumber", "Paragon",
           "ReceiptType"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Invoice types refuse goods, so PUF gets an empty list.
        const ReceiptData data = receipt(r.type, r.type == PD || r.type == PPD ? items : std::vector<ReceiptItem>{});
        const AttributePairs list = receiptDataAttributes(data, true, kRates, r.afterChange ? after : before);
        EXPECT_EQ(names(list), r.expected);
    }
    const AttributePairs pd = receiptDataAttributes(receipt(PD, items), true, kRates, before);
    // Nothing called setAmount, so 12.30 comes from the single item.
    EXPECT_EQ(pd[0].second, "12.30");
    EXPECT_EQ(pd[4].second, "0");
    EXPECT_EQ(pd[5].second, "PD");
    EXPECT_EQ(pd[7].second, "0.00");  // ReducedVatAmount of an unused rate
    const AttributePairs puf = receiptDataAttributes(receipt(PUF), true, kRates, before);
    // The invoice and paragon numbers push Paragon from index 4 to 6. The type is written as "UF",
    // so this flag is what marks the receipt as a paragon.
    EXPECT_EQ(puf[6].second, "1");
    EXPECT_EQ(puf[7].second, "UF");
}

TEST_F(Body, MissingMandatoryValues) {
    // CreateDate is left out on purpose, and the message must begin with the name of the missing
    // attribute.
    ReceiptDataBuilder b;
    b.setReceiptType(PD).setReceiptNumber(1).setIssueDate("2024-05-01T10:15:30+02:00").addItem(goods(0, 1, "1NNN"));
    auto [code, message] = failureOf([&] { receiptDataAttributes(b.data(), true, kRates, before); });
    EXPECT_EQ(code, -1112);
    EXPECT_EQ(message, cp("CreateDate nenastavená,\r\nalebo použitá hladina DPH pri neplátcovi DPH."));
    // Both dates are missing here, and the message names IssueDate, the earlier of the two in the
    // attribute order.
    ReceiptDataBuilder none;
    none.setReceiptType(VY).setReceiptNumber(1);
    EXPECT_EQ(failureOf([&] { receiptDataAttributes(none.data(), true, kRates, before); }).second,
              cp("IssueDate nenastavená,\r\nalebo použitá hladina DPH pri neplátcovi DPH."));
    // A non-payer's zero-price item at the basic rate leaves the basic VAT amount empty.
    auto [c2, m2] = failureOf([&] { receiptDataAttributes(receipt(PD, {goods(0, 0, "1NNN")}), false, kRates, before); });
    EXPECT_EQ(c2, -1112);
    // rfind with position 0 can match only at the start, so this tests that the message begins
    // with that name.
    EXPECT_EQ(m2.rfind("BasicVatAmount", 0), 0u);
    // The same zero price at the tax-free level passes, so it is the rate and not the price that
    // causes the refusal above.
    EXPECT_NO_THROW(receiptDataAttributes(receipt(PD, {goods(2, 0, "3NNN")}), false, kRates, before));
    // A receipt without a type has no attribute rules.
    EXPECT_EQ(failureOf([&] { receiptDataAttributes(ReceiptData(), true, kRates, before); }).first, -507);
}

TEST_F(Body, ItemAttributes) {
    const CodeTable rates = vatRates(kRates.vatRates);
    ReceiptItemBuilder b;
    b.setName("Vrátené & <staré>").setItemType(O).setQuantity(1).setPrice(-2.5).setVatRateIndex(1)
        .setReferenceReceiptId("O-123").setSpecialRegulation(2).setSellerIdType(1).setSellerId("2020123456");
    const AttributePairs full = itemAttributes(b.build(), true, rates);
    const AttributePairs expected = {{"ItemType", "O"},          {"VatRate", "19.00"},
                                     {"Name", "Vrátené & <staré>"}, {"Price", "-2.50"},
                                     {"Quantity", "1.0000"},     {"ReferenceReceiptId", "O-123"},
                                     {"SpecialRegulation", "PDP"}, {"SellerIdType", "DIC"},
                                     {"SellerId", "2020123456"}};
    // Names stay unescaped in the pairs, since pugixml escapes & and < when it writes the
    // document; doing it here as well would escape them twice. Prices get two decimals and
    // quantities four.
    EXPECT_EQ(full, expected);
    // A non-payer writes the tax-free rate; regulation 7 is left out, an unknown one is empty.
    ReceiptItemBuilder k;
    k.setName("x").setItemType(K).setQuantity(1).setPrice(1).setVatRateIndex(0);
    k.setSpecialRegulation(7);
    AttributePairs plain = itemAttributes(k.build(), false, rates);
    // The item is at level 0, which is 23.00 for a payer, yet a non-payer gets "0.00".
    EXPECT_EQ(plain[1].second, "0.00");
    EXPECT_EQ(plain.size(), 5u);
    k.setSpecialRegulation(9);
    plain = itemAttributes(k.build(), true, rates);
    // Stops the test before index 5 is read from a list that is too short.
    ASSERT_EQ(plain.size(), 6u);
    EXPECT_EQ(plain[5], (std::pair<std::string, std::string>{"SpecialRegulation", ""}));
}

TEST_F(Body, ItemsOnlyForSalesAndOnlyComplete) {
    pugi::xml_document doc;
    pugi::xml_node items = doc.append_child("ekasa:Items");
    // The rounding item has no name or quantity, but it is skipped and not refused as incomplete:
    // two items give one element.
    ReceiptItemBuilder rounding;
    rounding.setItemType(RoundingItem).setPrice(0.01).setItemCode("3NNC");
    writeItems(receipt(PD, {goods(0, 1, "1NNN"), rounding.build()}), items, true, kRates);
    EXPECT_EQ(std::distance(items.children().begin(), items.children().end()), 1);
    pugi::xml_node none = doc.append_child("ekasa:Items");
    // VY writes no items even though the record holds a complete one.
    writeItems(receipt(VY, {goods(0, 1, "1NNN")}), none, true, kRates);
    EXPECT_FALSE(none.first_child());
    ReceiptItemBuilder incomplete;
    incomplete.setName("x").setItemType(K).setPrice(1);
    pugi::xml_node partial = doc.append_child("ekasa:Items");
    auto [code, message] = failureOf(
        [&] { writeItems(receipt(PD, {goods(0, 1, "1NNN"), incomplete.build()}), partial, true, kRates); });
    EXPECT_EQ(code, -507);
    EXPECT_EQ(message, cp("V položke chýba jedna z požadovaných vlastností"));
    // The complete item was already written when the second one failed. The node is not rolled
    // back, so a caller must discard it after an exception.
    EXPECT_TRUE(partial.first_child());
}

TEST(BodyCodes, ReceiptTypeTexts) {
    // The index is the type value. PD and UF appear twice, so the text alone does not lead back to
    // the type.
    const char* expected[] = {"PD", "UF", "ND", "VY", "VK", "PD", "UF", "NONE"};
    for (int t = 0; t <= 7; ++t) EXPECT_EQ(receiptTypeCode(t), expected[t]) << t;
    // A value outside the table must give "NONE" and not read before its start.
    EXPECT_EQ(receiptTypeCode(-1), "NONE");
    EXPECT_TRUE(isParagonType(PPD));
    EXPECT_FALSE(isParagonType(PD));
}

}  // namespace
