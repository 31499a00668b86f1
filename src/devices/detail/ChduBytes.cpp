#include "devices/detail/ChduBytes.h"

#include <algorithm>
#include <charconv>

namespace CHDU::detail {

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
