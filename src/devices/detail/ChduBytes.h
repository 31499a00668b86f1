#pragma once
// Small byte helpers of the CHDU code. They mirror shared foundation helpers that are
// not available to this module yet; swap them for the shared ones when they land.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace CHDU::detail {

// First 8 bytes, most significant first; 0 when fewer than 8.
uint64_t fromBigEndian64(std::string_view bytes);
// First 4 bytes, most significant first; 0 when fewer than 4.
uint32_t fromBigEndian32(std::string_view bytes);
// "0x1B,0x74,0x12,0x0D" -> 1B 74 12 0D; a piece without hex digits gives 0.
std::string parseHexBytes(const std::string& text);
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
