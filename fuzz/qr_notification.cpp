// Arbitrary MQTT payloads to the payment-notification reader and check: a record
// and a decision, or JsonError; never a crash.
#include "foundation/JsonReader.h"
#include "qr/PaymentNotification.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    try {
        const qr::PaymentNotification n =
            qr::readNotification(payload, "preset", Clock::SystemTime{std::chrono::seconds{1740824130}});
        const int32_t code = qr::checkNotification(n, "SK3112000000198742637541", 12.5, "tx1");
        if (code != 1 && code != qr::kIntegrityHashMismatch && code != qr::kWrongNotificationData) __builtin_trap();
    } catch (const JsonError&) {
    }
    return 0;
}
