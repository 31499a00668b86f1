// Answers of the eKasa service (and stored request texts) through the envelope
// readers and the registration result: only the system's own errors may come out.
#include "ekasa/Envelope.h"
#include "ekasa/RegistrationResult.h"
#include "ekasa/Signature.h"
#include "foundation/FmException.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace EKasa;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    // An answer, read as the client reads it.
    auto answer = Envelope::create((flags & 1) ? Envelope::LocationResponse : Envelope::ReceiptResponse);
    if (answer->document.load_buffer(text.data(), text.size())) {
        answer->head()->read();
        answer->body()->read();
        answer->setResponseDate((flags & 4) ? "2025-01-01T10:00:00+01:00" : "");
        try {
            RegistrationResult result(*answer, (flags & 2) != 0);
            (void)result.isValid();
            (void)result.isOfflineAcceptable();
            (void)result.idText();
        } catch (const FmException&) {
        }
    }

    // The same text as a stored request, rebuilt and canonicalised for resending.
    try {
        Envelope stored(text.c_str());
        if (stored.body()) (void)canonicalize(stored.body()->bodyNode);
        if (stored.head()) (void)canonicalize(stored.head()->signedInfoNode);
        // What resending checks before it signs: refuses or completes, never more.
        if (stored.head()) stored.head()->requireSignatureNodes();
        (void)stored.createDate();
        (void)stored.toString();
    } catch (const FmException&) {
    }
    return 0;
}
