/*
 * Builds a bill from the raw text and later edits that text in place. loadBill finds the
 * initialisation sequence, whose codes_ then help decide the kind and serve as the search key for
 * the place where marks and the receipt number go. appendFormatReset and insertFormatResets share
 * vatPayerMarked, and totalWritten keeps the rounding line from being added twice.
 */
#include "ekasa/Bill.h"

#include "config/Constants.h"
#include "ekasa/EscLocation.h"
#include "ekasa/detail/Text.h"
#include "foundation/FmException.h"
#include "foundation/Utils.h"

namespace orvik::zk7300::be {

namespace {

constexpr char kEsc = '\x1B';

// Widths count bytes, which are characters in CP1250; a longer text is not cut.
std::string padRight(std::string_view text, std::size_t width) {
    std::string out(text);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

std::string padLeft(std::string_view text, std::size_t width) {
    std::string out;
    if (text.size() < width) out.assign(width - text.size(), ' ');
    out += text;
    return out;
}

}  // namespace

Bill::~Bill() = default;

// ESC G counts even when the bill was loaded without attributes, so location may be null although
// this is true; users of location test it as well.
bool Bill::isLocation() const noexcept { return matchesEscCode(escSequences.codes_, esc::G) || location; }

int Bill::kind() const noexcept {
    if (isLocation()) return locationRegistration;
    if (escSequences.anyFlag()) return command;
    return receipt;
}

int32_t Bill::sendingCount() const noexcept {
    if (isLocation() && location) return location->sendingCount();
    if (receiptData) return receiptData->sendingCount();
    return 0;
}

void Bill::setSendingCount(int32_t n) noexcept {
    if (isLocation() && location) location->sendingCount() = n;
    else if (receiptData) receiptData->sendingCountRef() = n;
}

void Bill::setPrintRange(int32_t from, int32_t to) noexcept {
    if (to < from) return;
    printFrom = from;
    printTo = to;
}

void Bill::appendFormatReset(bool payer) {
    // The literals are split because \x1B would take a following b or B as another hex digit. The
    // find below is a membership test over the sequences. ESC N is listed here but not in
    // kNumbered, so such a bill gets the mark but no number in its text.
    static constexpr std::string_view kMarked = "\x1B" "b\x1B" "B\x1BV\x1Bv\x1BN^P";
    const std::string& codes = escSequences.codes_;
    if (kMarked.find(codes) == std::string_view::npos) return;
    vatPayer = payer;
    const std::size_t at = text.find(codes);
    // Marked only when the marker is really there, so that the receipt number lands behind it.
    if (at == std::string::npos || at + 2 > text.size()) return;
    text.insert(at + 2, payer ? "^P" : "^N");
    vatPayerMarked = true;
}

void Bill::insertFormatResets(const std::string& receiptNumber) {
    static constexpr std::string_view kNumbered = "\x1B" "b\x1B" "B\x1BV\x1Bv";
    const std::string& codes = escSequences.codes_;
    if (!text.empty() && kNumbered.find(codes) != std::string_view::npos) {
        const std::size_t at = text.find(codes);
        // Two characters of sequence plus two of mark: behind "ESC B^P" the number goes in at
        // offset 4. When at is npos the sum wraps round, so at itself is tested below.
        const std::size_t where = at + (vatPayerMarked ? 4 : 2);
        if (at != std::string::npos && where <= text.size()) {
            // The VAT mark goes in front of it (before or after, as the receipt's steps
            // go), and the print-data parser reads it there as the document number.
            const bool announced = receiptNumber.size() == 12;
            text.insert(where, announced ? constants::longReceiptNumberMark + receiptNumber : receiptNumber);
        }
    }
    number = receiptNumber;
}

void Bill::insertFormatReset() {
    const std::size_t at = text.find(escSequences.codes_);
    if (at == std::string::npos || at + 1 >= text.size()) return;
    // Overwritten in place, so a mark or number already behind the letter stays. With ESC N as the
    // sequence, a later insertFormatResets keeps the number without writing it into the text.
    text[at + 1] = 'N';
    escSequences = EscSequences(std::string{kEsc, 'N'});
}

void Bill::stripEndMarkers() {
    const std::size_t start = text.find("^e");
    if (start == std::string::npos) return;
    const std::size_t end = text.find("^k", start);
    // Without "^k" the rest of the text goes too. "12^eabc^k34" becomes "12^t34".
    text.erase(start, end == std::string::npos ? std::string::npos : end + 2 - start);
    text.insert(start, "^t");
}

void Bill::writeTotal(double total, std::string_view roundingTenderName) {
    double r = 0;
    if (receiptData) {
        receiptData->setAmount(total);
        r = receiptData->roundingAdjustment();
    }
    std::size_t k = text.find(esc::k);
    // The line is 25 + 11 + 4 characters and a line end for a name of up to 25. It goes in front
    // of ESC k and moves it, hence the second search. A later call replaces only the total.
    if (r != 0 && !totalWritten) {
        totalWritten = true;
        if (k != std::string::npos) {
            const std::string line = padRight(roundingTenderName, 25) +
                                     padLeft(formatDecimal(r, 2), 11) + " EUR\r\n";
            text.insert(k, line);
            k = text.find(esc::k);
        }
    }
    if (k == std::string::npos) return;
    const std::size_t s = k + 2;
    const std::size_t crlf = text.find("\r\n", s);
    if (crlf == std::string::npos) return;
    text.replace(s, crlf - s, formatDecimal(total, 2));
}

std::unique_ptr<Bill> loadBill(std::string rawText, bool withAttributes, const EKasa::EscScanSettings& settings) {
    if (rawText.find(esc::hash) != std::string::npos)
        EKasa::detail::fail(-553, "Nepovolená sekvencia v doklade");

    const std::size_t first = rawText.find(kEsc);
    std::string text = first == std::string::npos ? std::string() : rawText.substr(first);

    EscSequences found;
    // Tries one ESC after another until a sequence is recognised. ESC ! and ESC X carry a third
    // character, so they are classified again with it.
    for (std::size_t p = text.find(kEsc); found.codes_.empty() && p != std::string::npos && p + 1 < text.size();
         p = text.find(kEsc, p + 1)) {
        found = EscSequences(std::string_view(text).substr(p, 2));
        if (!found.codes_.empty() && (text[p + 1] == '!' || text[p + 1] == 'X') && p + 2 < text.size())
            found = EscSequences(std::string_view(text).substr(p, 3));
    }
    if (found.codes_.empty()) EKasa::detail::fail(-1001, "Inicializacna sekvencia nebola najdena");

    auto bill = std::make_unique<Bill>();
    if (withAttributes) {
        if (matchesEscCode(found.codes_, esc::G)) {
            EKasa::TextCursor in(text);
            bill->location = EKasa::readEscLocation(in);
        } else if (!found.anyFlag()) {
            bill->receiptData = EKasa::EscAttributesLoader(text, settings).load();
        }
    }
    // The cut must come after the readers above, which may need what follows ESC e.
    if (const std::size_t end = text.find(esc::e); end != std::string::npos) text.resize(end + 2);
    bill->text = std::move(text);
    bill->escSequences = std::move(found);
    return bill;
}

}  // namespace orvik::zk7300::be
