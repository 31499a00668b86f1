/*
 * Narrows doubles to float and classifies single bytes through two lookup tables built at compile
 * time.
 */
#include "intake/detail/PrintDataHelpers.h"

#include "intake/PrintDataConstants.h"

#include "config/Constants.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

namespace intake_detail {

float toFloat(double value) noexcept {
    constexpr double maxFloat = std::numeric_limits<float>::max();
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    // Out-of-range values must leave before the cast, whose result would be undefined for them:
    // 1e39 becomes infinity, -1e39 minus infinity.
    if (value > maxFloat) return std::numeric_limits<float>::infinity();
    if (value < -maxFloat) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace intake_detail

namespace printdata {

namespace {
constexpr auto kPrintableAscii = constants::byteTable({constants::printableAsciiSet});
constexpr auto kCp852Letters = constants::byteTable({constants::cp852LetterSet});
}  // namespace

// The unsigned parameter keeps bytes from 0x80 up from turning into negative indexes.
bool isPrintableAscii(unsigned char c) noexcept { return kPrintableAscii[c]; }

bool isCp852Letter(unsigned char c) noexcept { return kCp852Letters[c]; }

}  // namespace printdata
