// Offline record names as the CHDU lists them: the sale's unique number and the
// location number derived from them, and the default bounds of a listing. Nothing may
// come out of them.
#include "foundation/FmException.h"
#include "model/registration/OfflineReceipts.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    (void)orvik::zk7300::bll::offlineUniqueNumber(name);
    (void)orvik::zk7300::bll::offlineLocationNumber(name);
    EKasa::BillFilter filter;
    orvik::zk7300::bll::applyDefaultBounds(filter);
    try {
        (void)filter.matches(name);
    } catch (const FmException&) {
    }
    return 0;
}
