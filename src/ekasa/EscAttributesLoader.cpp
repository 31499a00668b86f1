/*
 * Turns a POS bill text into receipt data in one forward scan over a shared cursor: a recognised
 * ESC or caret sequence takes its field from the cursor and passes it to the builder, and the scan
 * resumes behind it. Order in the text matters, because the paragon, invoice and item sequences
 * test the receipt type set so far. The invoice amount is the exception, as it is searched for in
 * the whole text. After the scan the total must have been seen; then the creation date is set and
 * the completed receipt returned.
 */
#include "ekasa/EscAttributesLoader.h"

#include "config/Constants.h"
#include "foundation/Clock.h"
#include "foundation/Utils.h"
#include "ekasa/CodeTables.h"
#include "ekasa/EscItemReader.h"
#include "ekasa/Identifiers.h"
#include "ekasa/TextReaders.h"
#include "ekasa/detail/Text.h"
#include "foundation/CodePage.h"

#include <climits>
#include <cmath>
#include <ctime>
#include <optional>

namespace EKasa {

AttributesLoader::~AttributesLoader() = default;

namespace {

constexpr char kEsc = '\x1B';
constexpr char kEtx = '\x03';
constexpr std::string_view kReceiptTypeLetters = "bBnvV";
// The literal is split because a hex escape takes in every hex digit after it; written together,
// the 0 here and the 9A below would become part of the character code.
constexpr std::string_view kInvoicePayment = "\x1B" "0NNN";
constexpr std::string_view kInvoiceCredit = "\x1B" "9ANN";

// The scan passes only letters found in kReceiptTypeLetters, so the default branch stands for V
// alone. A letter added to that list without a case here would become VK.
int32_t receiptTypeOfLetter(char letter) noexcept {
    switch (letter) {
        case 'b': return PD;
        case 'B': return UF;
        case 'n': return ND;
        case 'v': return VY;
        default: return VK;  // 'V'
    }
}

// s[pos, pos+len) like std::string::substr: a start beyond the text fails.
std::optional<int32_t> part(std::string_view s, std::size_t pos, std::size_t len = std::string_view::npos) {
    if (pos > s.size()) return std::nullopt;
    return readLeadingInt(s.substr(pos, len));
}

bool isLeapYear(int y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table unchecked, so it must be 1 to 12; parseParagonField tests it before
// making this call.
int daysInMonth(int y, int m) noexcept {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// The paragon field: yyyyMMddhhmmss and the paragon number. Returns the issue date
// in eKasa form and the number; nullopt for anything unreadable or a moment that
// does not exist on the local clock.
std::optional<std::pair<std::string, int32_t>> parseParagonField(const std::string& s) {
    // For example, 20240229101500 followed by 12 gives 29 February 2024, 10:15:00 and paragon
    // number 12.
    const auto year = part(s, 0, 4), month = part(s, 4, 2), day = part(s, 6, 2), hour = part(s, 8, 2),
               minute = part(s, 10, 2), second = part(s, 12, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour < 0 ||
        *hour > 23 || *minute < 0 || *minute > 59 || *second < 0 || *second > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    tm.tm_isdst = -1;
    // mktime normalises its argument, so it gets a copy. Where clocks jump from 2:00 to 3:00,
    // 02:30 comes back with a different hour and is refused, while tm keeps the values as written
    // for formatting.
    std::tm probe = tm;
    // A wall-clock time skipped by the change to summer time does not exist.
    if (mktime(&probe) == static_cast<time_t>(-1) || probe.tm_hour != tm.tm_hour || probe.tm_min != tm.tm_min ||
        probe.tm_mday != tm.tm_mday)
        return std::nullopt;
    const auto number = part(s, 14);
    if (!number) return std::nullopt;
    return std::make_pair(formatDateTimeWithOffset(tm), *number);
}

std::string fieldText(TextCursor& in) { return cp1250ToUtf8(readTextField(in)); }

}  // namespace

EscAttributesLoader::EscAttributesLoader(const std::string& billText, EscScanSettings settings)
    : in_(billText), settings_(settings) {}

void EscAttributesLoader::rewind() { in_.seek(0); }

// Each load starts with cleared flags and a new builder, so nothing carries over from an earlier
// one. When a load throws, builder() still gives what had been collected up to that point.
std::unique_ptr<ReceiptData> EscAttributesLoader::load() {
    paragonSeen_ = customerSeen_ = invoiceSeen_ = totalSeen_ = false;
    builder_ = std::make_unique<ReceiptDataBuilder>();
    // A full scan ends on a failed read, which is why a second load needs rewind() first. The
    // check must stand before the seek below.
    if (in_.failed()) detail::fail(-1100, "vstupný súbor neexisuje");
    in_.seek(0);
    scan();
    if (!totalSeen_)
        detail::fail(-550,
                     "Bloček neobsahuje sekvenciu s celkovou sumou, riadiacu sekvenciu, ukoncenie riadku musi byt <CRLF>");
    const ::Clock& clock = settings_.clock ? *settings_.clock : ClockLocator::get();
    builder_->setCreateDate(formatEkasaDate(clock));
    return std::make_unique<ReceiptData>(completeReceipt(*builder_));
}

void EscAttributesLoader::scan() {
    char c;
    while (in_.get(c)) {
        if (c == kEsc) {
            char d;
            if (!in_.get(d)) break;
            c = d;
            // Only the first type letter counts; once a type is set, later ones change nothing
            // here.
            if (kReceiptTypeLetters.find(d) != std::string_view::npos &&
                builder_->data().receiptType() == NoReceiptType) {
                builder_->setReceiptType(receiptTypeOfLetter(d));
            } else if (d == 'P' && in_.peek() >= '1' && in_.peek() <= '8') {
                // The digit is only peeked at, so applyPayment can read it and rely on it being 1
                // to 8, which gives payment indexes 0 to 7.
                applyPayment();
            } else if (d == 'k') {
                applyTotal();
            } else if (d == 'F') {
                // Device blocks (ESC F ... ETX) carry nothing of the receipt.
                while (in_.get(c) && c != kEtx) {
                }
            }
        }
        // After an ESC, c holds the character that followed it, so a caret directly behind an ESC
        // also starts a sequence.
        if (c == '^') {
            char d;
            if (!in_.get(d)) break;
            applyCaretSequence(d);
        }
    }
}

void EscAttributesLoader::applyPayment() {
    char t = 0;
    in_.get(t);
    const double amount = readNumber(in_);
    builder_->addPayment(t - '1', amount);
}

void EscAttributesLoader::applyTotal() {
    if (totalSeen_) detail::fail(-553, "Sekvencia 'ESC k' použitá viackrát v doklade.");
    totalSeen_ = true;
    builder_->setAmount(readNumber(in_));
}

void EscAttributesLoader::applyCaretSequence(char letter) {
    if (constants::caretCommands.find(letter) != std::string_view::npos) {
        // Steps back over the letter and the caret, because readEscItemText must copy the item
        // from its first caret on for EscItemReader to recognise that attribute.
        in_.unget();
        in_.unget();
        readItem();
        return;
    }
    switch (letter) {
        case 'I': applyInvoice(); break;
        case 'P':
            paragonSeen_ = true;
            applyParagon();
            break;
        case 'c': {
            char t = 0;
            in_.get(t);
            applyCustomer(t);
            break;
        }
        case 'e': applyEmail(); break;
        case 'n': applyTransactionId(); break;
        default: break;
    }
}

void EscAttributesLoader::readItem() {
    // The type is tested as it stands now, so the refusal depends on the type letter coming before
    // the item.
    const int32_t type = builder_->data().receiptType();
    if (type == VK || type == VY) detail::fail(-114, "Nepovolena sekvencia v danom type dokladu");
    EscItemReader reader(readEscItemText(in_));
    builder_->addItem(reader.item().build());
}

void EscAttributesLoader::applyParagon() {
    std::optional<std::pair<std::string, int32_t>> field;
    try {
        field = parseParagonField(readTextField(in_));
    } catch (const FmException&) {
        // An unreadable field and an impossible date both end in the same -124 below.
        field.reset();
    }
    if (!field) detail::fail(-124, "chyba v čísle paragonu");
    builder_->setIssueDate(field->first);

    // The paragon turns PD into PPD and UF into PUF, so the type letter must come first. A second
    // paragon finds PPD or PUF and fails with -126.
    const int32_t type = builder_->data().receiptType();
    if (type == PD) builder_->setReceiptType(PPD);
    else if (type == UF) builder_->setReceiptType(PUF);
    else detail::fail(-126, "Paragon sequence on type: " + codeText(receiptTypes, type));
    // A negative number is no paragon number; it must not wrap to a large one.
    if (field->second < 0) detail::fail(-124, "Paragon number is not valid");
    builder_->setParagonNumber(static_cast<uint32_t>(field->second));
}

void EscAttributesLoader::applyInvoice() {
    const int32_t type = builder_->data().receiptType();
    if (type != UF && type != PUF) detail::fail(-553, "Sekvencia ^I použitá v nesprávnom type dokladu.");
    if (invoiceSeen_) detail::fail(-508, "Sekvencia ^I použitá viacnásobne v tom istom doklade.");
    invoiceSeen_ = true;
    // Keeps PUF when the paragon came first; when the invoice comes first, applyParagon makes the
    // change from UF later.
    builder_->setReceiptType(paragonSeen_ ? PUF : UF);
    builder_->setInvoiceNumber(fieldText(in_));

    const std::string& text = in_.text();
    // Exactly one of the two markers may occur in the whole text, before or after this sequence;
    // none, two, or one of each is refused.
    if (countOccurrences(text, kInvoicePayment) + countOccurrences(text, kInvoiceCredit) != 1)
        detail::fail(-114, "Chýbajúce riadiace sekvencie <ESC>0NNN, <ESC>9ANN ");
    std::size_t at = text.find(kInvoicePayment);
    const bool payment = at != std::string::npos;
    if (!payment) at = text.find(kInvoiceCredit);
    // Both markers are five characters long, so one size serves for either. A separate cursor
    // reads the amount and leaves the scan position where it was. Zero passes the sign test below
    // for both markers.
    TextCursor amountText(text.substr(at + kInvoicePayment.size()));
    const double amount = readNumber(amountText);
    if ((payment && amount < 0) || (!payment && amount > 0))
        detail::fail(-503, "Vadné znamienko pri cene faktúry");
    builder_->setInvoiceAmount(amount);
}

void EscAttributesLoader::applyCustomer(char digit) {
    if (customerSeen_) detail::fail(-508, "Bloček môže obsahovať iba jeden typ zákazníka");
    // Digits 1 to 4 become types 0 to 3. A text that ends before the digit leaves 0 in it and is
    // refused here too.
    if (digit < '1' || digit > '4') detail::fail(-553, "Sekvencia ^c vadný parameter.");
    builder_->setCustomerIdType(digit - '1');
    customerSeen_ = true;
    builder_->setCustomerId(fieldText(in_));
}

void EscAttributesLoader::applyEmail() {
    // The field stays unread, so the scan walks through it and would still act on any sequence
    // inside it.
    if (settings_.printerTest) return;
    builder_->setText(fieldText(in_));
}

void EscAttributesLoader::applyTransactionId() { builder_->setLastText(fieldText(in_)); }

}  // namespace EKasa
