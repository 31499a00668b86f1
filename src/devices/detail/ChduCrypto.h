#pragma once
// The few OpenSSL operations of the CHDU secure channel, kept private to this module
// until the shared crypto wrapper is available.
#include "foundation/FmException.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace CHDU::detail {

// An OpenSSL failure in the secure channel; carries the system's error code.
class CryptoError : public FmException {
public:
    explicit CryptoError(const std::string& text);
};

using ByteVector = std::vector<unsigned char>;

// AES-256-CBC with one encryption and one decryption context, each initialised once
// so successive calls continue the CBC chain. The channel pads itself: no padding.
class AesCipher {
public:
    AesCipher();
    ~AesCipher();
    AesCipher(AesCipher&&) noexcept;
    AesCipher& operator=(AesCipher&&) noexcept;

    void init(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 16>& iv);
    ByteVector encrypt(const ByteVector& in);
    ByteVector decrypt(const ByteVector& in);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Random bytes from the system's cryptographic generator.
void randomBytes(unsigned char* out, std::size_t n);

// RSA-encrypt with PKCS#1 v1.5 padding under the key (big-endian exponent and modulus).
// Returns 140 when the key cannot be made, 144 when encryption fails, 0 on success.
int rsaEncryptPkcs1(const ByteVector& exponent, const ByteVector& modulus, const ByteVector& plain, ByteVector& out);

std::array<uint8_t, 32> sha256(const std::string& text);
std::string sha256Hex(const std::string& bytes);

// Verifies an RSA PKCS#1 v1.5 SHA-256 signature of the text with the public key of
// the certificate (PEM, DER, Base64 of DER, or Base64 of a PKCS#12 store without a
// password). False when the certificate cannot be read or the signature does not match.
bool verifyWithCertificate(const std::string& certificate, const std::string& text, const std::string& signature);

}  // namespace CHDU::detail
