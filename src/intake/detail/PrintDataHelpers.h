#pragma once
// Small private helpers of the print-data parser.
#include <cstdint>
#include <optional>
#include <string_view>

namespace intake_detail {

// Double narrowed to float without leaving the float range undefined.
float toFloat(double value) noexcept;

}  // namespace intake_detail
