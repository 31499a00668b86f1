#include "devices/detail/ChduBytes.h"

#include <charconv>

namespace CHDU::detail {

uint64_t fromBigEndian64(std::string_view b) {
    if (b.size() < 8) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<uint8_t>(b[i]);
    return v;
}

uint32_t fromBigEndian32(std::string_view b) {
    if (b.size() < 4) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(b[i]);
    return v;
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string parseHexBytes(const std::string& text) {
    std::string out;
    if (text.empty()) return out;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        std::string_view piece(text.data() + start, (comma == std::string::npos ? text.size() : comma) - start);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
        if (piece.size() >= 2 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X')) piece.remove_prefix(2);
        unsigned value = 0;
        for (char c : piece) {
            int h = hexValue(c);
            if (h < 0) break;
            value = (value << 4 | static_cast<unsigned>(h)) & 0xFFFFu;
        }
        out += static_cast<char>(value & 0xFF);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

std::string cutAtZero(std::string_view bytes) {
    auto z = bytes.find('\0');
    return std::string(bytes.substr(0, z));
}

bool parseReceiptId(std::string_view text, ReceiptId& out) {
    std::string kept;
    for (char c : text)
        if ((c >= '0' && c <= '9') || c == '-') kept += c;
    if (kept.size() <= 17) return false;
    auto num = [&](std::size_t from, std::size_t len, int& v) {
        std::string_view s(kept.data() + from, std::min(len, kept.size() - from));
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && p == s.data() + s.size();
    };
    int year, month, day, hour, minute, receipt;
    if (!num(0, 4, year) || !num(4, 2, month) || !num(6, 2, day) || !num(8, 2, hour) ||
        !num(10, 2, minute) || !num(12, 6, receipt) || receipt < 0 ||
        year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59)
        return false;
    out = ReceiptId{};
    out.number = static_cast<uint32_t>(receipt);
    out.time.tm_year = year - 1900;
    out.time.tm_mon = month - 1;
    out.time.tm_mday = day;
    out.time.tm_hour = hour;
    out.time.tm_min = minute;
    return true;
}

}  // namespace CHDU::detail
