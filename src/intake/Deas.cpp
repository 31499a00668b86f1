/*
 * Turns a fixed-width DEAS export into a bill text. read() walks the raw bytes with a Reader and
 * fills a Document with text fields, converting no number yet. convert() then parses those fields,
 * adds up the amounts in integer cents and writes the lines, in one layout for a cash sale and
 * another for an invoice document. toBillText() runs both in turn; errors of read() leave it as
 * they are, while those of convert() get a common prefix.
 */
#include "intake/Deas.h"

#include "foundation/CodePage.h"
#include "foundation/Utils.h"

#include <charconv>
#include <climits>

namespace Deas {

Error::~Error() = default;

namespace {

// Counted from the byte after the two type bytes. The accessors of Header go by this order, so
// index 12, four bytes wide, is the document type.
constexpr std::array<std::size_t, 17> kHeaderWidths = {61, 20, 10, 20, 6, 25, 30, 50, 14, 10, 6, 8, 4, 18, 3, 8, 1};
// The first width covers the byte that read() peeks at to tell an item from a summary.
constexpr std::array<std::size_t, 13> kItemWidths = {1, 1, 15, 40, 5, 7, 10, 13, 15, 14, 13, 13, 13};

// A cursor over the received bytes. It holds only a view, so the bytes must outlive it. pos_ never
// passes the end, which keeps each substr() call here from throwing.
class Reader {
public:
    explicit Reader(std::string_view raw) : raw_(raw) {}

    bool atEnd() const noexcept { return pos_ >= raw_.size(); }
    int peek() const noexcept { return atEnd() ? -1 : static_cast<unsigned char>(raw_[pos_]); }

    // Exactly `width` bytes, cut at a NUL as the record's character arrays hold them.
    std::string field(std::size_t width) {
        // The subtraction cannot wrap, because pos_ is at most the size.
        if (raw_.size() - pos_ < width) throw Error("Invalid DEAS Data received");
        return skip(width);
    }
    // Up to `width` bytes, without the length check.
    std::string skip(std::size_t width) {
        const std::string_view part = raw_.substr(pos_, width);
        // The cursor moves by the full width even when a NUL cuts the text below, so the next
        // field still starts in its column.
        pos_ += part.size();
        return std::string(part.substr(0, part.find('\0')));
    }
    std::string_view take(std::size_t n) {
        const std::string_view part = raw_.substr(pos_, n);
        pos_ += part.size();
        return part;
    }
    void skipLine() {
        // Drops whatever follows the known fields, the carriage return included. Without a line
        // feed the cursor goes to the end, which finishes the loop in read().
        const std::size_t lf = raw_.find('\n', pos_);
        pos_ = lf == std::string_view::npos ? raw_.size() : lf + 1;
    }

private:
    std::string_view raw_;
    std::size_t pos_ = 0;
};

// Serves both summary forms. The total starts 1 + 16 + 40 + 35 = 92 bytes after the type. The
// input may end right after it, since the last skip checks no length.
void readSummary(Reader& in, Summary& summary) {
    summary.mark = in.field(1);
    in.skip(16);
    summary.text = in.field(40);
    in.skip(35);
    summary.total = in.field(15);
    in.skip(55);
}

// The standard decimal integer conversion: leading white space, a sign, digits.
int toInt(std::string_view s) {
    // When this gives no value, the rest only chooses the exception: a digit after blanks and a
    // sign means the number did not fit, anything else means there was none.
    if (auto v = readLeadingInt(s)) return *v;
    // What std::stoi reports: digits that do not fit, or no number at all.
    std::size_t i = s.find_first_not_of(" \t\n\v\f\r");
    if (i != std::string_view::npos && (s[i] == '+' || s[i] == '-')) ++i;
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') throw std::out_of_range("stoi");
    throw std::invalid_argument("stoi");
}

// The text a DEAS number field reads as: digits, the first "-", "." for "." and ",".
std::string collectNumber(std::string_view field) {
    // "-1 234,50 EUR" is collected as "-1234.50": blanks and letters go, the comma becomes a
    // point, and a second minus would be dropped.
    std::string out;
    bool minus = false;
    for (char c : field) {
        if (c >= '0' && c <= '9') out += c;
        else if (c == '-' && !minus) minus = true, out += c;
        else if (c == '.' || c == ',') out += '.';
    }
    return out;
}

// The leading decimal number of a collected text: [-]digits[.digits] with at least
// one digit; sign, whole part and fraction digits.
struct Decimal {
    bool ok = false;
    bool negative = false;
    // Views into the collected text, so that string must live as long as they are used;
    // parseNumber() and parseCents() keep it in a local.
    std::string_view whole, fraction;
    std::size_t length = 0;
};

// Stops at the first character that does not fit: "12.5.3" gives whole "12" and fraction "5". ".5"
// is a number with an empty whole part, while "-" or "." alone leaves ok false.
Decimal leadingDecimal(std::string_view s) {
    Decimal d;
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') d.negative = true, ++i;
    const std::size_t w = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    d.whole = s.substr(w, i - w);
    if (i < s.size() && s[i] == '.') {
        const std::size_t f = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        d.fraction = s.substr(f, i - f);
    }
    d.ok = !d.whole.empty() || !d.fraction.empty();
    d.length = i;
    return d;
}

// Money in fixed notation with 2 decimals, right-aligned in `width`.
std::string money(int64_t cents, std::size_t width) {
    // Negated as unsigned, so that even the smallest int64_t has a magnitude without overflow.
    const uint64_t a = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
    // The sign comes from cents and not from the quotient, so -5 is written as "-0.05" although
    // its whole part is 0.
    std::string text = (cents < 0 ? "-" : "") + std::to_string(a / 100) + '.';
    text += static_cast<char>('0' + a % 100 / 10);
    text += static_cast<char>('0' + a % 10);
    // Pads only: -1234 in width 8 gets two blanks before "-12.34", and a longer text is never cut
    // but moves what follows it.
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string rightAligned(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

int64_t add(int64_t a, int64_t b) {
    int64_t r;
    // Signed overflow would be undefined behaviour, so a sum that does not fit ends the
    // conversion.
    if (__builtin_add_overflow(a, b, &r)) throw Error("Amount out of range");
    return r;
}

// The fixed texts of the bill, in the page of the POS.
struct Texts {
    std::string heading1 = utf8ToCp1250("Názov            Suma   hlad.   Suma \r\n");
    std::string heading2 = utf8ToCp1250("Množstvo    JC  bez DPH  DPH    s DPH\r\n");
    std::string discount = utf8ToCp1250("^DZľava ");
    std::string creditNote = utf8ToCp1250("Dobropis k faktúre \r\nČíslo ^I");
    std::string payment = utf8ToCp1250("Dobropis k faktúre \r\nČislo ^I");
    std::string advance = utf8ToCp1250("Hotovostná platba zálohovej faktúry\r\n");
    std::string proforma = utf8ToCp1250("Hotovostná platba proforma faktúry\r\n");
    std::string invoice = utf8ToCp1250("Hotovostná platba faktúry\r\n");
};

// Built on the first call and converted to the code page once; the initialisation of a local
// static is thread-safe.
const Texts& texts() {
    static const Texts t;
    return t;
}

}  // namespace

// Items pile up in file order, while a repeated header or summary replaces the earlier one. An
// empty line between records is not passed over: its bytes are taken as a type and refused.
Document read(std::string_view raw) {
    if (raw.size() < 2) throw Error("Received DEAS data length is too small");
    Reader in(raw);
    Document doc;
    for (;;) {
        const std::string_view type = in.take(2);
        // Ends the loop at the end of the input; a single byte left over is ignored.
        if (type.size() < 2) break;
        if (type == "01") {
            for (std::size_t f = 0; f < kHeaderWidths.size(); ++f) doc.header.fields[f] = in.field(kHeaderWidths[f]);
        } else if (type == "02") {
            // Only peeked at, because both branches read this byte as their first field.
            if (in.peek() == 'H') {
                readSummary(in, doc.summary);
            } else {
                Item& item = doc.items.emplace_back();
                for (std::size_t f = 0; f < kItemWidths.size(); ++f) item.fields[f] = in.field(kItemWidths[f]);
            }
        } else if (type == "03") {
            readSummary(in, doc.summary);
        } else {
            throw Error(std::string(type) + " is not valid DEAS type");
        }
        in.skipLine();
    }
    return doc;
}

double parseNumber(std::string_view field) {
    const std::string s = collectNumber(field);
    const Decimal d = leadingDecimal(s);
    if (!d.ok) return 0;
    // Puts digits on both sides of the point, so "-.5" is parsed as "-0.5". from_chars ignores the
    // locale, which could otherwise expect a decimal comma.
    std::string plain = std::string(d.negative ? "-" : "") + std::string(d.whole.empty() ? "0" : d.whole) + "." +
                        std::string(d.fraction.empty() ? "0" : d.fraction);
    double value = 0;
    std::from_chars(plain.data(), plain.data() + plain.size(), value);
    return value;
}

// Works on the digits and never through a double, so no binary rounding comes in. "-1,235" gives
// 1, then 12 and 123, the third decimal 5 raises it to 124, and the sign makes it -124.
int64_t parseCents(std::string_view field) {
    const std::string s = collectNumber(field);
    const Decimal d = leadingDecimal(s);
    if (!d.ok) return 0;
    int64_t cents = 0;
    for (char c : d.whole) cents = cents * 10 + (c - '0');  // a field holds at most 15 digits
    // Missing decimals count as 0, so "2,5" becomes 250.
    for (std::size_t i = 0; i < 2; ++i) cents = cents * 10 + (i < d.fraction.size() ? d.fraction[i] - '0' : 0);
    if (d.fraction.size() > 2 && d.fraction[2] >= '5') ++cents;
    return d.negative ? -cents : cents;
}

// Without a header record the field is empty and this throws. convert() asks for the type first,
// so such an export fails before any text is written.
int documentType(const Document& document) { return toInt(document.header.documentType()); }

bool isInvoiceDocument(const Document& document) {
    const int type = documentType(document);
    return type != 2 && type != 3;
}

// The lowest level wins when a rate is configured twice: 10 at levels 1 and 5 gives '2', '5' and
// 'N', not 'R'. A caller must check ok before using the characters.
VatCode vatCode(int rate, const VatRates& rates) {
    // Item and discount characters of each level; levels 4..6 are the rates valid
    // before the change, marked by 'R' as the fourth character.
    static constexpr char kItem[7] = {'1', '2', '3', 'G', '1', '2', 'G'};
    static constexpr char kDiscount[7] = {'4', '5', '6', 'H', '4', '5', 'H'};
    for (std::size_t level = 0; level < rates.size(); ++level)
        if (rates[level] == rate) return {true, kItem[level], kDiscount[level], level >= 4 ? 'R' : 'N'};
    return {};
}

std::string convert(const Document& document, const VatRates& rates) {
    const bool invoice = isInvoiceDocument(document);
    std::string out;
    if (!invoice) {
        // The literal is split because a hex escape takes in every hex digit after it; "b" would
        // otherwise become part of the escape.
        out += "\x1B" "b^t\r\n";
        out += texts().heading1;
        out += texts().heading2;
        out += "----------------------------------------\r\n";
    }
    int64_t sum = 0;
    // Runs for invoice documents too, which print no item lines but need the sum and the check of
    // each VAT rate.
    for (const Item& item : document.items) {
        const int64_t singleAmount = parseCents(item.singleAmount());
        const int64_t amount = parseCents(item.amount());
        int64_t quantity = parseCents(item.quantity());
        int64_t unitPrice = parseCents(item.unitPrice());
        // A single amount that is not zero turns the line into one piece at the full amount; 100
        // stands for a quantity of 1.00.
        if (singleAmount != 0) {
            quantity = 100;
            unitPrice = amount;
        }
        const VatCode code = vatCode(toInt(item.vatRate()), rates);
        if (!code.ok) throw Error("Invalid DEAS VAT value");
        if (!invoice) {
            out += "^D" + item.name() + "^k\r\n";
            out += "^Q" + money(quantity, 6) + "^k^M x^k^J" + money(unitPrice, 7) + "^k";
            out += '\x1B';
            out += code.item;
            out += "NN";
            out += code.fourth;
            out += money(amount, 8) + " EUR\r\n";
        }
        sum = add(sum, amount);
        const int64_t discount = parseCents(item.discount());
        if (discount != 0) {
            // The discount in whole percent of the amount, half up; an item of no
            // amount has no percentage to show.
            const int64_t percent = amount == 0 ? 0 : (200 * discount + amount) / (2 * amount);
            if (!invoice) {
                // A discount of 250 on an amount of 2000 gives (50000 + 2000) / 4000 = 13, from
                // 12.5 percent.
                out += texts().discount + rightAligned(std::to_string(percent), 3) + "%^k ^Q1^M x^k            ";
                out += '\x1B';
                out += code.discount;
                out += "BN";
                out += code.fourth;
                out += money(-discount, 8) + " EUR\r\n";
            }
            // The field holds the discount as a positive number, so it is printed and added with
            // its sign turned: 20.00 with a discount of 2.50 adds 17.50.
            sum = add(sum, -discount);
        }
    }
    // The summary's total counts only when there are no items; otherwise it is not compared with
    // their sum.
    if (document.items.empty()) sum = parseCents(document.summary.total);

    if (invoice) {
        out += "\x1B" "B^t\r\n";
        std::string id;
        for (char c : document.header.invoiceSeries())
            if (!(c == ' ' || (c >= '\t' && c <= '\r'))) id += c;
        // Going through an integer drops leading zeros: series "FA 24" and number "00000017" give
        // "FA2417", which is then filled up with 7 blanks to 13.
        id += std::to_string(toInt(document.header.invoiceNumber()));
        const std::string fill(id.size() < 13 ? 13 - id.size() : 0, ' ');
        // An invoice type not listed below gets no line with the document number, only the opening
        // and the totals.
        const int type = documentType(document);
        if (type == 4) {
            // The smallest int64_t has no positive counterpart, so it is refused before the
            // negation. The total lines at the end use the turned sign as well.
            if (sum == INT64_MIN) throw Error("Amount out of range");
            sum = -sum;
            out += texts().creditNote + id + "^k" + fill + "\x1B" "9ANN" + money(sum, 10) +
                   " EUR\r\n";
        } else if (type == 5 || type == 11 || type == 15 || type == 16) {
            if (type == 11) out += texts().advance;
            else if (type == 16) out += texts().proforma;
            else out += texts().invoice;
            out += texts().payment + id + "^k" + fill + "\x1B" "0NNN" + money(sum, 10) +
                   " EUR\r\n";
        }
    }
    out += "\x1Bk" + money(sum, 10) + " EUR\r\n";
    out += "\x1BP1" + money(sum, 12) + " EUR\r\n\x1B" "e";
    return out;
}

std::string toBillText(std::string_view raw, const VatRates& rates) {
    // Read outside the try block, so that its own messages do not get the prefix added below.
    const Document document = read(raw);
    try {
        return convert(document, rates);
    } catch (const std::exception& e) {
        throw Error(std::string("Invalid DEAS Data received: ") + e.what());
    }
}

}  // namespace Deas
