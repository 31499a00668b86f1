/*
 * Checks the receipt and item builders: what their setters refuse, what they accept at the edges
 * of each range, and what the finished record holds. The setters check values as they arrive, so
 * many cases turn on the order of calls, such as voucher number before item type or receipt type
 * against paragon number. Refusals are thrown as FmException, and failureOf turns them into a code
 * and message to compare. The later tests read the same values from pugixml attributes, where an
 * absent attribute is skipped instead of refused.
 */
#include "EkasaTestUtil.h"
#include "ekasa/ReceiptData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace EKasa;
using ekasatest::cp;
using ekasatest::failureOf;

namespace {

// A complete K item at VAT level 0. The type is set before the price, so a negative argument would
// be refused here by setPrice instead of reaching the test.
ReceiptItem goods(double price = 1.0) {
    ReceiptItemBuilder b;
    b.setName("Rožok").setItemType(K).setQuantity(1).setPrice(price).setVatRateIndex(0);
    return b.build();
}

// Has no name, quantity or VAT level, which build() accepts. An invoice takes one such item, while
// goods are refused there.
ReceiptItem roundingItem(double price) {
    ReceiptItemBuilder r;
    r.setItemType(RoundingItem).setPrice(price).setItemCode("3NNC");
    return r.build();
}

// NaN compares false with any bound, so a check written as "below the minimum or above the
// maximum" would let it through. The NaN rows hold the setters to a check that catches it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// Each action makes its own builder, so no row depends on another. Both the code and the text are
// compared, because many different refusals share -507 and only the message tells them apart.
TEST(ReceiptBuilder, EveryRefusalWithCodeAndMessage) {
    struct Row {
        const char* what;
        std::function<void()> action;
        int code;
        const char* message;
    };
    // The order of two calls decides which refusal comes. A negative price given after K fails in
    // setPrice with -507, while K given after a negative price fails in setItemType with -503. In
    // the 501st item row the first 500 calls pass and the throw comes at n = 500. A missing
    // reference on V or O is refused only by build(), since the reference may still follow the
    // type.
    const Row rows[] = {
        {"receipt number 0", [] { ReceiptDataBuilder().setReceiptNumber(0); }, -507, "Receipt number is not valid"},
        {"paragon number 0", [] { ReceiptDataBuilder().setParagonNumber(0); }, -124, "Paragon number is not valid"},
        {"customer id empty", [] { ReceiptDataBuilder().setCustomerId(""); }, -507, "CustomerId is not valid"},
        {"customer id 51", [] { ReceiptDataBuilder().setCustomerId(std::string(51, '1')); }, -507, "CustomerId is not valid"},
        {"invoice number empty", [] { ReceiptDataBuilder().setInvoiceNumber(""); }, -507, "Invoice number is not valid"},
        {"invoice number 51", [] { ReceiptDataBuilder().setInvoiceNumber(std::string(51, '1')); }, -507, "Invoice number is not valid"},
        {"invoice number after item", [] { ReceiptDataBuilder b; b.addItem(goods()); b.setInvoiceNumber("F1"); },
         -507, "Nemôže byť faktúra a položky v jednom doklade"},
        {"amount above", [] { ReceiptDataBuilder().setAmount(10000000.01); }, -507, "Total amount is not valid"},
        {"amount below", [] { ReceiptDataBuilder().setAmount(-10000000.01); }, -507, "Total amount is not valid"},
        {"amount NaN", [] { ReceiptDataBuilder().setAmount(kNaN); }, -507, "Total amount is not valid"},
        {"invoice amount above", [] { ReceiptDataBuilder().setInvoiceAmount(1e8); }, -507, "Total amount is not valid"},
        {"goods on an invoice", [] { ReceiptDataBuilder b; b.setInvoiceNumber("F1"); b.addItem(goods()); },
         -507, "Nemôže byť faktúra a položky v jednom doklade"},
        {"second rounding item on an invoice",
         [] { ReceiptDataBuilder b; b.setInvoiceNumber("F1"); b.addItem(roundingItem(0.01)); b.addItem(roundingItem(0.01)); },
         -507, "Nemôže byť faktúra a položky v jednom doklade"},
        {"501st item", [] { ReceiptDataBuilder b; ReceiptItem i = goods(); for (int n = 0; n < 501; ++n) b.addItem(i); },
         -507, "Maximálny počet položiek nesmie presahovať 500"},
        {"payment digit 0", [] { ReceiptDataBuilder().addPayment(-1, 1.0); }, -507, "Payment is not valid"},
        {"payment index 9", [] { ReceiptDataBuilder().addPayment(9, 1.0); }, -507, "Payment is not valid"},
        {"item name empty", [] { ReceiptItemBuilder().setName(""); }, -507, "Item name is not valid"},
        // Letters outside ASCII are no seller-id characters, whatever the byte's sign.
        {"seller id accented", [] { ReceiptItemBuilder().setSellerId("SK\xC5\xA1"); }, -507, "Seller Id is not valid"},
        {"seller id byte 0xFF", [] { ReceiptItemBuilder().setSellerId("12\xFF"); }, -507, "Seller Id is not valid"},
        {"item name 256", [] { ReceiptItemBuilder().setName(std::string(256, 'n')); }, -507, "Item name is not valid"},
        {"voucher number empty", [] { ReceiptItemBuilder().setVoucherNumber(""); }, -507, "Voucher number is not valid"},
        {"voucher number 51", [] { ReceiptItemBuilder().setVoucherNumber(std::string(51, 'v')); }, -507, "Voucher number is not valid"},
        {"voucher after K", [] { ReceiptItemBuilder().setItemType(K).setVoucherNumber("V1"); }, -131, "Invalid voucher item type"},
        {"voucher after O", [] { ReceiptItemBuilder().setItemType(O).setVoucherNumber("V1"); }, -131, "Invalid voucher item type"},
        {"K after negative price", [] { ReceiptItemBuilder().setPrice(-1).setItemType(K); }, -503, "Kladná položka nemôže mať zápornú hodnotu"},
        {"K after negative unit price", [] { ReceiptItemBuilder().setUnitPrice(-1).setItemType(K); }, -503, "Kladná položka nemôže mať zápornú hodnotu"},
        {"VP without voucher", [] { ReceiptItemBuilder().setItemType(VP); }, -131, "Výmena poukazu musí byť vyplnené Číslo jednoúčelového poukazu."},
        {"K with voucher", [] { ReceiptItemBuilder().setVoucherNumber("V1").setItemType(K); }, -131, "Invalid voucher item type"},
        {"reference empty", [] { ReceiptItemBuilder().setReferenceReceiptId(""); }, -507, "Reference Reciept Id is not valid"},
        {"reference 45", [] { ReceiptItemBuilder().setReferenceReceiptId(std::string(45, 'r')); }, -507, "Reference Reciept Id is not valid"},
        {"quantity negative", [] { ReceiptItemBuilder().setQuantity(-0.001); }, -507, "Item quantity is not valid"},
        {"quantity above", [] { ReceiptItemBuilder().setQuantity(10000000.5); }, -507, "Item quantity is not valid"},
        {"quantity NaN", [] { ReceiptItemBuilder().setQuantity(kNaN); }, -507, "Item quantity is not valid"},
        {"price above", [] { ReceiptItemBuilder().setPrice(10000001); }, -507, "Item price is not valid"},
        {"price below", [] { ReceiptItemBuilder().setPrice(-10000001); }, -507, "Item price is not valid"},
        {"price infinite", [] { ReceiptItemBuilder().setPrice(std::numeric_limits<double>::infinity()); }, -507, "Item price is not valid"},
        {"negative price on K", [] { ReceiptItemBuilder().setItemType(K).setPrice(-2); }, -507, "Item price is not valid"},
        {"negative unit price on K", [] { ReceiptItemBuilder().setItemType(K).setUnitPrice(-2); }, -507, "Item price is not valid"},
        {"unit price above", [] { ReceiptItemBuilder().setUnitPrice(2e7); }, -507, "Item price is not valid"},
        {"seller id hyphen", [] { ReceiptItemBuilder().setSellerId("SK-123"); }, -507, "Seller Id is not valid"},
        {"seller id empty", [] { ReceiptItemBuilder().setSellerId(""); }, -507, "Seller Id is not valid"},
        {"seller id 51", [] { ReceiptItemBuilder().setSellerId(std::string(51, '1')); }, -507, "Seller Id is not valid"},
        {"VAT level 7", [] { ReceiptItemBuilder().setVatRateIndex(7); }, -507, "Hodnota VatRate nie je podla wsdl šablóny"},
        {"VAT level -1", [] { ReceiptItemBuilder().setVatRateIndex(-1); }, -507, "Hodnota VatRate nie je podla wsdl šablóny"},
        {"V without reference", [] { ReceiptItemBuilder().setItemType(V).build(); }, -117, "Opravná a Vrátená položka musí obsahovať ReferenceReceiptId"},
        {"O without reference", [] { ReceiptItemBuilder().setItemType(O).build(); }, -117, "Opravná a Vrátená položka musí obsahovať ReferenceReceiptId"},
    };
    // EXPECT, not ASSERT, lets the remaining rows run after a mismatch, and the trace names the
    // row that failed.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto [code, msg] = failureOf(r.action);
        EXPECT_EQ(code, r.code);
        // The table holds the text as typed in the source, while thrown messages carry CP1250
        // bytes, so the expected text is converted before comparing.
        EXPECT_EQ(msg, cp(r.message));
    }
    // One message as raw bytes: the Slovak letters go out in CP1250.
    auto [code, msg] = failureOf([] { ReceiptItemBuilder().setPrice(-1).setItemType(K); });
    EXPECT_EQ(code, -503);
    // Written without cp(), so a mistake in that helper cannot hide one in the message. The
    // literal is split after \x9e because a hex escape takes in all hex digits that follow: joined
    // to the next "e" it would read as \x9ee, which does not fit in a char.
    EXPECT_EQ(msg, "Kladn\xe1 polo\x9e" "ka nem\xf4\x9e" "e ma\x9d z\xe1porn\xfa hodnotu");
}

// A setter must check before it stores. A caller that catches the exception can then go on with
// the builder holding its last accepted values.
TEST(ReceiptBuilder, RefusedValueLeavesBuilderUnchanged) {
    ReceiptDataBuilder b;
    b.setReceiptType(PD).setAmount(5);
    EXPECT_THROW(b.setAmount(2e7), FmException);
    EXPECT_EQ(b.data().amount(), 5);
    ReceiptItemBuilder i;
    i.setItemType(K).setPrice(3);
    EXPECT_THROW(i.setPrice(-3), FmException);
    // The refused -3 leaves both the earlier 3 and its given flag in place.
    EXPECT_EQ(i.price(), 3);
    EXPECT_TRUE(i.priceGiven());
}

TEST(ReceiptBuilder, AcceptedBoundaries) {
    ReceiptDataBuilder b;
    EXPECT_NO_THROW(b.setCustomerId(std::string(50, '9')));
    EXPECT_NO_THROW(b.setAmount(10000000));
    EXPECT_NO_THROW(b.setAmount(-10000000));
    EXPECT_NO_THROW(b.setInvoiceAmount(10000000));
    ReceiptItemBuilder i;
    // Zero is a valid quantity, although -0.001 is refused.
    EXPECT_NO_THROW(i.setQuantity(0));
    EXPECT_NO_THROW(i.setName(std::string(255, 'n')));
    EXPECT_NO_THROW(i.setReferenceReceiptId(std::string(44, 'r')));
    // Upper and lower case ASCII letters may be mixed with digits; a hyphen or an accented letter
    // is refused.
    EXPECT_NO_THROW(i.setSellerId("SK2020123456abc"));
    // A negative price before the type is known is fine.
    EXPECT_NO_THROW(ReceiptItemBuilder().setPrice(-1));
    // Voucher number, then VP or O.
    EXPECT_NO_THROW(ReceiptItemBuilder().setVoucherNumber("V1").setItemType(VP));
    // O takes a voucher only in this order, as setting the voucher number after O gives -131. K
    // refuses a voucher in either order.
    EXPECT_NO_THROW(ReceiptItemBuilder().setVoucherNumber("V1").setItemType(O));
}

// Fixes the defaults of a new record and which of them reset() brings back. The two sets differ,
// so a reused record is not the same as a new one.
TEST(ReceiptBuilder, NewRecordAndReset) {
    ReceiptData r;
    // 7 is the type whose text is "NONE", so a new record has no real receipt type until one is
    // set.
    EXPECT_EQ(r.receiptType(), 7);
    EXPECT_EQ(r.customerIdType(), 4);
    EXPECT_EQ(r.receiptNumber(), 1u);
    // The setter refuses 0, so a paragon number of 0 can only mean that none was given. The
    // receipt number starts at 1 instead, which its setter would accept.
    EXPECT_EQ(r.paragonNumber(), 0u);
    EXPECT_EQ(r.sendingCount(), 1);
    EXPECT_TRUE(r.items().empty());
    EXPECT_EQ(r.amount(), 0);
    EXPECT_FALSE(r.amountFlag());

    ReceiptDataBuilder b;
    b.setReceiptType(PD).setReceiptNumber(9).setAmount(3).setSendingCount(4)
        .setVatField(VatField::TaxBaseBasic, 8.13).addPayment(0, 3).addItem(goods());
    ReceiptData& d = b.data();
    d.reset();
    EXPECT_EQ(d.receiptType(), 7);
    EXPECT_EQ(d.receiptNumber(), 1u);
    EXPECT_EQ(d.amount(), 0);
    EXPECT_EQ(d.payments()[0], 0);
    EXPECT_TRUE(d.items().empty());
    // The sending count and the VAT fields survive reset(). Code that reuses a record has to set
    // them again, or the values of the previous receipt, here 4 and 8.13, carry over.
    EXPECT_EQ(d.sendingCount(), 4);
    EXPECT_EQ(d.vatField(VatField::TaxBaseBasic), 8.13);
}

// A paragon number turns PD into PPD and UF into PUF, whichever of the two calls comes first. VY
// and VK keep their type.
TEST(ReceiptBuilder, ParagonAndTypeInEitherOrder) {
    struct Row { const char* what; std::function<void(ReceiptDataBuilder&)> steps; int32_t type; };
    // The change to a paragon type is not repeated once it has happened. In "PPD then UF", number
    // 12 and PD give PPD, and the following UF is stored as plain UF, not PUF. Setting PD again
    // likewise ends in PD, so a caller who wants to stay on a paragon type must pass PPD or PUF
    // itself.
    const Row rows[] = {
        {"PD then paragon", [](ReceiptDataBuilder& b) { b.setReceiptType(PD).setParagonNumber(12); }, PPD},
        {"UF then paragon", [](ReceiptDataBuilder& b) { b.setReceiptType(UF).setParagonNumber(12); }, PUF},
        {"paragon then PD", [](ReceiptDataBuilder& b) { b.setParagonNumber(12).setReceiptType(PD); }, PPD},
        {"paragon then UF", [](ReceiptDataBuilder& b) { b.setParagonNumber(12).setReceiptType(UF); }, PUF},
        {"paragon then VY", [](ReceiptDataBuilder& b) { b.setParagonNumber(12).setReceiptType(VY); }, VY},
        {"VK then paragon", [](ReceiptDataBuilder& b) { b.setReceiptType(VK).setParagonNumber(12); }, VK},
        {"PPD then UF", [](ReceiptDataBuilder& b) { b.setParagonNumber(12).setReceiptType(PD).setReceiptType(UF); }, UF},
        {"PPD then PD", [](ReceiptDataBuilder& b) { b.setParagonNumber(12).setReceiptType(PD).setReceiptType(PD); }, PD},
        {"PPD then PPD", [](ReceiptDataBuilder& b) { b.setParagonNumber(12).setReceiptType(PD).setReceiptType(PPD); }, PPD},
        {"no paragon PD", [](ReceiptDataBuilder& b) { b.setReceiptType(PD); }, PD},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The stored type depends on earlier calls, so each row needs a fresh builder.
        ReceiptDataBuilder b;
        r.steps(b);
        EXPECT_EQ(b.data().receiptType(), r.type);
    }
    ReceiptDataBuilder b;
    // No type is set here: the builder remembers the paragon by itself, which is what lets a later
    // setReceiptType(PD) give PPD.
    b.setParagonNumber(12);
    EXPECT_TRUE(b.paragon());
    EXPECT_EQ(b.data().paragonNumber(), 12u);
}

TEST(ReceiptBuilder, InvoiceOrderingRules) {
    ReceiptDataBuilder b;
    // The invoice number has to come before the items, because setInvoiceNumber is refused once
    // the receipt holds goods.
    b.setReceiptType(UF).setInvoiceNumber("F2024001");
    EXPECT_NO_THROW(b.addItem(roundingItem(0.02)));  // a first rounding item is accepted
    // The accepted rounding item is stored like any other. A second one would be refused, as the
    // table above shows.
    EXPECT_EQ(b.data().items().size(), 1u);
    EXPECT_EQ(b.data().invoiceNumber(), "F2024001");
}

// VY stores amounts as negative and VK as positive whatever sign is given, while PD and UF keep
// the sign. Payments follow the same rule as the total, so the two cannot end up with opposite
// signs.
TEST(ReceiptBuilder, AmountsAndPaymentsBySign) {
    struct Row { int32_t type; double given; double stored; double payment; };
    const Row rows[] = {
        {VY, 25.50, -25.50, -25.50}, {VY, -25.50, -25.50, -25.50}, {VK, -25.50, 25.50, 25.50},
        {VK, 25.50, 25.50, 25.50},   {PD, -25.50, -25.50, -25.50}, {PD, 25.50, 25.50, 25.50},
        {UF, -3, -3, -3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(codeText(receiptTypes, r.type) + " " + std::to_string(r.given));
        ReceiptDataBuilder b;
        // Paying twice at the same index adds up instead of replacing. For VY, 25.50 given twice
        // is stored as -51.00.
        b.setReceiptType(r.type).setAmount(r.given).addPayment(2, r.given).addPayment(2, r.given);
        EXPECT_EQ(b.data().amount(), r.stored);
        // Exact comparison is fine here, since 25.50 and 3 and their doubles have exact binary
        // forms.
        EXPECT_EQ(b.data().payments()[2], 2 * r.payment);
    }
}

// Unlike the other length checks, a wrong length is dropped without an exception. A caller learns
// of it only by reading okp() back.
TEST(ReceiptBuilder, OkpOnlyWhenExactly44) {
    // The lengths just below and above 44, and the empty string, each on a new builder, so no
    // earlier value can show through.
    for (std::size_t n : {43u, 45u, 0u}) {
        ReceiptDataBuilder b;
        b.setOkp(std::string(n, 'o'));
        EXPECT_EQ(b.data().okp(), "") << n;
    }
    ReceiptDataBuilder b;
    b.setOkp(std::string(44, 'o'));
    EXPECT_EQ(b.data().okp(), std::string(44, 'o'));
}

// The lower side of the item limit: 500 are accepted and stored, and the next one is what the
// refusal table expects to fail.
TEST(ReceiptBuilder, FiveHundredItemsAccepted) {
    ReceiptDataBuilder b;
    const ReceiptItem i = goods();
    for (int n = 0; n < 500; ++n) b.addItem(i);
    EXPECT_EQ(b.data().items().size(), 500u);
}

TEST(ReceiptBuilder, ItemCompletenessAndNegativeZero) {
    ReceiptItemBuilder full;
    full.setName("x").setItemType(K).setQuantity(1).setPrice(1).setVatRateIndex(1);
    EXPECT_TRUE(full.build().isComplete());

    // build() does not refuse an item with a missing quantity; it only leaves isComplete() false.
    // The refusal comes later, when writeItems meets such an item on a sales receipt.
    ReceiptItemBuilder noQuantity;
    noQuantity.setName("x").setItemType(K).setPrice(1).setVatRateIndex(1);
    EXPECT_FALSE(noQuantity.build().isComplete());

    // The seller id and its type belong together: an item with neither is complete, one with only
    // the id is not.
    ReceiptItemBuilder sellerOnly;
    sellerOnly.setName("x").setItemType(K).setQuantity(1).setPrice(1).setVatRateIndex(1).setSellerId("SK1");
    EXPECT_FALSE(sellerOnly.build().isComplete());
    // build() leaves the builder usable, so the missing part can be added and the item built
    // again.
    sellerOnly.setSellerIdType(1);
    EXPECT_TRUE(sellerOnly.build().isComplete());

    // V accepts a negative price, which K refuses, and builds without a name once it has a
    // reference.
    ReceiptItemBuilder v;
    v.setItemType(V).setReferenceReceiptId("O-123").setPrice(-1);
    EXPECT_NO_THROW(v.build());

    ReceiptItemBuilder nz;
    nz.setPrice(-0.0);
    const ReceiptItem item = nz.build();
    EXPECT_EQ(item.price(), 0.0);
    // This is the check that matters: -0.0 == 0.0 is true, so the comparison above would pass with
    // the sign still there. Printed with printf-style formatting, a negative zero would come out
    // as "-0.00".
    EXPECT_FALSE(std::signbit(item.price()));

    ReceiptItemBuilder up;
    up.setUnitPrice(-1.2);
    // A unit price counts for the sign and the given flag just as a price does, which is why K is
    // refused after a negative unit price too.
    EXPECT_TRUE(up.negative());
    EXPECT_TRUE(up.priceGiven());
    EXPECT_EQ(up.unitPrice(), -1.2);
    // Until given, an item is tax free, so a rounding item passes every rate rule.
    EXPECT_EQ(ReceiptItem().vatRateIndex(), 2);
}

TEST(ReceiptBuilder, FilterCustomerId) {
    // Only ASCII letters and digits stay. The space, hyphen and slash go, and so do all bytes of
    // the two accented letters, while the final x is kept in lower case.
    EXPECT_EQ(filterCustomerId("SK 2020-123/456 ščx"), "SK2020123456x");
    EXPECT_EQ(filterCustomerId(""), "");
}

// The attribute overloads turn text into codes and numbers and then apply the same rules as the
// plain setters.
TEST(ReceiptBuilder, XmlAttributes) {
    pugi::xml_document doc;
    // The steps below all read from this document, so the test stops here if it does not parse.
    ASSERT_TRUE(doc.load_string(
        "<r ReceiptType=\"PD\" ReceiptNumber=\"17\" ParagonNumber=\"12\" CustomerId=\"SK 2020/123\" "
        "CustomerIdType=\"IC_DPH\" Amount=\"12.30\" IssueDate=\"2024-05-01T10:00:00\" "
        "CreateDate=\"2024-05-01T10:00:01\" TaxBaseBasic=\"10.00\" BasicVatAmount=\"2.30\">"
        "<h SendingCount=\"3\"/>"
        "<i Name=\"x\" ItemType=\"VP\" VoucherNumber=\"V77\" Quantity=\"2.5\" Price=\" +1.5e1x\" VatRate=\"23.00\" "
        "SpecialRegulation=\"ZPS\" SellerIdType=\"DIC\" SellerId=\"2020123456\"/></r>"));
    pugi::xml_node r = doc.child("r");
    ReceiptDataBuilder b;
    // InvoiceNumber is not in the document and must pass without effect, although an empty string
    // given directly is refused. PD followed by the paragon number gives PPD, as checked below.
    b.setReceiptType(r.attribute("ReceiptType")).setReceiptNumber(r.attribute("ReceiptNumber"))
        .setParagonNumber(r.attribute("ParagonNumber")).setCustomerId(r.attribute("CustomerId"))
        .setCustomerIdType(r.attribute("CustomerIdType")).setInvoiceNumber(r.attribute("InvoiceNumber"))
        .setAmount(r.attribute("Amount")).setIssueDate(r.attribute("IssueDate"))
        .setCreateDate(r.attribute("CreateDate")).setSendingCount(r.child("h").attribute("SendingCount"));
    // Visits all VAT fields by name, so the enum values and vatFieldNames must stay in the same
    // order. Fields the document lacks keep 0.
    for (std::size_t f = 0; f < vatFieldCount; ++f)
        b.setVatField(static_cast<VatField>(f), r.attribute(vatFieldNames[f]));
    const ReceiptData& d = b.data();
    EXPECT_EQ(d.receiptType(), PPD);
    EXPECT_EQ(d.receiptNumber(), 17u);
    EXPECT_EQ(d.paragonNumber(), 12u);
    // The attribute overload filters the id before storing it, so "SK 2020/123" loses its space
    // and slash.
    EXPECT_EQ(d.customerId(), "SK2020123");
    EXPECT_EQ(d.customerIdType(), 2);
    EXPECT_EQ(d.invoiceNumber(), "");
    EXPECT_EQ(d.amount(), 12.30);
    EXPECT_EQ(d.issueDate(), "2024-05-01T10:00:00");
    EXPECT_EQ(d.createDate(), "2024-05-01T10:00:01");
    EXPECT_EQ(d.sendingCount(), 3);
    EXPECT_EQ(d.vatField(VatField::TaxBaseBasic), 10.0);
    EXPECT_EQ(d.vatField(VatField::BasicVatAmount), 2.30);
    EXPECT_EQ(d.vatField(VatField::TaxBase3O), 0.0);

    pugi::xml_node i = r.child("i");
    ReceiptItemBuilder ib;
    // The position in the list is the VAT level: "23.00" finds level 0. Seven rates give levels 0
    // to 6, in line with the refusal of 7 and -1.
    const CodeTable rates = vatRates({23, 19, 0, 5, 20, 10, 0});
    // The voucher number must be read before the type, because setItemType(VP) is refused without
    // one.
    ib.setVoucherNumber(i.attribute("VoucherNumber")).setItemType(i.attribute("ItemType"))
        .setQuantity(i.attribute("Quantity")).setPrice(i.attribute("Price"))
        .setVatRateIndex(i.attribute("VatRate"), rates).setSpecialRegulation(i.attribute("SpecialRegulation"))
        .setSellerIdType(i.attribute("SellerIdType")).setSellerId(i.attribute("SellerId"))
        .setReferenceReceiptId(std::string_view("R1"));
    EXPECT_EQ(ib.itemType(), VP);
    EXPECT_EQ(ib.voucherNumber(), "V77");
    EXPECT_EQ(ib.quantity(), 2.5);
    // Number parsing skips the leading space, takes the plus sign and the exponent, and stops at
    // the first character that does not fit: " +1.5e1x" gives 15.
    EXPECT_EQ(ib.price(), 15.0);
    EXPECT_EQ(ib.vatRateIndex(), 0);
    EXPECT_EQ(ib.specialRegulation(), 6);
    EXPECT_EQ(ib.sellerIdType(), 1);
    EXPECT_EQ(ib.sellerId(), "2020123456");
    EXPECT_FALSE(ib.nameGiven());  // absent attribute: nothing happens

    // Unknown code texts and numbers that are not numbers.
    pugi::xml_document bad;
    ASSERT_TRUE(bad.load_string("<r ReceiptType=\"XY\" ReceiptNumber=\"abc\" Amount=\"1e999\" VatRate=\"7.00\"/>"));
    pugi::xml_node br = bad.child("r");
    auto [c1, m1] = failureOf([&] { ReceiptDataBuilder().setReceiptType(br.attribute("ReceiptType")); });
    EXPECT_EQ(c1, -507);
    EXPECT_EQ(m1, cp("Hodnota ReceiptType nie je podla wsdl šablóny"));
    // Text with no leading number gets the same refusal as the number 0.
    auto [c2, m2] = failureOf([&] { ReceiptDataBuilder().setReceiptNumber(br.attribute("ReceiptNumber")); });
    EXPECT_EQ(c2, -507);
    EXPECT_EQ(m2, "Receipt number is not valid");
    // 1e999 is beyond the range of a double, and the setter must refuse it instead of storing an
    // infinity.
    auto [c3, m3] = failureOf([&] { ReceiptDataBuilder().setAmount(br.attribute("Amount")); });
    EXPECT_EQ(c3, -507);
    EXPECT_EQ(m3, "Total amount is not valid");
    // 7.00 is looked up as a rate, not as a level, and none of the given rates matches it.
    auto [c4, m4] = failureOf([&] { ReceiptItemBuilder().setVatRateIndex(br.attribute("VatRate"), rates); });
    EXPECT_EQ(c4, -507);
    EXPECT_EQ(m4, cp("Hodnota VatRate nie je podla wsdl šablóny"));
}
