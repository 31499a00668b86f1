// Outbox files of eKasa exchanges as outside bytes: read back, and what is read
// written again reads back the same; where the records end lies within the bytes, and
// the text cut there reads as the same record. Only the system's own FmException may
// come out.
#include "foundation/FmException.h"
#include "model/registration/ExchangeOutbox.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace orvik::zk7300::bll;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        bool whole = false;
        std::size_t end = 0;
        ExchangeRecord r = decodeExchange(text, &whole, &end);
        if (end > text.size()) std::abort();
        bool cutWhole = false;
        const ExchangeRecord cut = decodeExchange(text.substr(0, end), &cutWhole);
        if (!cutWhole || cut.request != r.request || cut.answer != r.answer || cut.number != r.number) std::abort();
        ExchangeRecord again = decodeExchange(encodeExchange(r));
        if (again.request != r.request || again.answer != r.answer || again.command != r.command ||
            again.number != r.number || again.withAnswer != r.withAnswer)
            std::abort();
    } catch (const FmException&) {
    }
    return 0;
}
