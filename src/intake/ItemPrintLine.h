#pragma once
// One receipt item written back in the bill-text markup of the older printer line
// (caret fields and the ESC item line), so that every item of a receipt given the
// fixed formatting comes out in one layout. The result is code page 1250 text, the
// page of the POS's bill text.
//
// This is the body of the receipt item's print line; the item record passes its
// fields here.
#include <cstdint>
#include <string>

struct ItemPrintFields {
    std::string name;                 // UTF-8
    std::string referenceReceiptId;   // UTF-8, may be empty
    std::string sellerId;             // UTF-8, may be empty
    int32_t sellerIdType = 0;
    std::string voucherNumber;        // UTF-8, may be empty
    double quantity = 0;
    std::string unit;                 // UTF-8, may be empty
    double unitPrice = 0;
    std::string itemCode;             // four characters, written unchanged
    double price = 0;
};

struct ItemPrintOptions {
    bool test = false;             // PRINTER test: no emphasis codes
    bool fixedFormatting = false;  // GENERAL fixedFormatting: no CR LF after ^S and ^V fields
};

// Text fields that are not valid UTF-8 are refused with FmException -507.
std::string itemPrintLine(const ItemPrintFields& item, int32_t unitPriceDecimals, int32_t quantityDecimals,
                          const ItemPrintOptions& options);
