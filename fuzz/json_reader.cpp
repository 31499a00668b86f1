// Arbitrary bytes to the JSON key/value reader: pairs or JsonError, never a crash.
#include "foundation/CodePage.h"
#include "foundation/JsonReader.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::u16string text;
    if (data[0] & 1) {
        // Raw UTF-16 code units, lone surrogates included.
        for (size_t i = 1; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    } else {
        // The ANSI bytes a device or file would give.
        text = cp1250ToUtf16(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    }
    JsonReader reader(text);
    try {
        int n = reader.parse();
        if (n != reader.count() || n != static_cast<int>(reader.pairs().size())) __builtin_trap();
        if (n > 0) {
            const std::u16string key = reader.pairs().front().first;
            if (reader.get(key, true) != reader.pairs().front().second) __builtin_trap();
            for (int i = 0; i < n; ++i) reader.get(key, false);
        }
    } catch (const JsonError&) {
        reader.get(u"a", true);
    }
    return 0;
}
