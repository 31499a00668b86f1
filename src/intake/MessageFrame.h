#pragma once
// One window message between the program and a client application on the local
// message socket: wParam (unsigned 32 bits) then lParam (signed 32 bits), both
// little-endian, eight bytes in all, the same in both directions. Pure: no socket,
// so it is tested byte by byte and fuzzed; the channel only feeds it.
#include <cstdint>
#include <string>
#include <string_view>

namespace orvik::zk7300::dal {

struct MessageFrame {
    uint32_t wParam = 0;
    int32_t lParam = 0;
    bool operator==(const MessageFrame&) const = default;
};

inline constexpr size_t kMessageFrameSize = 8;
// A frame of any other length (FmException with this code).
inline constexpr int16_t kBadMessageFrame = -1275;

std::string encodeMessageFrame(const MessageFrame& frame);
// Exactly eight bytes; anything else is refused with kBadMessageFrame.
MessageFrame decodeMessageFrame(std::string_view bytes);

}  // namespace orvik::zk7300::dal
