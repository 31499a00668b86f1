/*
 * Converts between numbers and text, passes operator messages to the user interface, replaces
 * substrings and turns the certificate password into its stored form and back. Formatting checks
 * the format first, then prints under a "C" locale set for the calling thread alone. The
 * scrambling and unscrambling functions must agree on key and byte layout; the marked forms only
 * add or require a leading "*". Unusable numeric text gives 0, an unusable stored password
 * nullopt.
 */
#include "qr/QrHelpers.h"

#include "foundation/Base64.h"
#include "foundation/UserInterface.h"
#include "foundation/Utils.h"

#include <charconv>
#include <clocale>
#include <cstdio>
#include <locale.h>
#include <stdexcept>
#include <vector>

namespace qr {

namespace {

// The key of the password's stored form; only the scrambling uses it.
constexpr uint8_t kPasswordKey[8] = {0x2B, 0x11, 0x5C, 0x07, 0x3E, 0x19, 0x62, 0x0D};

// One floating-point conversion and otherwise plain text or "%%".
bool isSingleFloatFormat(const char* format) {
    // The caller passes snprintf a single double, so a format that asks for any other argument
    // would be undefined behaviour. "%5.2f%%" counts 1 and passes; "%d", "%*f" and plain text
    // fail.
    int conversions = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        switch (*p) {
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
            ++conversions;
            break;
        default:
            return false;  // another conversion, a length modifier, "*" or the end
        }
    }
    return conversions == 1;
}

// The "C" locale for this thread while it lives, so printf writes "." whatever the
// process locale says.
class ClassicNumbers {
public:
    ClassicNumbers() : previous_(uselocale(classic())) {}
    ~ClassicNumbers() { uselocale(previous_); }
    // A copy would put the previous locale back a second time, possibly after another one was set.
    ClassicNumbers(const ClassicNumbers&) = delete;
    ClassicNumbers& operator=(const ClassicNumbers&) = delete;

private:
    static locale_t classic() {
        // Created once on first use and kept for the whole run, since any thread may have it
        // installed.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        return c;
    }
    locale_t previous_;
};

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::string formatNumber(double value, const char* format) {
    if (!format || !isSingleFloatFormat(format))
        throw std::invalid_argument("formatNumber: the format must hold one floating-point conversion");
    // Has to outlive both snprintf calls below, or the second could write another decimal point
    // and a different length.
    ClassicNumbers classic;
    char buffer[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(buffer, sizeof buffer, format, value);
    if (n < 0) return {};
    // n is the full length without the terminator, so n equal to 64 already means a cut text.
    // "%0.2f" of 1e300 needs 304 characters and takes the second pass, whose extra byte for the
    // terminator is removed afterwards.
    if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, value);
#pragma GCC diagnostic pop
    text.resize(static_cast<size_t>(n));
    return text;
}

int32_t textToInt(std::u16string_view text) {
    uint64_t value = 0;
    bool any = false;
    for (char16_t c : text) {
        if (c == u'-') return 0;  // kept, and no unsigned number holds it
        if (c < u'0' || c > u'9') continue;
        any = true;
        value = value * 10 + static_cast<uint64_t>(c - u'0');
        // Testing after each digit keeps the 64-bit value from overflowing, however many digits
        // follow.
        if (value > 0xFFFFFFFFull) return 0;
    }
    if (!any) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

double parseFloat(std::u16string_view text, char16_t separator) {
    size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b])) ++b;
    while (e > b && isBlank(text[e - 1])) --e;
    std::string ascii;
    size_t i = b;
    if (i < e && (text[i] == u'+' || text[i] == u'-')) {
        // Only a minus is copied, because std::from_chars rejects a leading plus.
        if (text[i] == u'-') ascii += '-';
        ++i;
    }
    size_t digits = 0;
    auto takeDigits = [&] {
        size_t n = 0;
        while (i < e && text[i] >= u'0' && text[i] <= u'9') {
            ascii += static_cast<char>(text[i++]);
            ++n;
        }
        return n;
    };
    digits += takeDigits();
    if (i < e && text[i] == separator) {
        ascii += '.';
        ++i;
        digits += takeDigits();
    }
    // At least one digit is needed on either side of the separator: ",5" with "," gives 0.5, a
    // lone "-" or "," gives 0.
    if (digits == 0) return 0;
    if (i < e && (text[i] == u'e' || text[i] == u'E')) {
        ascii += 'e';
        ++i;
        if (i < e && (text[i] == u'+' || text[i] == u'-')) ascii += static_cast<char>(text[i++]);
        if (takeDigits() == 0) return 0;
    }
    // Anything left over voids the whole number, so "1.5" read with "," gives 0, not 1.
    if (i != e) return 0;
    double value = 0;
    auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // Values outside the range of double, such as "1e999", also end here as 0.
    if (ec != std::errc() || end != ascii.data() + ascii.size()) return 0;
    return value;
}

double textToFloat(std::u16string_view text) { return parseDecimal(text); }

int32_t messageBox(const std::string& caption, const std::string& text, uint32_t flags) {
    std::string message = caption.empty() ? text : caption + ": " + text;
    UserInterface* ui = UiLocator::get();
    // The low four bits select the buttons; icon and topmost bits are ignored. MB_YESNO with
    // MB_ICONQUESTION is 0x24 and leaves 4, the default branch, which also serves MB_YESNOCANCEL,
    // so that style never answers IDCANCEL.
    switch (flags & 0xF) {
    case MB_OK:
        ui->notify(message);
        return IDOK;
    case MB_OKCANCEL:
        return ui->ask(message) ? IDOK : IDCANCEL;
    default:
        return ui->ask(message) ? IDYES : IDNO;
    }
}

std::string replaceAll(std::string text, std::string_view pattern, std::string_view replacement) {
    // An empty pattern matches at every position, so the loop below would never end.
    if (pattern.empty()) return text;
    // Searching again at the same place would find the pattern in the replacement
    // for ever; then the search goes on after it.
    const bool skipReplacement = replacement.find(pattern) != std::string_view::npos;
    size_t pos = 0;
    while ((pos = text.find(pattern, pos)) != std::string::npos) {
        text.replace(pos, pattern.size(), replacement);
        if (skipReplacement) pos += replacement.size();
    }
    return text;
}

std::string scramblePassword(std::string_view password) { return scramblePassword(password, RandomLocator::get()); }

std::string scramblePassword(std::string_view password, RandomSource& random) {
    std::vector<uint8_t> bytes;
    bytes.reserve(password.size() * 2);
    for (size_t i = 0; i < password.size(); ++i) {
        // The sum keeps its low eight bits, and unscramblePassword subtracts with the same wrap:
        // 0xF0 + 0x2B is stored as 0x1B and comes back as 0xF0.
        bytes.push_back(static_cast<uint8_t>(static_cast<uint8_t>(password[i]) + kPasswordKey[i % 8]));
        bytes.push_back(static_cast<uint8_t>(random.uniformInt(0, 255)));
    }
    return base64Encode(bytes.data(), bytes.size());
}

std::string markedPasswordForm(std::string_view password, RandomSource& random) {
    if (password.empty()) return {};
    return "*" + scramblePassword(password, random);
}

std::optional<std::string> passwordOfMarkedForm(std::string_view stored) {
    // A lone "*" is refused here, although unscramblePassword would read the empty rest as an
    // empty password.
    if (stored.size() < 2 || stored[0] != '*') return std::nullopt;
    return unscramblePassword(stored.substr(1));
}

std::optional<std::string> unscramblePassword(std::string_view stored) {
    if (stored.size() % 4 != 0) return std::nullopt;
    // Up to two closing "=" are padding and are left out of the character check.
    size_t fill = 0;
    while (fill < 2 && fill < stored.size() && stored[stored.size() - 1 - fill] == '=') ++fill;
    for (size_t i = 0; i + fill < stored.size(); ++i)
        if (!isBase64Char(stored[i])) return std::nullopt;
    std::vector<uint8_t> bytes = base64Decode(stored);
    // Each password byte is stored as a pair, so an odd count cannot come from scramblePassword;
    // "QUJD" holds three bytes and gives nullopt.
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string password;
    password.reserve(bytes.size() / 2);
    // Steps over the random second byte of each pair; i / 2 is the index in the password, which
    // selects the same key byte as when scrambling.
    for (size_t i = 0; i < bytes.size(); i += 2)
        password += static_cast<char>(static_cast<uint8_t>(bytes[i] - kPasswordKey[(i / 2) % 8]));
    return password;
}

}  // namespace qr
