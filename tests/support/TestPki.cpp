/*
 * Builds keys, certificates and PKCS#12 stores in memory with OpenSSL and turns them into PEM, DER
 * or base64 text. makeCertificate is the centre: it fills an X509 from a CertRequest, adds the
 * extensions and signs last, and makeServerPki calls it twice, first for the CA and then for the
 * server certificate the CA signs. Keys from sharedRsaKey are kept for the life of the process, so
 * certificates made for the same role share a key. Failed OpenSSL calls that are checked end in
 * fail, which throws.
 */
#include "support/TestPki.h"

#include "foundation/OpenSSLv2.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <mutex>
#include <stdexcept>

namespace testsupport {

namespace {

// Reports the oldest error in OpenSSL's queue and empties the rest, so that a later failure in the
// same thread does not show a stale reason.
[[noreturn]] void fail(const std::string& what) {
    unsigned long e = ERR_get_error();
    char buf[256] = {0};
    if (e) ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    throw std::runtime_error("test PKI: " + what + " " + buf);
}

// Takes ownership of the BIO. The text is copied before the free because data points into the
// BIO's own buffer.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(bio);
    return s;
}

// The value is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". A null issuer makes
// the certificate its own issuer in the context.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) fail("extension " + value);
    // X509_add_ext stores a copy, added at the end for -1, so the extension made here is still
    // ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A non-empty text wins over t. Its length picks the ASN.1 type: 13 characters go in as a UTCTime,
// any other length is tried as a GeneralizedTime.
void setTime(ASN1_TIME* field, time_t t, const std::string& text) {
    if (!text.empty()) {
        int ok = text.size() == 13 ? ASN1_UTCTIME_set_string(field, text.c_str())
                                   : ASN1_GENERALIZEDTIME_set_string(field, text.c_str());
        if (ok != 1) fail("time " + text);
        return;
    }
    if (!ASN1_TIME_set(field, t)) fail("time");
}

}  // namespace

KeyPtr newRsaKey(int bits) {
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (!key) fail("RSA key");
    return KeyPtr(key, EVP_PKEY_free);
}

KeyPtr sharedRsaKey(int role) {
    static std::mutex m;
    static std::array<KeyPtr, 3> keys;
    // Held while the key is generated, so two threads asking for the same role get one key. A role
    // outside 0 to 2 makes at() throw, and a failed generation leaves the slot empty for the next
    // call to try again.
    std::lock_guard<std::mutex> lock(m);
    KeyPtr& k = keys.at(static_cast<size_t>(role));
    if (!k) k = newRsaKey(2048);
    return k;
}

CertPtr makeCertificate(const CertRequest& fields, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    CertPtr cert(X509_new(), X509_free);
    if (!cert) fail("X509_new");
    X509* x = cert.get();
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), fields.serial);
    time_t now = std::time(nullptr);
    setTime(X509_getm_notBefore(x), fields.notBefore ? fields.notBefore : now - 86400, fields.notBeforeText);
    setTime(X509_getm_notAfter(x), fields.notAfter ? fields.notAfter : now + 365L * 86400, fields.notAfterText);
    X509_NAME* name = X509_get_subject_name(x);
    for (const auto& [field, value] : fields.subject) {
        // Values beyond the usual length limits go in unchecked, as a UTF8String.
        int type = value.size() > 64 ? V_ASN1_UTF8STRING : MBSTRING_UTF8;
        if (!X509_NAME_add_entry_by_txt(name, field.c_str(), type,
                                        reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0))
            fail("name entry " + field);
    }
    // Must follow the loop above: a self-signed certificate copies its own finished subject as the
    // issuer name.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    if (!X509_set_pubkey(x, key)) fail("public key");
    if (fields.ca) {
        addExtension(x, issuer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(x, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(x, issuer, NID_basic_constraints, "CA:FALSE");
    }
    // "hash" is computed from the certificate's public key, so the key has to be set before this.
    addExtension(x, issuer, NID_subject_key_identifier, "hash");
    if (!fields.altNames.empty()) {
        std::string alt;
        for (const auto& a : fields.altNames) alt += (alt.empty() ? "" : ",") + a;
        addExtension(x, issuer, NID_subject_alt_name, alt);
    }
    // The signature covers all the fields and extensions, so nothing may be changed after it.
    if (!X509_sign(x, issuer ? issuerKey : key, EVP_sha256())) fail("sign");
    return cert;
}

std::string certificatePem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio || !PEM_write_bio_X509(bio, cert)) fail("PEM");
    return bioText(bio);
}

std::string certificateDer(X509* cert) {
    // Given a null pointer, i2d_X509 allocates the buffer itself, and it must be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    if (n <= 0) fail("DER");
    std::string s(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return s;
}

std::string keyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio || !PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr)) fail("key PEM");
    return bioText(bio);
}

std::string base64Of(const std::string& bytes) {
    // Four characters for each three bytes begun, plus one for the NUL that EVP_EncodeBlock
    // writes. Four bytes need 4 * 2 + 1 = 9; the call returns 8 and the resize drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

ServerPki makeServerPki(const std::vector<std::string>& altNames) {
    ServerPki pki;
    pki.caKey = sharedRsaKey(0);
    CertRequest caRequest;
    caRequest.subject = {{"C", "SK"}, {"O", "Orvik Test"}, {"CN", "Orvik Test CA"}};
    caRequest.ca = true;
    pki.ca = makeCertificate(caRequest, pki.caKey.get());
    pki.serverKey = sharedRsaKey(1);
    CertRequest serverRequest;
    serverRequest.subject = {{"C", "SK"}, {"CN", "localhost"}};
    serverRequest.altNames = altNames;
    // Differs from the CA's default serial of 1, as both certificates carry the CA's name as
    // issuer.
    serverRequest.serial = 2;
    pki.server = makeCertificate(serverRequest, pki.serverKey.get(), pki.ca.get(), pki.caKey.get());
    return pki;
}

std::string makePkcs12(X509* cert, EVP_PKEY* key, const char* password, P12Cipher cipher,
                       int macIterations) {
    // Has to come before PKCS12_create, as the RC2-40 of the Legacy choice is found only with the
    // legacy provider loaded.
    loadOpenSslProviders();
    // A plain cipher NID makes OpenSSL use PBES2 with that cipher, while the NID_pbe ones name a
    // whole older password scheme.
    int nidKey = cipher == P12Cipher::Modern ? NID_aes_256_cbc : NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
    int nidCert = cipher == P12Cipher::Modern ? NID_aes_256_cbc : NID_pbe_WithSHA1And40BitRC2_CBC;
    PKCS12* p12 = PKCS12_create(password, "test", key, cert, nullptr, nidKey, nidCert, 2048,
                                macIterations, 0);
    if (!p12) fail("PKCS12_create");
    unsigned char* der = nullptr;
    int n = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    if (n <= 0) fail("i2d_PKCS12");
    std::string s(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return s;
}

}  // namespace testsupport
