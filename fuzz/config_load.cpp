// Arbitrary bytes as config.ini: loading never fails and every value lands in its
// allowed range.
#include "config/FileConfigStorage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {
// The path is made on the first call and kept for the process, so each input overwrites the same
// config.ini.
const std::string& configPath() {
    static const std::string path = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-config-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in tmpl itself, so the return below already
        // names the new folder.
        if (!::mkdtemp(tmpl.data())) std::abort();
        return tmpl + "/config.ini";
    }();
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        // The inner block closes the stream, flushing the bytes before load reads them; trunc
        // drops the tail of a longer earlier input.
        std::ofstream out(configPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    FileConfigStorage storage(configPath());
    AppConfig c;
    if (!storage.load(c)) __builtin_trap();
    for (auto r : c.vatRates)
        if (r > 99) __builtin_trap();
    // A rate of 20 passes the loop above but still traps here: index 2 must stay 0 whatever the
    // file holds.
    if (c.vatRates[2] != 0) __builtin_trap();
    if (c.eet.responseTimeout() < 2000 || c.eet.responseTimeout() > 60000) __builtin_trap();
    if (c.tcpPort < 1 || c.tcpPort > 65535 || c.email.port < 1 || c.email.port > 65535) __builtin_trap();
    if (c.tcpListener.port() < 1 || c.tcpListener.port() > 65535) __builtin_trap();
    if (c.outWidth < 1 || c.sumOutWidth < 1) __builtin_trap();
    if (c.tenders[8].empty()) __builtin_trap();
    (void)c.tenderNames();
    (void)c.printerConfig();
    (void)c.listenerConfig();
    return 0;
}
