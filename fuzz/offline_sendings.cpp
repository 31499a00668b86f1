// The offline sendings file of the data folder (the SendingCount of each offline record
// whose sending went unanswered), read at every offline sending: any bytes either give
// counts that encode and decode to the same counts or the system's FmException.
#include "foundation/FmException.h"
#include "model/registration/UnansweredSendings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace orvik::zk7300::bll;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    SendingCounts complete;
    try {
        const SendingCounts counts = decodeSendingCounts(bytes, &complete);
        if (decodeSendingCounts(encodeSendingCounts(counts)) != counts) std::abort();
    } catch (const FmException&) {
        if (decodeSendingCounts(encodeSendingCounts(complete)) != complete) std::abort();
    }
    return 0;
}
