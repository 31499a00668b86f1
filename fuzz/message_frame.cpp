// Arbitrary packets as the message socket receives them: a frame is read only from
// exactly eight bytes, and what is read encodes back to the same bytes.
#include "foundation/FmException.h"
#include "intake/MessageFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace orvik::zk7300::dal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        MessageFrame frame = decodeMessageFrame(bytes);
        if (size != kMessageFrameSize || encodeMessageFrame(frame) != bytes) std::abort();
    } catch (const FmException& e) {
        if (size == kMessageFrameSize || e.code() != kBadMessageFrame) std::abort();
    }
    return 0;
}
