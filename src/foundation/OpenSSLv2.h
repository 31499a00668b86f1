#pragma once
// The crypto operations the rest of the system needs from OpenSSL: the wrapper's
// exceptions, SHA digests, the AES-256-CBC channel cipher of the printer's secure
// store and random keys and IVs. Failures of the library are thrown as
// OpenSSLException; they are not FmException and carry no code.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

class OpenSSLException : public std::runtime_error {
public:
    explicit OpenSSLException(const char* message);
    explicit OpenSSLException(const std::string& message);
    ~OpenSSLException() override;
};

namespace OpenSSL {

// A PKCS#12 store that the given password does not open. emptyPassword tells
// "no password given" (ask for one) from "the password is wrong".
class X509PasswordException : public OpenSSLException {
public:
    X509PasswordException(const char* message, bool emptyPassword);
    ~X509PasswordException() override;
    bool isEmptyPassword() const noexcept { return emptyPassword_; }

private:
    bool emptyPassword_;
};

}  // namespace OpenSSL

// Loads OpenSSL's "default" and "legacy" providers once per process, so that
// PKCS#12 stores protected with old ciphers (RC2-40, 3DES) open. Safe to call from
// any thread, any number of times; every operation here calls it itself.
void loadOpenSslProviders();

using Sha256Digest = std::array<uint8_t, 32>;
using Sha1Digest = std::array<uint8_t, 20>;

Sha256Digest sha256Digest(std::string_view bytes);
Sha1Digest sha1Digest(std::string_view bytes);

// Base64 (standard alphabet, "=" fill) of the SHA-256 digest of the bytes exactly
// as given: always 44 characters. User password digests are stored in this form.
std::string sha256Base64(std::string_view bytes);

using AesKey = std::array<uint8_t, 32>;
using AesIv = std::array<uint8_t, 16>;

// AES-256-CBC with one context per direction. The contexts are keyed once; every
// encrypt/decrypt call continues its direction's CBC chain, so a session's frames
// may be processed one by one and still match the whole stream.
class AesCipher {
public:
    // Two fresh, unkeyed contexts: a place holder that is keyed later by init or
    // by moving a keyed cipher into it. Encrypting with it fails.
    AesCipher();
    // Throws OpenSSLException "error creating aes".
    AesCipher(const AesKey& key, const AesIv& iv);
    ~AesCipher();

    AesCipher(AesCipher&& other) noexcept;
    AesCipher& operator=(AesCipher&& other) noexcept;
    AesCipher(const AesCipher&) = delete;
    AesCipher& operator=(const AesCipher&) = delete;

    // (Re)keys both contexts; both CBC chains start afresh from the IV.
    // Throws OpenSSLException "error creating aes".
    void init(const AesKey& key, const AesIv& iv);

    // padding 0: none (input must be a whole number of blocks), else PKCS#7.
    // Throws OpenSSLException "EVP_EncryptUpdate failed" / "EVP_EncryptFinal_ex failed".
    std::vector<uint8_t> encrypt(const std::vector<uint8_t>& plain, int padding);
    // Throws OpenSSLException "EVP_DecryptUpdate failed" / "EVP_DecryptFinal_ex failed".
    std::vector<uint8_t> decrypt(const std::vector<uint8_t>& cipher, int padding);

private:
    EVP_CIPHER_CTX* encryptContext_ = nullptr;
    EVP_CIPHER_CTX* decryptContext_ = nullptr;
};

// Fresh key and IV from the operating system's cryptographic random source
// (RAND_bytes). Throws OpenSSLException when the source fails, rather than hand
// out a predictable key.
AesKey randomKey256();
AesIv randomIv128();
