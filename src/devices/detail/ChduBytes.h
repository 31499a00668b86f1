#pragma once
// Byte helpers of the CHDU code that the shared utilities do not offer.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace CHDU::detail {

// Bytes up to the first zero byte.
std::string cutAtZero(std::string_view bytes);

// Number and time of a CHDU receipt id: of its digits and '-' characters, the first
// 4 are the year, then month, day, hour and minute by pairs, then 6 characters of
// receipt number. False when 17 or fewer such characters remain or a part is not a
// number: such an id names no stored receipt.
struct ReceiptId {
    uint32_t number = 0;
    std::tm time{};
};
bool parseReceiptId(std::string_view text, ReceiptId& out);

}  // namespace CHDU::detail
