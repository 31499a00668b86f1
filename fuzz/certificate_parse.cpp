// Arbitrary bytes as a Base64 certificate text, as DER certificate bytes and as a
// PKCS#12 store: the readers return their "not a certificate" result or throw the
// wrapper's own exception, nothing else.
#include "foundation/Certificates.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The results are dropped: the calls only have to return or throw OpenSSLException, which the
// caller catches. The fixed time keeps the expiry answers the same for the same input.
void readAll(const Pkcs12Identity& id) {
    (void)certificateToPem(id);
    (void)certificateSubject(id);
    (void)certificateIssuer(id);
    (void)certificateNotBefore(id);
    (void)certificateNotAfter(id);
    (void)certificateDaysLeft(id, 1700000000);
    (void)certificateIsValid(id, 1700000000);
    (void)certificateExpiryState(id, 1700000000);
    (void)certificateSubject(id.certificate());
    (void)certificateIssuer(id.certificate());
    (void)readCertificateName(id.certificate(), false);
    try {
        RsaKeyPair pair(id);
        Sha256Digest d = sha256Digest("x");
        (void)pair.sign(d.data(), 32);
    } catch (const OpenSSLException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CertificateName asText = parseCertificate(text);
    (void)asText;

    // EVP_EncodeBlock writes four characters for each three bytes begun, then a NUL, hence the +
    // 1: 4 input bytes need 4 * 2 + 1 = 9.
    std::string b64(4 * ((size + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), data, static_cast<int>(size));
    // The returned length leaves out the NUL, so the resize cuts it off (9 to 8).
    b64.resize(static_cast<size_t>(n));
    CertificateName asDer = parseCertificate(b64);
    if (asDer.valid && !asDer.hasName) __builtin_trap();

    // Each password has its own try, so a store refused with the empty one is still opened with
    // the second.
    for (const char* password : {"", "heslo"}) {
        try {
            Pkcs12Identity id(data, static_cast<int32_t>(size), password);
            // A constructor that returns must have found both parts, which readAll then uses.
            if (!id.certificate() || !id.privateKey()) __builtin_trap();
            readAll(id);
        } catch (const OpenSSLException&) {
        }
    }
    return 0;
}
