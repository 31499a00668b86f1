// Arbitrary text as the kernel's list of locks: the holder of a file's flock is found
// only on a whole FLOCK line that names that file, never a waiter, never a process
// id that is no positive number.
#include "intake/InputFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <utility>
#include <sys/sysmacros.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& [device, inode] : {std::pair<dev_t, ino_t>{makedev(8, 1), 5678}, {0, 0}}) {
        const std::optional<pid_t> holder = flockHolderIn(text, device, inode);
        if (holder && *holder <= 0) __builtin_trap();
        if (holder && text.find("FLOCK") == std::string_view::npos) __builtin_trap();
    }
    // A list that names the file gives its holder whatever comes before it.
    const std::string listed = std::string(text) + "\n1: FLOCK  ADVISORY  WRITE 4321 08:01:5678 0 EOF\n";
    if (!flockHolderIn(listed, makedev(8, 1), 5678)) __builtin_trap();
    return 0;
}
