// Arbitrary print data through the parser of the older printer line: a result or
// FmException, nothing else. The first two bytes pick the settings and inputs that
// change the parser's paths, one bit each.
#include "foundation/FmException.h"
#include "intake/Zt6300ReceiptParser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // One bit for each setting, so every combination can be reached.
    const uint8_t flags = data[0];
    const uint8_t more = data[1];
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    static Zt6300ReceiptParser parser({20, 10, 0, 5, 23, 19, 100});
    parser.setTestMode(flags & 1);
    parser.setCalcCash(flags & 2);
    parser.setRoundTendreIdx((flags >> 2) & 3);
    parser.setComputedRounding(flags & 16 ? 0.02 : 0.0);
    parser.setOtherTendersTotal(flags & 32 ? 3.5 : 0.0);
    parser.setOutWidth(flags & 64 ? 7 : 40);
    parser.setSequences(flags & 128 ? std::map<char, std::string>{{'B', "\x1b!\x08"}, {'N', "\x1b!"}, {'Z', "\x1bp0"}}
                                    : std::map<char, std::string>{});
    parser.setTenderNames(more & 1 ? std::map<char, std::string>{{'1', "Hotovost"}, {'3', "Karta"}}
                                   : std::map<char, std::string>{});
    parser.setTenderAmounts({{'\x01', 1.5f}});
    parser.setHeader("HDR\r\n");
    parser.setFooter("FTR\r\n");
    const std::string_view registration = more & 2 ? "Kontrolny kod: 1234-5678-90AB" : "";
    const std::string_view created = more & 4 ? "2024-03-15T10:20:30" : "2024-03-15T10";
    try {
        std::string out = parser.parse(parser.preprocess(std::string(text)), registration, created);
        (void)out;
    } catch (const FmException&) {
    }
    try {
        std::string out = parser.convertCommands(text);
        (void)out;
    } catch (const FmException&) {
    }
    return 0;
}
