#pragma once
// One receipt item of a bill text: the caret attributes (^D name, ^Q quantity,
// ^J unit price, ^M unit, ^R reference receipt, ^S seller, ^V voucher) followed by
// the ESC item line with its four-character item code and amount. The item code
// gives the item type, special regulation, VAT level and sign. Texts are read as
// code page 1250 and enter the item as UTF-8.
#include "ekasa/ReceiptData.h"
#include "ekasa/TextCursor.h"

#include <memory>
#include <string>

namespace EKasa {

class EscItemReader {
public:
    // Reads the whole item text at once (FmException on the first refused value).
    explicit EscItemReader(std::string itemText);
    EscItemReader(const EscItemReader&) = delete;
    EscItemReader& operator=(const EscItemReader&) = delete;

    // The item as read; the caller finishes it with build().
    ReceiptItemBuilder& item() noexcept { return *item_; }

    // VAT level (0..6) of an item code by its first and fourth characters; -1 for a
    // first character that names no level.
    static int vatLevelOf(std::string_view code) noexcept;
    // The item code marks the item as negative: "second is N" and "third is O" agree.
    static bool isNegativeCode(std::string_view code) noexcept;

private:
    void parse();
    void applyItemCode(const std::string& code);
    void applyItemSequence(char letter);
    void finish();

    TextCursor in_;
    bool negative_ = false;
    bool unitPriceSeen_ = false;
    bool quantitySeen_ = false;
    bool nameSeen_ = false;
    bool sellerIdSeen_ = false;
    bool voucherSeen_ = false;
    bool referenceSeen_ = false;
    std::unique_ptr<ReceiptItemBuilder> item_;
};

// The text of the next item of a bill text: everything up to and including the ESC
// item line (without its LF), with the "-" of a ^Q quantity dropped. The cursor is
// left behind the LF. Never fails; at the end of the text it returns what was read.
std::string readEscItemText(TextCursor& in);

}  // namespace EKasa
