// Arbitrary bill bytes to the POS QR request readers: a request, JsonError, or an
// amount; never a crash.
#include "foundation/CodePage.h"
#include "foundation/JsonReader.h"
#include "qr/QrRequest.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    qr::QrSettings settings;
    // The first byte picks the tender and the symbol window, so those paths run too.
    settings.currency = data[0] % 10;
    settings.payment.symbolMask = (data[0] & 0x10) ? "VS" : "";
    settings.payment.symbolStart = (data[0] >> 5) - 2;
    settings.payment.symbolLength = data[0] >> 4;
    const std::string_view bill(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        const qr::QrRequestReading r = qr::readQrRequestText(bill, settings);
        if (r.accepted && (r.request.mode < 0 || r.request.mode > 6)) __builtin_trap();
    } catch (const JsonError&) {
    } catch (const EncodingError&) {
    }
    (void)qr::readJsonReceiptAmount(bill, settings);
    (void)qr::readPrintDataAmount(bill, settings);
    return 0;
}
