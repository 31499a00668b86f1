// Arbitrary command-bill texts from the POS: the report ranges, the VAT rates and the
// query parameter are read or refused with -520, never anything else; what is read
// keeps the promised form, and every answer is framed with its own length.
#include "foundation/FmException.h"
#include "model/bills/CommandBills.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace orvik::zk7300::bll;

namespace {
template <class F>
void refusedWith520(F&& f) {
    try {
        f();
    } catch (const FmException& e) {
        if (e.code() != kBadCommandParameter) std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    refusedWith520([&] {
        const Interval r = readNumberInterval(text);
        if (!isReceiptNumber(r.numberFrom) || !isReceiptNumber(r.numberTo)) std::abort();
    });
    refusedWith520([&] { readDateInterval(text); });
    refusedWith520([&] {
        const auto rates = readVatRates(text, {20, 10, 0, 10, 0, 0, 0});
        if (rates[2] != 0) std::abort();
        for (uint16_t r : rates)
            if (r >= 100) std::abort();
    });
    readPlusCommand(text);
    const std::string parameter = specialCommandParameter(text);
    if (parameter.size() > size) std::abort();
    const std::string framed = frameAnswer(text);
    const auto length = static_cast<size_t>((static_cast<uint8_t>(framed[1 % framed.size()]) << 8) |
                                            static_cast<uint8_t>(framed[2 % framed.size()]));
    if (size == 0 ? framed != "\x15" : framed.size() != size + 3 || length != (size & 0xFFFF)) std::abort();
    return 0;
}
