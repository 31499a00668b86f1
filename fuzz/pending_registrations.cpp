// The pending-registrations file of the data folder, read back with the pending
// sales: any bytes either give entries that encode and decode to the same entries or
// the system's FmException.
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
        const auto entries = decodePendingRegistrations(bytes);
        std::string again;
        for (const auto& e : entries) again += encodePendingRegistration(e);
        if (decodePendingRegistrations(again) != entries) std::abort();
    } catch (const FmException&) {
    }
    return 0;
}
