// Arbitrary device bytes as the 7300 printer's answers: state, identification, VAT
// table, command-bill answers and the device information from text and JSON. Only
// the system's own error may come out.
#include "ScriptedPrinter.h"

#include "config/Configuration.h"
#include "devices/Fiscal7300.h"

#include <cstddef>
#include <cstdint>

using namespace orvik::zk7300::dal;

// The first input byte modulo 5 picks one group of driver calls, and the remaining bytes become
// what the scripted printer answers. The default group hands those bytes straight to the two
// information parsers instead of going through the driver. An FmException ends the run normally;
// anything else escapes to the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A static initializer runs once, so the configuration is changed on the first input only and
    // holds for all later ones.
    static bool configured = [] {
        ConfigLocator::update([](AppConfig& c) {
            c.sendDC1 = true;
            c.getInfo = true;
            c.getInfoJson = true;
        });
        return true;
    }();
    (void)configured;
    if (size < 1) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    fuzzing::JumpClock clock;
    try {
        fuzzing::ScriptedPrinter printer(bytes, 2, &clock);
        Fiscal7300 driver(&printer);
        switch (data[0] % 5) {
            case 0: {
                short detail;
                driver.queryState(&detail);
                driver.connect();
                break;
            }
            case 1: driver.readVatRates(); break;
            case 2: {
                // "\x1B" "c" is split because a hex escape takes every hex digit that follows, so
                // "\x1Bc" would read as one oversized character. The index uses the whole input
                // size, selector byte included: 8 bytes give 8 % 7 = 1, the "\x1B+" entry.
                static const char* codes[] = {"\x1B!", "\x1B+", "\x1BI", "\x1Bi", "\x1B\x11", ("\x1B" "c"), "\x1BU"};
                driver.printReceipt(commandBill(codes[size % 7]));
                break;
            }
            case 3: driver.readDeviceInfo(true); break;
            default: {
                orvik::zk7300::be::FullInfo info;
                std::string text;
                // Both parsers fill the same info, so the JSON one starts from what the text one
                // left; if the text one throws, the JSON one is skipped.
                parseInfoText(bytes, info, text);
                parseInfoJson(bytes, info);
            }
        }
    } catch (const FmException&) {
    }
    return 0;
}
