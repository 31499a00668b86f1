#include "intake/detail/PrintDataHelpers.h"

#include "intake/PrintDataConstants.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

namespace intake_detail {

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
