/*
 * Cuts the text of one item out of the bill and turns it into a filled item builder.
 * readEscItemText copies the caret attributes up to and including the ESC item line; the reader
 * then parses that copy in its constructor, so a constructed reader is complete and bad input
 * throws. Attributes precede the item code that decides the sign, which is why signs are settled
 * only after the whole text is parsed.
 */
#include "ekasa/EscItemReader.h"

#include "config/Constants.h"
#include "ekasa/CodeTables.h"
#include "ekasa/TextReaders.h"
#include "ekasa/detail/Text.h"
#include "foundation/CodePage.h"

#include <cmath>

namespace EKasa {

namespace {

constexpr char kEsc = '\x1B';
bool isDigit(int c) noexcept { return c >= '0' && c <= '9'; }
// Takes an int so that a negative value, which is no character, is refused before the cast.
bool isVatLevelChar(int c) noexcept {
    return c >= 0 && constants::itemCodeLeads.find(static_cast<char>(c)) != std::string_view::npos;
}

// A bill-text field in the record's encoding.
std::string fieldText(TextCursor& in) { return cp1250ToUtf8(readTextField(in)); }

}  // namespace

// The first character picks the rate and the fourth its variant: 1NNN gives 0, while 1 with
// anything but N in fourth place gives 4. Leads 3, 6, 7 and 8 give 2 either way; a short code or
// unknown lead gives -1.
int EscItemReader::vatLevelOf(std::string_view code) noexcept {
    if (code.size() < 4) return -1;
    const bool current = code[3] == 'N';
    switch (code[0]) {
        case '1': case '4': return current ? 0 : 4;
        case '2': case '5': return current ? 1 : 5;
        case '3': case '6': case '7': case '8': return 2;
        case 'G': case 'H': return current ? 3 : 6;
        default: return -1;
    }
}

// The second and third characters can cancel each other: 1NNN is positive, 1NON and 1ANN are
// negative, and 1AON is positive again.
bool EscItemReader::isNegativeCode(std::string_view code) noexcept {
    if (code.size() < 3) return false;
    return (code[1] == 'N') == (code[2] == 'O');
}

EscItemReader::EscItemReader(std::string itemText)
    : in_(std::move(itemText)), item_(std::make_unique<ReceiptItemBuilder>()) {
    parse();
}

void EscItemReader::parse() {
    char c;
    while (in_.get(c)) {
        if (c == kEsc) {
            std::string code;
            while (code.size() < 4 && in_.readable()) {
                char ch;
                in_.get(ch);
                // A first character that cannot lead an item code goes back, so the main loop can
                // examine it as the possible start of another sequence.
                if (code.empty() && !isVatLevelChar(static_cast<unsigned char>(ch))) {
                    in_.unget();
                    break;
                }
                // Blanks count as N, so a 1 followed by three blanks is looked up as 1NNN.
                code += ch == ' ' ? 'N' : ch;
            }
            if (code.size() == 4) applyItemCode(code);
        } else if (c == '^') {
            char d;
            if (!in_.get(d)) break;
            if (constants::caretCommands.find(d) != std::string_view::npos) applyItemSequence(d);
            else in_.unget();
        }
    }
    finish();
}

void EscItemReader::applyItemCode(const std::string& code) {
    const auto type = itemCodeTypes.find(code);
    if (type == itemCodeTypes.end())
        detail::fail(-553, "Sekvencia: " + code + " nie je v zozname sekvencií");
    item_->setItemType(type->second);
    if (const auto reg = itemCodeRegulations.find(code); reg != itemCodeRegulations.end())
        item_->setSpecialRegulation(reg->second);
    negative_ = isNegativeCode(code);

    int freeLength = 0;
    bool atNumber = false;
    char c;
    // Skips the text between code and price. Up to 17 characters are allowed, and the digit or
    // minus that ends them is put back so that readNumber sees the whole number.
    while (in_.get(c)) {
        if (isDigit(static_cast<unsigned char>(c)) || c == '-') {
            atNumber = true;
            break;
        }
        ++freeLength;
    }
    if (freeLength > 17) detail::fail(-552, "Maximum allowed free length exceeded");
    if (atNumber) in_.unget();
    item_->setPrice(readNumber(in_));
    item_->setVatRateIndex(vatLevelOf(code));
    item_->setItemCode(code);
}

// The seen flags make a repeated name, unit price, quantity, reference, seller or voucher fail
// with -508 instead of replacing the first.
void EscItemReader::applyItemSequence(char letter) {
    switch (letter) {
        case 'D':
            if (nameSeen_) detail::fail(-508, "Položka môže obsahovať len jedno meno");
            nameSeen_ = true;
            item_->setName(fieldText(in_));
            break;
        case 'J':
            if (unitPriceSeen_) detail::fail(-508, "Položka môže obsahovať len jednu cenu");
            unitPriceSeen_ = true;
            item_->setUnitPrice(readNumber(in_));
            break;
        case 'M':
            item_->setUnit(fieldText(in_));
            break;
        case 'Q':
            if (quantitySeen_) detail::fail(-508, "Položka môže obsahovať len jedno množstvo");
            quantitySeen_ = true;
            item_->setQuantity(readNumber(in_));
            break;
        case 'R':
            if (referenceSeen_) detail::fail(-508, "Položka môže obsahovať len jedno RRI");
            referenceSeen_ = true;
            item_->setReferenceReceiptId(fieldText(in_));
            break;
        case 'S': {
            if (sellerIdSeen_) detail::fail(-508, "Položka môže obsahovať len jeden sellerId");
            sellerIdSeen_ = true;
            // Stays 0 when the text ends here, which then fails as an invalid tag.
            char t = 0;
            in_.get(t);
            if (t == '1') item_->setSellerIdType(1);
            else if (t == '2') item_->setSellerIdType(2);
            else detail::fail(-129, "Invalid seller id tag");
            item_->setSellerId(fieldText(in_));
            break;
        }
        case 'V':
            if (voucherSeen_) detail::fail(-508, "Položka môže obsahovať len jeden voucher");
            voucherSeen_ = true;
            item_->setVoucherNumber(fieldText(in_));
            break;
        default:
            break;
    }
}

// The item code, not the printed sign, decides the sign of a non-zero price: 5.00 under a negative
// code becomes -5.00, and -5.00 under a positive code becomes 5.00. With a zero price, a negative
// code negates a positive unit price, and a unit price already negative stays as it is.
void EscItemReader::finish() {
    const double p = item_->price();
    if (p != 0) {
        item_->setPrice(negative_ ? -std::fabs(p) : std::fabs(p));
    } else {
        const double u = item_->unitPrice();
        item_->setUnitPrice(u >= 0 && negative_ ? -u : u);
    }
}

// Leaves the cursor behind the newline of the item line, where the bill scan goes on. Without an
// item line, everything to the end of the text is taken into the item.
std::string readEscItemText(TextCursor& in) {
    std::string out;
    char c;
    while (in.get(c)) {
        out += c;
        if (c == kEsc && isVatLevelChar(in.peek())) {
            while (in.get(c) && c != '\n') out += c;
            return out;
        }
        // Drops a minus in front of the quantity, so ^Q-2 is copied as ^Q2. The inner loop stops
        // at the first digit, and the outer loop copies the rest of the number.
        if (c == '^' && in.peek() == 'Q') {
            in.get(c);
            out += c;
            while (in.get(c)) {
                if (c == '-') break;
                out += c;
                if (isDigit(static_cast<unsigned char>(c)) || c == '^') break;
            }
        }
    }
    return out;
}

}  // namespace EKasa
