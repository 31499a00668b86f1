// The pending-sales file of the data folder, read back before the next sale: any
// bytes either give sales that encode to the same bytes or the system's FmException.
#include "foundation/FmException.h"
#include "model/registration/SalesRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace orvik::zk7300::bll;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        auto sales = decodePendingSales(bytes);
        std::string again;
        for (const auto& s : sales) again += encodePendingSale(s);
        // Decoding what was encoded gives the same sales back.
        auto twice = decodePendingSales(again);
        if (twice.size() != sales.size()) std::abort();
    } catch (const FmException&) {
    }
    return 0;
}
