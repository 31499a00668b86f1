// The offline sendings file of the data folder (the SendingCount of each offline record
// whose sending went unanswered), read at every offline sending: any bytes read as some
// file without a crash, and writing that file back loses no count it vouched for and
// never lowers its mark.
#include "foundation/FmException.h"
#include "model/registration/UnansweredSendings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace orvik::zk7300::bll;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const SendingsFile file = decodeSendingsFile(bytes);
    const SendingsFile again = decodeSendingsFile(encodeSendingsFile(file));
    for (const auto& [name, count] : file.counts) {
        const auto it = again.counts.find(name);
        if (it == again.counts.end() || it->second < count) std::abort();
    }
    if (file.mark && (!again.mark || *again.mark < *file.mark)) std::abort();
    if (decodeSendingCounts(encodeSendingCounts(file.counts)) != file.counts) std::abort();
    try {
        if (decodeSendingCounts(bytes) != file.counts) std::abort();
    } catch (const FmException& e) {
        if (e.code() != kDamagedSendingsFile || file.whole()) std::abort();
    }
    return 0;
}
