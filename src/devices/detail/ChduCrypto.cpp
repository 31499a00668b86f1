/*
 * Encrypts with a raw RSA public key, hashes to hex and checks signatures against a certificate,
 * all through OpenSSL. Failures travel as return values: a code from the encryption, false from
 * the check. A certificate text goes through readCertificate, which tries the accepted forms in
 * turn and hands back an object the caller must free.
 */
#include "devices/detail/ChduCrypto.h"

#include "foundation/OpenSSLv2.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

namespace CHDU::detail {

namespace {
constexpr int16_t kCryptoErrorCode = -1263;
}

CryptoError::CryptoError(const std::string& text) : FmException(kCryptoErrorCode, text) {}

// result names the step still to be passed: 140 until the key exists, 144 until the encryption is
// done, then 0. Success and failure both run through the frees at the end, which accept null. out
// may already be overwritten after a 144, so its content counts only when 0 comes back.
int rsaEncryptPkcs1(const ByteVector& exponent, const ByteVector& modulus, const ByteVector& plain, ByteVector& out) {
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* fromCtx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    int result = 140;
    if (n && e && bld && fromCtx && !BN_is_zero(n) && !BN_is_zero(e) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) == 1 &&
        (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr && EVP_PKEY_fromdata_init(fromCtx) == 1 &&
        EVP_PKEY_fromdata(fromCtx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1 && key) {
        result = 144;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        std::size_t len = 0;
        // The first encrypt call, without a buffer, only asks for the output size; the second
        // writes and sets len to the real one. The padding takes at least 11 bytes, so a 256-byte
        // modulus leaves room for 245 bytes of plain.
        if (ctx && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_encrypt(ctx, nullptr, &len, plain.data(), plain.size()) == 1) {
            out.assign(len, 0);
            if (EVP_PKEY_encrypt(ctx, out.data(), &len, plain.data(), plain.size()) == 1) {
                out.resize(len);
                result = 0;
            }
        }
        EVP_PKEY_CTX_free(ctx);
    }
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(fromCtx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    return result;
}

std::string sha256Hex(const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    auto d = sha256Digest(bytes);
    std::string out;
    for (uint8_t b : d) {
        // High half first: 0xA7 gives "a7".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

namespace {

std::string base64Decode(const std::string& text) {
    std::string clean;
    for (char c : text)
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') clean += c;
    if (clean.empty() || clean.size() % 4 != 0) return {};
    std::string out(clean.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return {};
    // EVP_DecodeBlock counts padding as decoded zero bytes: "TQ==" gives n = 3 and pad = 2, which
    // leaves one byte.
    std::size_t pad = 0;
    if (clean.back() == '=') ++pad;
    if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

X509* certFromDer(const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    return x;
}

X509* readCertificate(const std::string& text) {
    if (text.empty()) return nullptr;
    if (text.find("-----BEGIN") != std::string::npos) {
        BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        X509* x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        if (x) return x;
    }
    // Text with a PEM header that did not parse still falls through to DER and Base64. An empty
    // string from base64Decode means failure.
    if (X509* x = certFromDer(text)) return x;
    std::string der = base64Decode(text);
    if (der.empty()) return nullptr;
    return certFromDer(der);
}

}  // namespace

bool verifyWithCertificate(const std::string& certificate, const std::string& text, const std::string& signature) {
    X509* cert = readCertificate(certificate);
    if (!cert) return false;
    // key is borrowed from cert and goes with it, so only cert is freed, after the last use of
    // key.
    EVP_PKEY* key = X509_get0_pubkey(cert);
    bool ok = false;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // OpenSSL reports failure here as 0 or a negative value, so each result is compared with 1
    // instead of being tested for non-zero.
    if (key && md && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerifyUpdate(md, text.data(), text.size()) == 1)
        ok = EVP_DigestVerifyFinal(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size()) == 1;
    EVP_MD_CTX_free(md);
    X509_free(cert);
    return ok;
}

}  // namespace CHDU::detail
