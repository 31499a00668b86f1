#include "delivery/ReceiptMailText.h"

#include "foundation/CodePage.h"
#include "config/Constants.h"

namespace orvik::zk7300::dal {

namespace {

constexpr char ESC = '\x1b';

// Removes ESC, the letter and `extra` bytes after it, as often as the sequence
// occurs, also where a removal makes a new one. One pass: a removal can only make
// a new sequence that starts at the byte before it, which is the last byte kept.
std::string removeSequence(const std::string& in, char letter, size_t extra) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        if (!out.empty() && out.back() == ESC && in[i] == letter) {
            out.pop_back();
            i += 1 + std::min(extra, in.size() - i - 1);
        } else {
            out.push_back(in[i++]);
        }
    }
    return out;
}

}  // namespace

std::string receiptMailBody(std::string_view printText) {
    if (printText.size() < 4) return std::string();
    auto byteAt = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(printText[i])); };
    const size_t start = byteAt(0) << 8 | byteAt(1);
    const size_t end = byteAt(2) << 8 | byteAt(3);
    std::string_view rest = printText.substr(4);
    if (start != 0 && end != 0 && start <= printText.size() && end <= printText.size()) rest = rest.substr(0, start);

    std::string body = constants::withEkasaSectionTitle(std::string(rest));
    body = removeSequence(body, 'E', 1);
    body = removeSequence(body, '!', 1);
    body = removeSequence(body, 'p', 3);
    return body;
}

std::string receiptMailHeader(std::string_view identityHeaderUtf8) {
    return ansiToCp852(utf8ToCp1250(identityHeaderUtf8));
}

std::vector<std::string> splitReceiptLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', begin)) {
        lines.emplace_back(text.substr(begin, cr - begin));
        begin = cr + 1;
        if (begin < text.size() && text[begin] == '\n') ++begin;
    }
    lines.emplace_back(text.substr(begin));
    return lines;
}

}  // namespace orvik::zk7300::dal
