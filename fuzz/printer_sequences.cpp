// Arbitrary text as a printer sequence setting ("0x1B,0x70,0x00"): read into bytes,
// one for each item, and sent as the drawer sequence. Never fails.
#include "ScriptedPrinter.h"

#include "devices/Fiscal6300.h"
#include "foundation/Utils.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string bytes = parseHexBytes(text);
    // At most one byte for each comma-separated item.
    if (bytes.size() > static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1) __builtin_trap();
    // An empty user sequence is no drawer kind of its own (the driver refuses it as
    // it refuses an unknown kind).
    if (bytes.empty()) return 0;
    fuzzing::JumpClock clock;
    fuzzing::ScriptedPrinter printer(std::string("\x06\x00\x00", 3), 2, &clock);
    try {
        orvik::zk7300::dal::Fiscal6300(&printer).openDrawer(4, bytes);
    } catch (const FmException&) {
    }
    return 0;
}
