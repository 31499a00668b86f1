#pragma once
// Byte helpers of the CHDU code that the shared utilities do not offer.
#include <string>
#include <string_view>

namespace CHDU::detail {

// Bytes up to the first zero byte.
std::string cutAtZero(std::string_view bytes);

}  // namespace CHDU::detail
