/*
 * Turns a message into its eight wire bytes and back by shifting, so the result doesn't depend on
 * the machine's byte order.
 */
#include "intake/MessageFrame.h"

#include "foundation/FmException.h"

namespace orvik::zk7300::dal {

namespace {

void putLe32(std::string& out, uint32_t v) {
    // Lowest byte first: 0xFF08 becomes 08 FF 00 00.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t getLe32(std::string_view in) {
    uint32_t v = 0;
    // Starts from the last, highest byte; the unsigned cast stops bytes from 0x80 up from
    // sign-extending.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[static_cast<size_t>(i)]);
    return v;
}

}  // namespace

std::string encodeMessageFrame(const MessageFrame& frame) {
    std::string out;
    out.reserve(kMessageFrameSize);
    putLe32(out, frame.wParam);
    putLe32(out, static_cast<uint32_t>(frame.lParam));
    return out;
}

MessageFrame decodeMessageFrame(std::string_view bytes) {
    // Checked first, because getLe32 indexes four bytes unchecked.
    if (bytes.size() != kMessageFrameSize)
        throw FmException(kBadMessageFrame,
                          "Window message of " + std::to_string(bytes.size()) + " bytes (8 expected)");
    MessageFrame frame;
    frame.wParam = getLe32(bytes.substr(0, 4));
    frame.lParam = static_cast<int32_t>(getLe32(bytes.substr(4, 4)));
    return frame;
}

}  // namespace orvik::zk7300::dal
