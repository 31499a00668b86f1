/*
 * Formats the short answers to POS queries and cuts key elements out of the authentication text.
 * The cutting is a single forward scan rather than an XML parse: withoutKeyMaterial finds each tag
 * name, and startTagEnd and endTagEnd tell it where to resume. The other functions are independent
 * formatters.
 */
#include "model/answers/QueryAnswers.h"

#include <cstdio>

namespace orvik::zk7300::bll {

namespace {

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An element name whose local part (after the last ':') is "Data".
bool isKeyElement(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return (colon == std::string_view::npos ? name : name.substr(colon + 1)) == "Data";
}

// The position after the '>' that closes the start tag beginning at `from` (quoted
// attribute values may hold '>'); npos when the tag does not end. `selfClosing`
// tells an empty-element tag.
std::size_t startTagEnd(const std::string& text, std::size_t from, bool& selfClosing) {
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            // The test i > from keeps the look back within the tag: for a bare ">" right after the
            // name there is no slash to find.
            selfClosing = i > from && text[i - 1] == '/';
            return i + 1;
        }
    }
    return std::string::npos;
}

// The position after the end tag of `name` that follows `from`; npos without one.
std::size_t endTagEnd(const std::string& text, std::size_t from, const std::string& name) {
    const std::string open = "</" + name;
    for (std::size_t at = text.find(open, from); at != std::string::npos; at = text.find(open, at + 1)) {
        std::size_t k = at + open.size();
        while (k < text.size() && isXmlSpace(text[k])) ++k;
        // Requiring '>' after optional spaces accepts "</Data >" but passes over "</DataSet>",
        // which merely starts the same way.
        if (k < text.size() && text[k] == '>') return k + 1;
    }
    return std::string::npos;
}

}  // namespace

std::string printerStateAnswer(bool ready) {
    // The character list keeps the 0x00 byte, where a C string would end after "FS".
    return std::string{'F', 'S', static_cast<char>(ready ? 0x00 : 0x10), 0x01, static_cast<char>(0xAA)};
}

std::string vatRateLines(const std::array<uint16_t, 7>& rates) {
    // Slot 3 is written after slot 5: rates 23, 19, 5, 0, 1, 2, 3 come out as 23, 19, 05, 01, 02,
    // 00, 03.
    static constexpr std::size_t order[] = {0, 1, 2, 4, 5, 3, 6};
    std::string out;
    for (std::size_t slot : order) {
        char line[16];
        std::snprintf(line, sizeof line, "%02u\r\n", static_cast<unsigned>(rates[slot]));
        out += line;
    }
    return out;
}

std::string offlineCountText(int32_t count) {
    char text[16];
    // Five is a minimum width: 42 gives "00042", but 123456 keeps all six digits.
    std::snprintf(text, sizeof text, "%05d", static_cast<int>(count));
    return text;
}

std::string versionCode(std::string_view version) {
    std::string out;
    for (char c : version)
        if (c >= '0' && c <= '9') out += c;
    // Only short codes are filled; more than four digits are not cut, so "3.12.10" gives "31210".
    if (out.size() < 4) out.append(4 - out.size(), '0');
    return out;
}

// For example, "<a><x:Data k='>'>K</x:Data></a>" becomes "<a></a>": the quoted '>' does not end
// the start tag, and copying resumes after the matching end tag.
std::string withoutKeyMaterial(const std::string& text) {
    std::string out;
    std::size_t pos = 0;  // bytes before pos are decided
    for (std::size_t lt = text.find('<'); lt != std::string::npos; lt = text.find('<', pos)) {
        std::size_t e = lt + 1;
        while (e < text.size() && !isXmlSpace(text[e]) && text[e] != '>' && text[e] != '/' && text[e] != '<') ++e;
        const std::string name = text.substr(lt + 1, e - lt - 1);
        if (!isKeyElement(name)) {
            // End tags also come this way, since the name stops at '/' and is empty. The '<' is
            // copied too, so pos always moves forward.
            out.append(text, pos, e - pos);
            pos = e;
            continue;
        }
        out.append(text, pos, lt - pos);
        bool selfClosing = false;
        const std::size_t afterStart = startTagEnd(text, e, selfClosing);
        // Returning here leaves out everything from this '<' on, as the end of the element is
        // unknown.
        if (afterStart == std::string::npos) return out;
        const std::size_t end = selfClosing ? afterStart : endTagEnd(text, afterStart, name);
        if (end == std::string::npos) return out;
        pos = end;
    }
    out.append(text, pos);
    return out;
}

}  // namespace orvik::zk7300::bll
