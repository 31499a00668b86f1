// Arbitrary bytes as the authentication-data XML of the client certificate: reading
// either gives the Data text or fails with FmException, and the ids of a common name
// are cut without fault.
#include "foundation/FmException.h"
#include "qr/ClientCertificate.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        (void)qr::readClientAuthDataText(bytes);
    } catch (const FmException& e) {
        if (e.code() != qr::kClientAuthDataError) __builtin_trap();
    }
    qr::CertificateIds ids = qr::cutCertificateIds(bytes.substr(0, 255));
    if (!ids.vatId.empty() && ids.vatId.compare(0, 3, "VAT") != 0) __builtin_trap();
    if (!ids.cashRegisterCode.empty() && ids.cashRegisterCode.compare(0, 4, "POKL") != 0) __builtin_trap();
    return 0;
}
