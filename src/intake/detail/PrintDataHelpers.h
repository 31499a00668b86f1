#pragma once
// Small private helpers of the print-data parser.
#include <cstdint>
#include <optional>
#include <string_view>

namespace intake_detail {

// std::stoi-like reading: leading white space, an optional sign, at least one
// digit; reading stops at the first other character. nullopt without a number.
std::optional<long> readLeadingInt(std::string_view text) noexcept;

// Double narrowed to float without leaving the float range undefined.
float toFloat(double value) noexcept;

}  // namespace intake_detail
