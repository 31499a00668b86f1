// Arbitrary bytes as an INI file: reading never fails, nothing read holds a line
// break, and the written form of what was read reads back to the same content.
#include "foundation/MyIni.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MyIni ini;
    ini.loadText(std::string_view(reinterpret_cast<const char*>(data), size));
    auto hasBreak = [](const std::string& t) { return t.find_first_of("\r\n") != std::string::npos; };
    for (const auto& [name, keys] : ini.sections()) {
        if (hasBreak(name)) __builtin_trap();
        for (const auto& [k, v] : keys)
            if (hasBreak(k) || hasBreak(v)) __builtin_trap();
    }
    std::string once = ini.toText();
    MyIni again;
    again.loadText(once);
    if (again.toText() != once) __builtin_trap();
    (void)ini.getValue("GENERAL", "lang", "SK");
    return 0;
}
