/*
 * Decides whether a text has the form a named schema type demands, and strips texts down to what
 * XML 1.0 can carry. A name is looked up in a map of checks that is built once and then only read.
 * The string checks all rest on isXmlText, so a length is counted only in text already known to be
 * sound. xmlCarriableText walks the same sequences but drops what the check would refuse.
 */
#include "ekasa/Validator.h"

#include "ekasa/detail/Text.h"
#include "foundation/CodePage.h"
#include "foundation/Utils.h"

#include <stdexcept>

namespace EKasa {

namespace {

// Bytes of the UTF-8 sequence a lead byte opens; 0 for a byte that opens none.
std::size_t sequenceLength(unsigned char lead) noexcept {
    // 0xC0 and 0xC1 could open only overlong forms and 0xF5 upward would pass U+10FFFF, so these
    // fall through to 0 like the continuation bytes.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// One well-formed UTF-8 sequence that XML 1.0 can carry.
bool isXmlCharacter(std::string_view sequence) noexcept {
    if (sequence.size() == 1) {
        const auto c = static_cast<unsigned char>(sequence[0]);
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
    }
    // Of the well-formed longer sequences only U+FFFE and U+FFFF are no characters.
    return sequence != "\xEF\xBF\xBE" && sequence != "\xEF\xBF\xBF";
}

auto stringOfLength(std::size_t low, std::size_t high) {
    return [low, high](std::string_view text) {
        // This comes before the count because utf8Length merely skips continuation bytes and would
        // give malformed text a length too.
        if (!isXmlText(text)) return false;
        std::size_t n = detail::utf8Length(text);
        return n >= low && n <= high;
    };
}

auto digitsOfLength(std::size_t low, std::size_t high) {
    return [low, high](std::string_view text) {
        return isDigitsOnly(text) && text.size() >= low && text.size() <= high;
    };
}

XmlValidatorMap build() {
    XmlValidatorMap map;
    map.emplace("String1To1024", stringOfLength(1, 1024));
    map.emplace("String1To255", stringOfLength(1, 255));
    map.emplace("String1To100", stringOfLength(1, 100));
    map.emplace("String1To20", stringOfLength(1, 20));
    map.emplace("String1To10", stringOfLength(1, 10));
    map.emplace("CashRegisterCode", digitsOfLength(16, 17));
    map.emplace("CashRegisterType",
                [](std::string_view t) { return t == "STANDARD" || t == "PORTABLE"; });
    map.emplace("PostalCode", digitsOfLength(5, 5));
    map.emplace("PropertyRegistrationNumber", digitsOfLength(1, 10));
    return map;
}

}  // namespace

bool isXmlText(std::string_view text) noexcept {
    if (!isValidUtf8(text)) return false;
    for (std::size_t i = 0; i < text.size();) {
        // Needs the isValidUtf8 check above: a length of 0 would leave i in place and the loop
        // would never end.
        const std::size_t n = sequenceLength(static_cast<unsigned char>(text[i]));
        if (!isXmlCharacter(text.substr(i, n))) return false;
        i += n;
    }
    return true;
}

std::string xmlCarriableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequenceLength(static_cast<unsigned char>(text[i]));
        const std::string_view sequence = n == 0 ? text.substr(i, 1) : text.substr(i, n);
        // substr clips at the end of the text, so the size test catches a cut-off sequence: a
        // final 0xC3 asks for 2 bytes, gets 1 and is dropped.
        if (n != 0 && sequence.size() == n && isValidUtf8(sequence) && isXmlCharacter(sequence)) {
            out += sequence;
            i += n;
        } else {
            ++i;  // a byte of nothing XML can carry
        }
    }
    return out;
}

const XmlValidatorMap& XmlValidator() {
    static const XmlValidatorMap map = build();
    return map;
}

bool validate(std::string_view typeName, std::string_view text) {
    const auto& map = XmlValidator();
    // The map's std::less<> lets find compare the string_view directly, without building a
    // std::string.
    auto it = map.find(typeName);
    if (it == map.end())
        throw std::runtime_error("Validator map does not contains " + std::string(typeName));
    return it->second(text);
}

}  // namespace EKasa
