/*
 * Builds the printed text of one item: the name on its own line, then the reference, seller and
 * voucher where present, then quantity, unit, unit price and the item code with the price. Each
 * text is converted to the code page separately, so that a failure can name its field.
 */
#include "intake/ItemPrintLine.h"

#include "foundation/Utils.h"

#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "intake/PrintDataConstants.h"
#include "intake/detail/PrintDataHelpers.h"

namespace {

std::string toCp1250(const std::string& utf8, const char* field) {
    try {
        return utf8ToCp1250(utf8);
    } catch (const EncodingError&) {
        throw FmException(-507, utf8ToCp1250(std::string("Hodnota ") + field + " nie je podla wsdl šablóny"));
    }
}

std::string right(std::string s, size_t width) {
    // Pads but never cuts, so a longer value moves the columns after it.
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

std::string left(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

}  // namespace

std::string itemPrintLine(const ItemPrintFields& item, int32_t unitPriceDecimals, int32_t quantityDecimals,
                          const ItemPrintOptions& options) {
    // A test print differs only in lacking the emphasis sequences.
    const std::string on = options.test ? std::string() : std::string(printdata::emphasisOn);
    const std::string off = options.test ? std::string() : std::string(printdata::emphasisOff);
    // Decides whether seller and voucher end their own line; the reference adds no line break in
    // either case.
    const char* fieldEnd = options.fixedFormatting ? "^k" : "^k\r\n";

    std::string out;
    out += on + "^D" + toCp1250(item.name, "Name") + "^k " + off + "\r\n";
    if (!item.referenceReceiptId.empty())
        out += "^R" + toCp1250(item.referenceReceiptId, "ReferenceReceiptId") + "^k";
    if (!item.sellerId.empty())
        out += "^S" + std::to_string(item.sellerIdType) + toCp1250(item.sellerId, "SellerId") + fieldEnd;
    if (!item.voucherNumber.empty()) out += "^V" + toCp1250(item.voucherNumber, "VoucherNumber") + fieldEnd;
    // The unit is padded after conversion, when each character is one byte; in UTF-8 an accented
    // letter would count twice.
    out += "^Q" + right(formatDecimal(item.quantity, quantityDecimals), 9) + "^k ^M" +
           left(item.unit.empty() ? std::string("  ") : toCp1250(item.unit, "Unit"), 5) + "^k x ^J" + right(formatDecimal(item.unitPrice, unitPriceDecimals), 9) +
           "^k ";
    out += on + '\x1b' + item.itemCode + right(formatDecimal(item.price, 2), 8) + off;
    return out;
}
