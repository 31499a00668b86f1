/*
 * Cuts a configuration text at each "0x" and joins the pieces again: the plain stretches pass
 * through the code page conversion, while escapes bypass it and reach the result as raw bytes.
 */
#include "model/ConfigText.h"

#include "foundation/CodePage.h"

namespace orvik::zk7300::bll {

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string expandHexEscapes(std::string_view text) {
    size_t pos = text.find("0x");
    std::string result = ansiToCp852(text.substr(0, pos));
    while (pos != std::string_view::npos) {
        // Near the end of the text this holds fewer than four characters; such a short escape is
        // copied as it stands, and `next` still cannot pass the end.
        std::string_view escape = text.substr(pos, 4);
        size_t next = pos + escape.size();
        int high = escape.size() == 4 ? hexValue(escape[2]) : -1;
        int low = escape.size() == 4 ? hexValue(escape[3]) : -1;
        if (high >= 0 && low >= 0) {
            result += static_cast<char>(high * 16 + low);
            if (next < text.size() && text[next] == ',') ++next;
        } else {
            result += escape;
        }
        pos = text.find("0x", next);
        result += ansiToCp852(text.substr(next, pos == std::string_view::npos ? std::string_view::npos : pos - next));
    }
    return result;
}

}  // namespace orvik::zk7300::bll
