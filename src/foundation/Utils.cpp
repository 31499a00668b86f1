/*
 * Turns loosely formed text into numbers, dates and bytes, and formats values back into text.
 * parseNumber, parseDecimal and toIntOrZero first copy the usable characters into a new string and
 * then convert that. The two date readers move one position through the text with readDigits and
 * expect, and check the date fields only after the pattern has matched. Failure differs by
 * function: some give 0, nullopt or the unchanged time, others throw, so swapping one reader for
 * another changes what callers must handle. The clock and the random source come from locators,
 * with overloads that take the value or source directly.
 */
#include "foundation/Utils.h"

#include "foundation/Clock.h"
#include "foundation/TimeUtil.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Plain char may be signed; without this cast the bytes 0x80-0xFF would compare as negative and,
// for example, be trimmed as control bytes.
unsigned char u8(char c) noexcept { return static_cast<unsigned char>(c); }

bool isTrimmed(char c) noexcept {
    unsigned char b = u8(c);
    return b == ' ' || b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r' || b < 20;
}

// Narrower than isTrimmed: NUL and other control bytes are not white space here, so in toInt and
// parseHexBytes they end the number instead of being skipped.
bool isSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One template for char and char16_t; only ASCII digits pass, so subtracting '0' from an accepted
// character gives its value.
template <class Ch>
bool isDigit(Ch c) noexcept {
    return c >= Ch('0') && c <= Ch('9');
}

// The -1 for a non-hex character is what ends the digit loop in parseHexBytes.
int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Pads with zeros up to `width` digits; the minus sign is not counted, so 5 with width 2 gives
// "05" and -5 gives "-05". A longer number is never cut.
void appendInt(std::string& out, long long v, int width = 0) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v < 0 ? -v : v);
    std::string_view digits(buf, static_cast<size_t>(r.ptr - buf));
    if (v < 0) out += '-';
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
    out += digits;
}

// Reads the longest floating-point number at the start of `clean`; 0 when none.
double readLeadingNumber(std::string_view clean, bool wholeText) {
    double v = 0;
    // from_chars accepts no leading white space or "+", and fixed format reads no exponent. A
    // number too large for a double also sets an error and so gives 0.
    auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v, std::chars_format::fixed);
    if (r.ec != std::errc()) return 0;
    if (wholeText && r.ptr != clean.data() + clean.size()) return 0;
    return v;
}

// ---- calendar helpers over a proleptic Gregorian calendar ----

bool isLeap(int y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table; isoToDisplayDate tests the month first in the same
// condition.
int daysInMonth(int y, int m) noexcept {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01, negative before it. The year is counted from March, which puts the leap
// day last, and split into 400-year eras of 146097 days. For 1970-01-01: y becomes 1969, era 4,
// yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
long long daysFromCivil(long long y, unsigned m, unsigned d) noexcept {
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 to round down; this
    // keeps yoe within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // For January and February the term gives months 10 and 11 of the March-based year; March
    // gives 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Reads between minDigits and maxDigits decimal digits at text[pos].
bool readDigits(std::string_view text, size_t& pos, size_t minDigits, size_t maxDigits, int& out) {
    size_t start = pos;
    int v = 0;
    while (pos < text.size() && pos - start < maxDigits && isDigit(text[pos])) {
        v = v * 10 + (text[pos] - '0');
        ++pos;
    }
    // On failure `out` is untouched but `pos` may already have moved, so a caller has to give up
    // rather than try another pattern from there.
    if (pos - start < minDigits) return false;
    out = v;
    return true;
}

// Moves `pos` only on a match, which lets callers test for optional separators one after the
// other.
bool expect(std::string_view text, size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

// ---- trimming and character filters ------------------------------------------------

std::string trimLeft(std::string s) {
    size_t i = 0;
    while (i < s.size() && isTrimmed(s[i])) ++i;
    s.erase(0, i);
    return s;
}

std::string trimRight(std::string s) {
    size_t n = s.size();
    while (n > 0 && isTrimmed(s[n - 1])) --n;
    s.resize(n);
    return s;
}

std::string trim(std::string s) { return trimRight(trimLeft(std::move(s))); }

std::string keepNumberChars(std::string_view text) {
    std::string out;
    for (char c : text)
        if (isDigit(c) || c == '-') out += c;
    return out;
}

std::u16string keepNumberCharsW(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text)
        if (isDigit(c) || c == u'-') out += c;
    return out;
}

// With ' ' as `lowest`, bytes 0x80-0xFF are kept because both sides are compared unsigned.
std::string keepCharsFrom(std::string_view text, char lowest) {
    std::string out;
    for (char c : text)
        if (u8(c) >= u8(lowest)) out += c;
    return out;
}

bool isAsciiDigit(char c) noexcept { return isDigit(c); }

bool isDigitsOnly(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (char c : text)
        if (!isDigit(c)) return false;
    return true;
}

bool allCharsInRanges(std::string_view text, std::string_view ranges) noexcept {
    for (char c : text) {
        bool inside = false;
        // `p` runs only over positions with a neighbour on both sides. In "[0-9a-fA-F]" the dashes
        // at 2, 5 and 8 give three ranges; a reversed range such as "9-0" matches nothing.
        for (size_t p = 1; p + 1 < ranges.size() && !inside; ++p) {
            if (ranges[p] != '-') continue;
            inside = u8(c) >= u8(ranges[p - 1]) && u8(c) <= u8(ranges[p + 1]);
        }
        if (!inside) return false;
    }
    return true;
}

// ---- numbers -------------------------------------------------------------------------

std::string formatDecimal(double value, int16_t decimals) {
    int precision = decimals < 0 ? 0 : decimals;
    // Largest finite double has 309 integer digits.
    std::vector<char> buf(static_cast<size_t>(precision) + 400);
    // The 400 spare bytes cover the integer digits, the sign and the point, so the buffer fits
    // even the largest double at the asked precision.
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, precision);
    if (r.ec != std::errc()) return std::string();
    return std::string(buf.data(), r.ptr);
}

double parseNumber(std::string_view text) {
    std::string clean;
    bool minusSeen = false;
    for (char c : text) {
        if (isDigit(c)) {
            clean += c;
        } else if (c == '-') {
            // Later minus signs are dropped, but the first is kept wherever it stands; after a
            // digit it ends the number, so "12-3" becomes "12-3" and reads as 12.
            if (!minusSeen) clean += c;
            minusSeen = true;
        } else if (c == '.' || c == ',') {
            // Every separator is kept as a point, and reading stops at the second one: "1.234,50"
            // becomes "1.234.50" and gives 1.234. parseDecimal drops the later ones and gives
            // 1.2345 for the same text.
            clean += '.';
        }
    }
    return readLeadingNumber(clean, false);
}

double parseDecimal(std::u16string_view text) {
    std::string clean;
    bool pointSeen = false;
    for (char16_t c : text) {
        if (isDigit(c)) {
            clean += static_cast<char>(c);
        } else if (c == u'.' || c == u',') {
            if (!pointSeen) clean += '.';
            pointSeen = true;
        } else if (c == u'-' && clean.empty()) {
            clean += '-';
        }
    }
    if (clean.empty()) return 0;
    // The filter leaves at most one leading "-" and one point, so the whole string must convert; a
    // lone "-" or "." gives 0.
    return readLeadingNumber(clean, true);
}

int32_t toInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || !isDigit(text[i])) throw std::invalid_argument("stoul");
    uint64_t v = 0;
    bool overflow = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        // Adding stops once the value has passed 32 bits, so `v` cannot wrap around and look valid
        // again however many digits follow.
        if (!overflow) v = v * 10 + static_cast<uint64_t>(text[i] - '0');
        if (v > 0xFFFFFFFFull) overflow = true;
    }
    if (overflow) throw std::out_of_range("stoul");
    uint32_t u = static_cast<uint32_t>(v);
    // Negation is modulo 2^32, as in strtoul: "-5" becomes 4294967291, which narrows to -5.
    if (negative) u = 0u - u;
    return static_cast<int32_t>(u);
}

// Only an empty remainder gives 0; despite the name, a remainder that is not a valid number
// throws.
int32_t toIntOrZero(std::u16string_view text) {
    std::u16string kept = keepNumberCharsW(text);
    if (kept.empty()) return 0;
    auto fail = [&]() -> int32_t {
        throw std::invalid_argument("'" + utf16ToUtf8(kept) + "' is not a valid integer value");
    };
    size_t i = 0;
    bool negative = kept[0] == u'-';
    if (negative) i = 1;
    if (i >= kept.size()) return fail();
    int64_t v = 0;
    for (; i < kept.size(); ++i) {
        // The filter keeps every "-", so one after the first position arrives here: "12-3" fails.
        if (!isDigit(kept[i])) return fail();
        v = v * 10 + (kept[i] - u'0');
        // 2^31 itself is let through because "-2147483648" is valid; the check after the sign is
        // applied refuses the positive one. Testing at each digit keeps `v` far from overflow.
        if (v > int64_t{1} << 31) return fail();
    }
    if (negative) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return fail();
    return static_cast<int32_t>(v);
}

std::u16string commaToPoint(std::u16string text) {
    auto p = text.find(u',');
    if (p != std::u16string::npos) text[p] = u'.';
    return text;
}

std::string parseHexBytes(std::string_view text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        size_t end = comma == std::string_view::npos ? text.size() : comma;
        std::string_view item = text.substr(start, end - start);
        // After a trailing comma `start` equals the text size, so the loop ends without adding a
        // byte for it; a comma in the middle with nothing before it still gives a 0 byte.
        start = comma == std::string_view::npos ? text.size() : comma + 1;

        size_t i = 0;
        while (i < item.size() && isSpace(item[i])) ++i;
        // "0x" counts as a prefix only when a hex digit follows ("0xg" reads as 0).
        if (i + 2 < item.size() && item[i] == '0' && (item[i + 1] == 'x' || item[i + 1] == 'X') &&
            hexValue(item[i + 2]) >= 0)
            i += 2;
        uint64_t v = 0;
        for (; i < item.size() && hexValue(item[i]) >= 0; ++i) {
            v = v * 16 + static_cast<uint64_t>(hexValue(item[i]));
            if (v > 0xFFFFFFFFull) {  // overflow saturates, as strtoul does
                // The saturated value has all bits set, so "0x100000000" gives the byte FF, while
                // "0x141" merely loses its high bits and gives 41.
                v = 0xFFFFFFFFull;
                while (i + 1 < item.size() && hexValue(item[i + 1]) >= 0) ++i;
            }
        }
        out += static_cast<char>(static_cast<unsigned char>(v & 0xFF));
    }
    return out;
}

bool isNearlyZero(double value) noexcept { return std::fabs(value) < 5e-07; }

// ---- dates and times -----------------------------------------------------------------

std::string formatDateLong(time_t t) {
    // The labels are converted to CP1250 once, on the first call, so the returned bytes are CP1250
    // and not UTF-8.
    static const std::string day = utf8ToCp1250(" Deň: ");
    static const std::string month = utf8ToCp1250(" Mesiac: ");
    static const std::string year = utf8ToCp1250(" Rok: ");
    static const std::string time = utf8ToCp1250(" Čas: ");
    std::tm tm = localTime(t);
    std::string out = day;
    appendInt(out, tm.tm_mday);
    out += month;
    appendInt(out, tm.tm_mon + 1);
    out += year;
    appendInt(out, tm.tm_year + 1900LL, 4);
    out += time;
    appendInt(out, tm.tm_hour, 2);
    out += ':';
    appendInt(out, tm.tm_min, 2);
    out += ':';
    appendInt(out, tm.tm_sec, 2);
    return out;
}

std::tm parseIsoDateTime(std::string_view text) { return parseIsoDateTime(text, unixNow(ClockLocator::get())); }

std::tm parseIsoDateTime(std::string_view text, time_t now) {
    // Starting from the current local time supplies the fields the text does not carry, and is
    // also the result whenever the text is refused.
    std::tm tm = localTime(now);
    if (text.empty()) return tm;
    size_t pos = 0;
    int y, mo, d, h, mi, s;
    if (!readDigits(text, pos, 1, 4, y) || !expect(text, pos, '-') || !readDigits(text, pos, 1, 2, mo) ||
        !expect(text, pos, '-') || !readDigits(text, pos, 1, 2, d) || !expect(text, pos, 'T') ||
        !readDigits(text, pos, 1, 2, h) || !expect(text, pos, ':') || !readDigits(text, pos, 1, 2, mi) ||
        !expect(text, pos, ':') || !readDigits(text, pos, 1, 2, s))
        return tm;
    // The fields are copied only after all of them have passed, so a refused text never leaves a
    // half-changed time. Second 60 is accepted here, but isoToDisplayDate stops at 59.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return tm;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return tm;
}

std::optional<int32_t> readLeadingInt(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t from = i;
    int64_t value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        value = value * 10 + (s[i++] - '0');
        // One above INT32_MAX is allowed until the sign is applied, so "-2147483648" reads while
        // "2147483648" gives nullopt.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) return std::nullopt;
    }
    if (i == from) return std::nullopt;
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::string isoToDisplayDate(std::string_view text, bool dateOnly) {
    // Always throws; the std::string return type only allows `return fail()` in the function body.
    auto fail = [&]() -> std::string {
        throw std::invalid_argument("'" + std::string(text) + "' is not a valid date and time");
    };
    size_t pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!readDigits(text, pos, 4, 4, y) || !expect(text, pos, '-') || !readDigits(text, pos, 2, 2, mo) ||
        !expect(text, pos, '-') || !readDigits(text, pos, 2, 2, d))
        return fail();
    bool hasOffset = false;
    int offsetSeconds = 0;
    // A text that ends after the day is complete: the time stays 00:00:00 and no offset is
    // applied.
    if (pos < text.size()) {
        if (!expect(text, pos, 'T') && !expect(text, pos, ' ')) return fail();
        if (!readDigits(text, pos, 2, 2, h) || !expect(text, pos, ':') || !readDigits(text, pos, 2, 2, mi))
            return fail();
        if (expect(text, pos, ':')) {
            if (!readDigits(text, pos, 2, 2, s)) return fail();
            if (expect(text, pos, '.') || expect(text, pos, ',')) {
                // The fraction needs at least one digit and is then dropped, not rounded into the
                // seconds.
                size_t start = pos;
                while (pos < text.size() && isDigit(text[pos])) ++pos;
                if (pos == start) return fail();
            }
        }
        if (expect(text, pos, 'Z')) {
            hasOffset = true;
        } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            int sign = text[pos] == '-' ? -1 : 1;
            ++pos;
            int oh = 0, om = 0;
            if (!readDigits(text, pos, 2, 2, oh)) return fail();
            if (expect(text, pos, ':')) {
                if (!readDigits(text, pos, 2, 2, om)) return fail();
            } else if (pos < text.size()) {
                // Minutes without a colon, as in "+0130"; with nothing after the hours, as in
                // "+01", they stay 0.
                if (!readDigits(text, pos, 2, 2, om)) return fail();
            }
            if (oh > 23 || om > 59) return fail();
            hasOffset = true;
            // The sign covers hours and minutes together: "-05:30" gives -(5 * 3600 + 30 * 60) =
            // -19800.
            offsetSeconds = sign * (oh * 3600 + om * 60);
        }
        if (pos != text.size()) return fail();
    }
    // The month is tested before daysInMonth is called, since the condition stops at the first
    // failure. February 29 passes only in a leap year.
    if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) return fail();

    std::tm local;
    if (hasOffset) {
        // The offset is local minus UTC, so it is subtracted: 23:30 at +01:00 is 22:30 UTC.
        // localTime may then show a different day from the one in the text.
        long long utc = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400LL +
                        h * 3600LL + mi * 60LL + s - offsetSeconds;
        local = localTime(static_cast<time_t>(utc));
    } else {
        // Already local; mktime is not needed for display, the fields are shown as read.
        local = std::tm{};
        local.tm_year = y - 1900;
        local.tm_mon = mo - 1;
        local.tm_mday = d;
        local.tm_hour = h;
        local.tm_min = mi;
        local.tm_sec = s;
    }
    std::string out;
    appendInt(out, local.tm_mday, 2);
    out += '.';
    appendInt(out, local.tm_mon + 1, 2);
    out += '.';
    appendInt(out, local.tm_year + 1900LL, 4);
    if (!dateOnly) {
        out += ';';
        appendInt(out, local.tm_hour, 2);
        out += ':';
        appendInt(out, local.tm_min, 2);
        out += ':';
        appendInt(out, local.tm_sec, 2);
    }
    return out;
}

// ---- byte order ------------------------------------------------------------------------

uint32_t readUInt32Le(const void* fourBytes) noexcept {
    const auto* b = static_cast<const unsigned char*>(fourBytes);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// The inverse of readUInt32Le: 0x12345678 becomes 78 56 34 12.
std::array<uint8_t, 4> toUInt32Le(uint32_t value) noexcept {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

uint32_t fromBigEndian32(std::string_view bytes) noexcept {
    if (bytes.size() < 4) return 0;
    uint32_t v = 0;
    // Each byte goes in unsigned, as a sign-extended one would overwrite the higher bits. 00 00 01
    // 02 gives 258.
    for (size_t i = 0; i < 4; ++i) v = v << 8 | u8(bytes[i]);
    return v;
}

uint64_t fromBigEndian64(std::string_view bytes) noexcept {
    if (bytes.size() < 8) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = v << 8 | u8(bytes[i]);
    return v;
}

// ---- key filters ------------------------------------------------------------------------

bool acceptDecimalKey(char16_t& key) noexcept {
    if (isDigit(key)) return true;
    if (key == u'.' || key == u',') {
        key = u'.';
        return true;
    }
    return false;
}

// Expects key codes, not characters: as characters, 45 and 46 would be "-" and ".".
bool isEditingKey(uint16_t code) noexcept {
    switch (code) {
    case 8: case 9: case 13: case 37: case 39: case 45: case 46:
        return true;
    default:
        return false;
    }
}

// ---- line breaking ------------------------------------------------------------------------

std::string insertLineBreaks(std::string_view text, int16_t n) {
    if (n < 1) return std::string(text);
    std::string out;
    // Room for two bytes per break, with one break to spare.
    out.reserve(text.size() + 2 * (text.size() / static_cast<size_t>(n) + 1));
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // Counting from i + 1 puts the break after the n-th byte: "abcdef" with n = 3 gives "abc",
        // CR LF, "def", CR LF.
        if ((i + 1) % static_cast<size_t>(n) == 0) out += "\r\n";
    }
    return out;
}

// ---- random integers ------------------------------------------------------------------------

int32_t randomInt(int32_t low, int32_t high) { return randomInt(RandomLocator::get(), low, high); }

int32_t randomInt(RandomSource& source, int32_t low, int32_t high) {
    // The source is handed its bounds in ascending order, whichever way the caller gave them.
    if (low > high) std::swap(low, high);
    return source.uniformInt(low, high);
}
