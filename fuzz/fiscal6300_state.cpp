// The 6300 line's printer-type detection and state reading against arbitrary device
// bytes: the answer to the type query (one of the two known names, or arbitrary), then
// the CHDU's information answer with a valid CRC or as it came. The type is one of the
// known ones or still unknown, and the state is ready, busy or no communication with
// the flags that belong to it. Only the system's own error may come out.
#include "FuzzSupport.h"
#include "ScriptedPrinter.h"

#include "devices/Fiscal.h"
#include "devices/Fiscal6300.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace orvik::zk7300::dal;

using fuzzing::chduReadAnswer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Bits 0-1: the type answer (ZK730010, CHDU7300, or the first 8 input bytes);
    // bit 2: the information answer framed with a valid CRC.
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string type;
    switch (data[0] & 3) {
        case 0: type = "ZK730010"; break;
        case 1: type = "CHDU7300"; break;
        default:
            type = rest.substr(0, 8);
            rest = rest.size() > 8 ? rest.substr(8) : std::string();
    }
    const std::string script = type + ((data[0] & 4) ? chduReadAnswer(rest) : rest);
    fuzzing::JumpClock clock;
    try {
        fuzzing::ScriptedPrinter printer(script, 0, &clock);
        const int detected = printer.getPrinterType(true);
        if (detected < 0 || detected > 2) std::abort();
        if (type == "ZK730010" && detected != 2) std::abort();
        if (type == "CHDU7300" && detected != 1) std::abort();
        Fiscal6300 fiscal(&printer);
        short flags = -1;
        const int state = fiscal.queryState(&flags);
        if (state == FiscalStatus::Ready) {
            if (flags != 0x0001) std::abort();
        } else if (state == FiscalStatus::Busy) {
            if (flags != 0x1001) std::abort();
        } else if (state != FiscalStatus::NoCommunication || flags != -1) {
            std::abort();
        }
        if (fiscal.getStatus() != state) std::abort();
    } catch (const FmException&) {
    }
    return 0;
}
