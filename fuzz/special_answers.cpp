// Device bytes into the answers of the POS's query codes: a status text into the
// real-time status, which must stay JSON the reader takes, and a CHDU authentication
// text into its form without the key store, never longer than what came in.
#include "foundation/CodePage.h"
#include "foundation/JsonReader.h"
#include "model/answers/QueryAnswers.h"
#include "model/answers/RealTimeStatus.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvik::zk7300;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    JsonReader reader(cp1250ToUtf16(bll::realTimeStatusJson(bytes, size % 2 == 0, "2026-12-13T05:30:00+01:00")));
    try {
        reader.parse();
    } catch (const JsonError&) {
        __builtin_trap();  // a status text broke the document
    }

    if (bll::withoutKeyMaterial(bytes).size() > bytes.size()) __builtin_trap();
    return 0;
}
