#pragma once
// Certificates, keys and PKCS#12 stores made at test time with OpenSSL, so no key
// material lives in the repository. Any module's tests may use them.
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace testsupport {

using KeyPtr = std::shared_ptr<EVP_PKEY>;
using CertPtr = std::shared_ptr<X509>;

// A fresh RSA key of the given size.
KeyPtr newRsaKey(int bits = 2048);
// One RSA-2048 key per process and role, made on first use (key generation is
// slow under the sanitizers). Roles: 0 CA, 1 server/leaf, 2 a second leaf.
KeyPtr sharedRsaKey(int role);

struct CertRequest {
    // Name entries in order, as (short name, UTF-8 value): {"CN", "e-Kasa"}, ...
    std::vector<std::pair<std::string, std::string>> subject;
    time_t notBefore = 0;  // 0: one day ago
    time_t notAfter = 0;   // 0: one year from now
    // When set, the raw ASN.1 time text instead: 13 characters ("YYMMDDhhmmssZ")
    // give a UTCTime, 15 characters ("YYYYMMDDhhmmssZ") a GeneralizedTime.
    std::string notBeforeText;
    std::string notAfterText;
    bool ca = false;
    // subjectAltName entries such as "IP:127.0.0.1", "DNS:localhost".
    std::vector<std::string> altNames;
    long serial = 1;
};

// Signs with issuerKey; a null issuer makes a self-signed certificate (signed
// with key). Throws std::runtime_error on failure.
CertPtr makeCertificate(const CertRequest& fields, EVP_PKEY* key, X509* issuer = nullptr,
                        EVP_PKEY* issuerKey = nullptr);

std::string certificatePem(X509* cert);
std::string certificateDer(X509* cert);
std::string keyPem(EVP_PKEY* key);
std::string base64Of(const std::string& bytes);

// A test CA and a server certificate for 127.0.0.1 / localhost issued by it.
struct ServerPki {
    KeyPtr caKey;
    CertPtr ca;
    KeyPtr serverKey;
    CertPtr server;
};
ServerPki makeServerPki(const std::vector<std::string>& altNames = {"IP:127.0.0.1", "DNS:localhost"});

enum class P12Cipher {
    Modern,  // PBES2 with AES-256-CBC
    Legacy,  // RC2-40 for the certificate, 3DES for the key (needs the legacy provider)
};

// DER bytes of a PKCS#12 store. password null: MAC and encryption with the
// "absent" password; "" with the empty one. cert or key may be null.
std::string makePkcs12(X509* cert, EVP_PKEY* key, const char* password, P12Cipher cipher,
                       int macIterations = 2048);

}  // namespace testsupport
