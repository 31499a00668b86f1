// A DEAS export as the outside invoicing system writes it: read and converted into a
// bill text, which is then loaded like any bill. Only Deas::Error may come out of
// the reader, only FmException out of the bill loading.
#include "ekasa/Bill.h"
#include "foundation/Clock.h"
#include "foundation/FmException.h"
#include "intake/Deas.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const ManualClock clock(std::chrono::system_clock::from_time_t(1717236000));
    static const Deas::VatRates rates{23, 19, 0, 5, 20, 10, 0};
    const std::string raw(reinterpret_cast<const char*>(data), size);
    std::string text;
    try {
        text = Deas::toBillText(raw, rates);
    } catch (const Deas::Error&) {
        return 0;
    }
    try {
        (void)orvik::zk7300::be::loadBill(text, true, {false, &clock});
    } catch (const FmException&) {
    }
    return 0;
}
