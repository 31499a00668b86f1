/*
 * Compares the text that itemPrintLine builds for one item, byte for byte. Each case changes one
 * aspect of a common item or of the options, so a failing case points at the field or option that
 * caused it.
 */
#include "intake/ItemPrintLine.h"

#include "foundation/FmException.h"

#include <gtest/gtest.h>

namespace {

// OFF ends in the character '0' (0x30), while ON ends in the byte 0x01. Test mode leaves both
// sequences out.
const std::string ON = "\x1b\x45\x01";
const std::string OFF = "\x1b\x45\x30";

ItemPrintFields rozok() {
    ItemPrintFields f;
    f.name = "Rožok";
    f.quantity = 2;
    f.unit = "ks";
    f.unitPrice = 0.15;
    f.price = 0.30;
    f.itemCode = "1NNN";
    return f;
}

TEST(ItemPrintLine, Examples) {
    const std::string name = "^DRo\x9eok^k ";  // code page 1250
    const std::string tail = "^Q    2.000^k ^Mks   ^k x ^J     0.15^k " + ON + "\x1b" "1NNN    0.30" + OFF;
    // The arguments 2 and 3 show as decimals: prices have two, quantities three. Widths are
    // minimums, so -1234567.500 pushes the line wider instead of being cut, and -123456.789 is
    // rounded to -123456.79.
    struct Case {
        const char* what;
        ItemPrintFields item;
        ItemPrintOptions options;
        std::string expected;
    } cases[] = {
        {"plain", rozok(), {}, ON + name + OFF + "\r\n" + tail},
        {"test mode", rozok(), {true, false},
         name + "\r\n^Q    2.000^k ^Mks   ^k x ^J     0.15^k \x1b" "1NNN    0.30"},
        {"no unit", [] { auto f = rozok(); f.unit.clear(); return f; }(), {},
         ON + name + OFF + "\r\n^Q    2.000^k ^M     ^k x ^J     0.15^k " + ON + "\x1b" "1NNN    0.30" + OFF},
        {"seller id", [] { auto f = rozok(); f.sellerId = "12345678"; f.sellerIdType = 1; return f; }(), {},
         ON + name + OFF + "\r\n^S112345678^k\r\n" + tail},
        {"seller id fixed", [] { auto f = rozok(); f.sellerId = "12345678"; f.sellerIdType = 1; return f; }(),
         {false, true}, ON + name + OFF + "\r\n^S112345678^k" + tail},
        {"reference and voucher", [] { auto f = rozok(); f.referenceReceiptId = "O-1"; f.voucherNumber = "V9"; return f; }(),
         {}, ON + name + OFF + "\r\n^RO-1^k^VV9^k\r\n" + tail},
        {"wide numbers", [] { auto f = rozok(); f.quantity = -1234567.5; f.price = -123456.789; return f; }(), {},
         ON + name + OFF + "\r\n^Q-1234567.500^k ^Mks   ^k x ^J     0.15^k " + ON + "\x1b" "1NNN-123456.79" + OFF},
    };
    for (const auto& c : cases) EXPECT_EQ(itemPrintLine(c.item, 2, 3, c.options), c.expected) << c.what;
}

TEST(ItemPrintLine, InvalidUtf8IsRefused) {
    auto f = rozok();
    // 0xC3 opens a two-byte UTF-8 character whose second byte is absent.
    f.name = "\xc3";
    EXPECT_THROW(itemPrintLine(f, 2, 3, {}), FmException);
}

}  // namespace
