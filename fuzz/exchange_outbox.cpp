// Outbox files of eKasa exchanges as outside bytes: read back, and what is read
// written again reads back the same. Only the system's own FmException may come out.
#include "foundation/FmException.h"
#include "model/ExchangeOutbox.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace orvik::zk7300::bll;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        ExchangeRecord r = decodeExchange(text);
        ExchangeRecord again = decodeExchange(encodeExchange(r));
        if (again.request != r.request || again.answer != r.answer || again.command != r.command ||
            again.number != r.number || again.withAnswer != r.withAnswer)
            std::abort();
    } catch (const FmException&) {
    }
    return 0;
}
