#include "intake/detail/PrintDataHelpers.h"

#include "intake/PrintDataConstants.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

namespace intake_detail {

double parseNumber(std::string_view text) noexcept {
    std::string clean;
    clean.reserve(text.size());
    bool minusSeen = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            clean.push_back(c);
        } else if (c == '-') {
            if (!minusSeen) clean.push_back('-');
            minusSeen = true;
        } else if (c == '.' || c == ',') {
            clean.push_back('.');
        }
    }
    const char* first = clean.data();
    const char* last = clean.data() + clean.size();
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: the classic reading gives
        // +-HUGE_VAL or +-0.
        bool negative = first != last && *first == '-';
        const char* p = negative ? first + 1 : first;
        bool large = false;
        for (; p != last && *p != '.'; ++p) {
            if (*p >= '1' && *p <= '9') large = true;
            if (*p < '0' || *p > '9') break;
        }
        double v = large ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -v : v;
    }
    if (ec != std::errc()) return 0.0;
    return value;
}

std::string formatDecimal(double value, int decimals) {
    if (decimals < 0) decimals = 6;  // what a stream does with a negative precision
    if (decimals > 100) decimals = 100;  // beyond any double's digits
    std::vector<char> buf(static_cast<size_t>(decimals) + 330);
    auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                   std::chars_format::fixed, decimals);
    if (ec != std::errc()) return {};
    return std::string(buf.data(), ptr);
}

bool isNearlyZero(double value) noexcept { return std::fabs(value) < 5e-07; }

std::pair<bool, int> voucherRateIndex(std::string_view code) noexcept {
    if (code == "4DNN") return {true, 0};
    if (code == "5DNN") return {true, 1};
    if (code == "HDNN") return {true, 3};
    if (code == "4DNR") return {true, 4};
    if (code == "5DNR") return {true, 5};
    if (code == "HDNR") return {true, 6};
    if (code.find("6DN") != std::string_view::npos) return {true, 2};
    return {false, 0};
}

std::optional<long> readLeadingInt(std::string_view text) noexcept {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t digits = 0;
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        if (value > (std::numeric_limits<long>::max() - 9) / 10) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    if (digits == 0) return std::nullopt;
    return negative ? -value : value;
}

float toFloat(double value) noexcept {
    constexpr double maxFloat = std::numeric_limits<float>::max();
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    if (value > maxFloat) return std::numeric_limits<float>::infinity();
    if (value < -maxFloat) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace intake_detail

namespace printdata {

bool isPrintableAscii(unsigned char c) noexcept {
    return c >= 0x20 && c <= 0x7E && c != '#' && c != '\'' && c != '\\' && c != '`';
}

bool isCp852Letter(unsigned char c) noexcept {
    // Š š Ť ť Ž ž Á á Č č É é Ě ě Í í Ď ď Ň ň Ľ ľ Ó ó Ú ú Ý ý Ŕ ŕ Ä ä Ĺ ĺ Ô ô Ř ř Ü ü Ö ö § │ °
    static constexpr unsigned char letters[] = {
        0xE6, 0xE7, 0x9B, 0x9C, 0xA6, 0xA7, 0xB5, 0xA0, 0xAC, 0x9F, 0x90, 0x82, 0xB7, 0xD8, 0xD6,
        0xA1, 0xD2, 0xD4, 0xD5, 0xE5, 0x95, 0x96, 0xE0, 0xA2, 0xE9, 0xA3, 0xED, 0xEC, 0xE8, 0xEA,
        0x8E, 0x84, 0x91, 0x92, 0xE2, 0x93, 0xFC, 0xFD, 0x9A, 0x81, 0x99, 0x94, 0xF5, 0xB3, 0xF8};
    static_assert(sizeof(letters) == 45);
    for (unsigned char l : letters)
        if (l == c) return true;
    return false;
}

}  // namespace printdata
