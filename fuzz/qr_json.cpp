// Arbitrary bytes to the QR module's JSON readers (the answers of the payment
// service and the JSON receipts): items or JsonError, never a crash; the array
// reader never throws.
#include "foundation/JsonReader.h"
#include "qr/QrJson.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qr::QrJson json;
    try {
        const int n = json.parseJson(text);
        if (n != static_cast<int>(json.items().size())) __builtin_trap();
        if (n > 0) {
            // Values before the first member name carry the name the previous
            // flattening ended on, so the lookup is checked against the items of
            // the parse it makes itself, not those of the parse above.
            const std::string key = json.items().front().name;
            auto first = json.getJsonValue(text, key, true);
            if (static_cast<int>(json.items().size()) != n) __builtin_trap();
            const qr::JsonItem* expected = nullptr;
            for (const auto& item : json.items())
                if (item.name == key) {
                    expected = &item;
                    break;
                }
            if (first.has_value() != (expected != nullptr)) __builtin_trap();
            if (first && first->text != expected->text) __builtin_trap();
            for (int i = 0; i < n; ++i) json.getJsonValue({}, key, false);
        }
    } catch (const JsonError&) {
    }
    for (int i = 0; i < 3; ++i) (void)qr::getJsonArrayValue(text, "Payment", "PaymentIdx", i);
    (void)qr::getJsonArrayValue(text, "Payment", "PaymentAmount", 0);
    return 0;
}
