// Arbitrary bytes as an INI file: reading never fails, and the written form of what
// was read reads back to the same content.
#include "foundation/MyIni.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MyIni ini;
    ini.loadText(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string once = ini.toText();
    MyIni again;
    again.loadText(once);
    if (again.toText() != once) __builtin_trap();
    (void)ini.getValue("GENERAL", "lang", "SK");
    return 0;
}
