// Arbitrary bytes as a CHDU information answer: parsed and reported, never a crash.
#include "devices/ChduInfo.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CHDU::Info info(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream out;
    CHDU::writeInfoReport(out, info);
    (void)info.isValid();
    (void)info.hasLastErrorReceipt();
    (void)info.serialNumberText();
    return 0;
}
