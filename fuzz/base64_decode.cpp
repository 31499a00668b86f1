// Arbitrary text as Base64: decoding never fails, and what it gives survives a
// round trip; arbitrary bytes survive encode then decode.
#include "foundation/Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    std::vector<uint8_t> bytes = base64Decode(text);
    if (bytes.size() > size / 4 * 3 + 2) __builtin_trap();
    std::string again = base64Encode(bytes.data(), bytes.size());
    if (again.size() % 4 != 0 || !isBase64Text(again)) __builtin_trap();
    if (base64Decode(again) != bytes) __builtin_trap();

    std::string encoded = base64Encode(data, size);
    if (encoded.size() != (size + 2) / 3 * 4) __builtin_trap();
    std::vector<uint8_t> back = base64Decode(encoded);
    if (back.size() != size || (size && std::memcmp(back.data(), data, size) != 0)) __builtin_trap();

    // Line breaks anywhere in valid Base64 change nothing.
    std::string wrapped;
    for (size_t i = 0; i < encoded.size(); ++i) {
        wrapped += encoded[i];
        if (i % 7 == 6) wrapped += (i % 2) ? "\r\n" : " \t";
    }
    if (base64Decode(wrapped) != back) __builtin_trap();
    return 0;
}
