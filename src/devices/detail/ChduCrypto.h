#pragma once
// OpenSSL operations of the CHDU secure channel that the shared crypto wrapper
// (foundation/OpenSSLv2.h: AesCipher, random keys, digests) does not offer: the RSA
// key exchange with the store's raw public key and the check of a store signature.
#include "foundation/FmException.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CHDU::detail {

// An OpenSSL failure in the secure channel; carries the system's error code.
class CryptoError : public FmException {
public:
    explicit CryptoError(const std::string& text);
};

using ByteVector = std::vector<unsigned char>;

// RSA-encrypt with PKCS#1 v1.5 padding under the key (big-endian exponent and modulus).
// Returns 140 when the key cannot be made, 144 when encryption fails, 0 on success.
int rsaEncryptPkcs1(const ByteVector& exponent, const ByteVector& modulus, const ByteVector& plain, ByteVector& out);

// Lower-case hex of the SHA-256 digest of the bytes.
std::string sha256Hex(const std::string& bytes);

// Verifies an RSA PKCS#1 v1.5 SHA-256 signature of the text with the public key of
// the certificate (PEM, DER or Base64 of DER). False when the certificate cannot be
// read or the signature does not match.
bool verifyWithCertificate(const std::string& certificate, const std::string& text, const std::string& signature);

}  // namespace CHDU::detail
