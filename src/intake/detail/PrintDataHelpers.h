#pragma once
// Private helpers of the print-data parser. They stand in for shared utilities
// (number reading and writing, the voucher rate of an item code) that live
// elsewhere in the system; the parser only needs these few.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace intake_detail {

// Reads the amount of a bill text: digits kept, the first '-' kept, every '.'
// and ',' taken as the decimal point, everything else dropped; the clean text is
// read as far as it forms a number. No number gives 0.
double parseNumber(std::string_view text) noexcept;

// Fixed notation with exactly `decimals` digits after '.', a leading '-' for
// negative values, no grouping, independent of the locale.
std::string formatDecimal(double value, int decimals);

// |value| below 5e-07.
bool isNearlyZero(double value) noexcept;

// The VAT level whose voucher total a voucher item code reduces.
std::pair<bool, int> voucherRateIndex(std::string_view code) noexcept;

// std::stoi-like reading: leading white space, an optional sign, at least one
// digit; reading stops at the first other character. nullopt without a number.
std::optional<long> readLeadingInt(std::string_view text) noexcept;

// Double narrowed to float without leaving the float range undefined.
float toFloat(double value) noexcept;

}  // namespace intake_detail
