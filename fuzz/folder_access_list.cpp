// Arbitrary bytes as a folder's access list: the answer never depends on bytes past a
// whole entry, and a list that is not of the kernel's version lets no one write.
#include "foundation/TrustedPrograms.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view list(reinterpret_cast<const char*>(data), size);
    const bool writes = trust::accessListLetsOthersWrite(list, 1000, 2000);
    if (writes && (size < 4 || data[0] != 2 || data[1] || data[2] || data[3] || (size - 4) % 8 != 0)) __builtin_trap();
    // The owner and the folder's own group named are no others.
    std::string own(list);
    if ((own.size() - 4) % 8 == 0 && own.size() >= 12 && writes) {
        for (std::size_t at = 4; at + 8 <= own.size(); at += 8) own[at + 2] = 0;  // no one writes
        if (trust::accessListLetsOthersWrite(own, 1000, 2000)) __builtin_trap();
    }
    return 0;
}
