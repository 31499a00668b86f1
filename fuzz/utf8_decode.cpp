// Arbitrary bytes as UTF-8: either a clean conversion or EncodingError.
#include "foundation/CodePage.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view s(reinterpret_cast<const char*>(data), size);
    bool valid = isValidUtf8(s);
    try {
        std::string out = utf8ToCp852(s);
        // Accepting bytes that isValidUtf8 rejected means the two disagree.
        if (!valid) __builtin_trap();
        std::u16string w = utf8ToUtf16(s);
        // Valid input must come back from UTF-16 byte for byte.
        if (utf16ToUtf8(w) != s) __builtin_trap();
    } catch (const EncodingError&) {
        // EncodingError is right only for invalid input; other exceptions escape.
        if (valid) __builtin_trap();
    }
    return 0;
}
