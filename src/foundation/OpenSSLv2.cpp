/*
 * Turns calls into libcrypto into plain values or an OpenSSLException. Digests, random bytes and
 * new ciphers go through loadOpenSslProviders first, so callers need no set-up step. AesCipher
 * owns two raw contexts that init keys and runCipher then drives without resetting them. Within
 * one direction the order of calls is therefore part of the result: data must be decrypted in the
 * sequence in which it was encrypted.
 */
#include "foundation/OpenSSLv2.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <climits>
#include <mutex>

OpenSSLException::OpenSSLException(const char* message) : std::runtime_error(message) {}
OpenSSLException::OpenSSLException(const std::string& message) : std::runtime_error(message) {}
// Defining the virtual destructor here rather than in the header ties the class's vtable and type
// information to this translation unit.
OpenSSLException::~OpenSSLException() = default;

namespace OpenSSL {

X509PasswordException::X509PasswordException(const char* message, bool emptyPassword)
    : OpenSSLException(message), emptyPassword_(emptyPassword) {}
X509PasswordException::~X509PasswordException() = default;

}  // namespace OpenSSL

namespace {
// Kept for the whole run (and visible to leak checkers as live).
OSSL_PROVIDER* defaultProvider = nullptr;
OSSL_PROVIDER* legacyProvider = nullptr;
}  // namespace

void loadOpenSslProviders() {
    // Threads that arrive during the first load wait for it to finish, so none goes on with only
    // one provider in place.
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading "legacy" explicitly switches off the automatic fallback to
        // "default", so both are loaded. A missing legacy module only means that
        // old stores will not open.
        defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    });
}

namespace {

// N must be the digest size of `md` (32 for SHA-256, 20 for SHA-1), because EVP_Digest writes that
// many bytes into `out` before `len` can be compared.
template <size_t N>
std::array<uint8_t, N> digestOf(const EVP_MD* md, std::string_view bytes) {
    std::array<uint8_t, N> out{};
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr) != 1 || len != N)
        throw OpenSSLException("EVP_Digest failed");
    return out;
}

}  // namespace

Sha256Digest sha256Digest(std::string_view bytes) {
    loadOpenSslProviders();
    return digestOf<32>(EVP_sha256(), bytes);
}

Sha1Digest sha1Digest(std::string_view bytes) {
    loadOpenSslProviders();
    return digestOf<20>(EVP_sha1(), bytes);
}

std::string sha256Base64(std::string_view bytes) {
    Sha256Digest d = sha256Digest(bytes);
    // 32 bytes make 11 groups of three, the last one filled up, so 11 * 4 = 44 characters; the
    // 45th byte takes the NUL that EVP_EncodeBlock appends and leaves out of `n`.
    unsigned char text[45];
    int n = EVP_EncodeBlock(text, d.data(), static_cast<int>(d.size()));
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
}

AesCipher::AesCipher() {
    loadOpenSslProviders();
    // An allocation that fails leaves a null pointer here; init and runCipher test for it and
    // throw.
    encryptContext_ = EVP_CIPHER_CTX_new();
    decryptContext_ = EVP_CIPHER_CTX_new();
}

// Once the delegated constructor has returned, the object counts as built, so the destructor still
// frees both contexts when init throws.
AesCipher::AesCipher(const AesKey& key, const AesIv& iv) : AesCipher() { init(key, iv); }

AesCipher::~AesCipher() {
    // Freeing null does nothing, which lets a moved-from cipher be destroyed.
    EVP_CIPHER_CTX_free(encryptContext_);
    EVP_CIPHER_CTX_free(decryptContext_);
}

AesCipher::AesCipher(AesCipher&& other) noexcept
    : encryptContext_(other.encryptContext_), decryptContext_(other.decryptContext_) {
    // Leaves one owner for each context. The moved-from cipher has none, and init does not
    // allocate new ones, so it works again only after another cipher is moved into it.
    other.encryptContext_ = nullptr;
    other.decryptContext_ = nullptr;
}

AesCipher& AesCipher::operator=(AesCipher&& other) noexcept {
    if (this != &other) {
        EVP_CIPHER_CTX_free(encryptContext_);
        EVP_CIPHER_CTX_free(decryptContext_);
        encryptContext_ = other.encryptContext_;
        decryptContext_ = other.decryptContext_;
        other.encryptContext_ = nullptr;
        other.decryptContext_ = nullptr;
    }
    return *this;
}

void AesCipher::init(const AesKey& key, const AesIv& iv) {
    const EVP_CIPHER* cipher = EVP_aes_256_cbc();
    if (!encryptContext_ ||
        EVP_EncryptInit_ex(encryptContext_, cipher, nullptr, key.data(), iv.data()) != 1)
        throw OpenSSLException("error creating aes");
    if (!decryptContext_ ||
        EVP_DecryptInit_ex(decryptContext_, cipher, nullptr, key.data(), iv.data()) != 1)
        throw OpenSSLException("error creating aes");
}

namespace {

// One update and one final step on a context that was keyed once; the context is
// not re-initialised, so the CBC chain runs on across calls.
std::vector<uint8_t> runCipher(EVP_CIPHER_CTX* ctx, bool encrypt, const std::vector<uint8_t>& in,
                               int padding) {
    const char* updateFailed = encrypt ? "EVP_EncryptUpdate failed" : "EVP_DecryptUpdate failed";
    const char* finalFailed = encrypt ? "EVP_EncryptFinal_ex failed" : "EVP_DecryptFinal_ex failed";
    // EVP lengths are int; the margin of 32 keeps the output size, up to one block more than the
    // input, within that range too.
    if (!ctx || in.size() > static_cast<size_t>(INT_MAX - 32)) throw OpenSSLException(updateFailed);
    EVP_CIPHER_CTX_set_padding(ctx, padding);
    // One spare block: PKCS#7 always adds 1 to 16 bytes, so 20 bytes of input become 32 and 32
    // become 48.
    std::vector<uint8_t> out(in.size() + 16, 0);
    int written = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(in.size()))
                     : EVP_DecryptUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(in.size()));
    if (ok != 1) throw OpenSSLException(updateFailed);
    int finalBytes = 0;
    // The final step emits the padded last block or strips the padding. With padding 0 it writes
    // nothing and fails if a partial block is left, as with 20 bytes of input.
    ok = encrypt ? EVP_EncryptFinal_ex(ctx, out.data() + written, &finalBytes)
                 : EVP_DecryptFinal_ex(ctx, out.data() + written, &finalBytes);
    if (ok != 1) throw OpenSSLException(finalFailed);
    out.resize(static_cast<size_t>(written) + static_cast<size_t>(finalBytes));
    return out;
}

}  // namespace

std::vector<uint8_t> AesCipher::encrypt(const std::vector<uint8_t>& plain, int padding) {
    return runCipher(encryptContext_, true, plain, padding);
}

// Uses a context of its own, so calls to encrypt in between do not disturb this chain.
std::vector<uint8_t> AesCipher::decrypt(const std::vector<uint8_t>& cipher, int padding) {
    return runCipher(decryptContext_, false, cipher, padding);
}

namespace {

template <size_t N>
std::array<uint8_t, N> randomBytes() {
    loadOpenSslProviders();
    std::array<uint8_t, N> out{};
    // RAND_bytes reports failure as 0 or -1, hence the comparison with 1 rather than a test for
    // zero.
    if (RAND_bytes(out.data(), static_cast<int>(N)) != 1)
        throw OpenSSLException("RAND_bytes failed");
    return out;
}

}  // namespace

AesKey randomKey256() { return randomBytes<32>(); }
AesIv randomIv128() { return randomBytes<16>(); }
