/*
 * Reads text fields and numbers from a bill text through a TextCursor that the caller shares with
 * its own scan. Each reader consumes bytes first, checks what it collected and ends in a value or
 * in detail::fail, so the cursor has already moved when a read fails.
 */
#include "ekasa/TextReaders.h"

#include "config/Constants.h"
#include "ekasa/detail/Text.h"

#include <array>
#include <charconv>

namespace EKasa {

namespace {

constexpr bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Printable ASCII without # ' \\ ` and the national letters and signs of code page 1250.
constexpr std::array<bool, 256> kAllowed = constants::byteTable({constants::printableAsciiSet, constants::cp1250LetterSet});

}  // namespace

bool isTextFieldChar(unsigned char c) noexcept { return kAllowed[c]; }

std::string readTextField(TextCursor& in) {
    const std::size_t start = in.pos();
    std::string line;
    char c;
    while (in.get(c) && c != '\n')
        if (static_cast<unsigned char>(c) >= 32) line += c;  // control characters are dropped
    const std::size_t end = line.find("^k");
    if (end == std::string::npos) detail::fail(-1003, "CHYBA,Nazov polozky ukoncovacia sekvencia ^k nenajdena");
    // The seek also clears the failed mark that get leaves when the last line has no LF.
    in.seek(start + end);
    line.resize(end);
    for (char& ch : line)
        if (!isTextFieldChar(static_cast<unsigned char>(ch))) ch = '?';
    return line;
}

double readNumber(TextCursor& in) {
    char c = 0;
    for (;;) {
        if (!in.get(c)) detail::fail(-1003, "Cislo v blocku nenajdene");
        // A line end stops the search too; nothing is then collected and the read fails with -502.
        if (isDigit(c) || c == '\r' || c == '\n') break;
        if (c == '-' && in.peek() >= '0' && in.peek() <= '9') break;
    }
    std::string collected;
    bool point = false;
    for (;;) {
        if (isDigit(c) || c == '-') {
            collected += c;
        } else if ((c == '.' || c == ',') && !point) {
            // Just one separator is taken, so "1.234,5" gives 1.234.
            point = true;
            collected += '.';
        } else {
            break;  // the byte that ends the number stays taken
        }
        if (!in.get(c)) break;
    }
    // The longest leading part that reads as a decimal number.
    std::size_t n = 0;
    // A "-" inside the number is collected but ends the readable part: "12-5" gives 12.
    if (n < collected.size() && collected[n] == '-') ++n;
    const std::size_t digitsFrom = n;
    while (n < collected.size() && isDigit(collected[n])) ++n;
    bool anyDigit = n > digitsFrom;
    if (n < collected.size() && collected[n] == '.') {
        std::size_t m = n + 1;
        while (m < collected.size() && isDigit(collected[m])) ++m;
        if (m > n + 1) anyDigit = true;
        n = m;
    }
    // Drops a point with no digits behind it, so "5," is read as "5".
    if (n > 0 && collected[n - 1] == '.') --n;
    double value = 0;
    if (anyDigit) {
        const auto r = std::from_chars(collected.data(), collected.data() + n, value);
        // Turns a negative zero into plain zero.
        if (r.ec == std::errc()) return value == 0 ? 0.0 : value;
    }
    detail::fail(-502, "Cannot parse following string to double: " + collected);
}

int countOccurrences(std::string_view text, std::string_view pattern) {
    // An empty pattern would match at the same position forever.
    if (pattern.empty()) return 0;
    int count = 0;
    for (std::size_t pos = text.find(pattern); pos != std::string_view::npos;
         pos = text.find(pattern, pos + pattern.size()))
        ++count;
    return count;
}

}  // namespace EKasa
