#pragma once
// X.509 certificates and the taxpayer's PKCS#12 identity: reading certificate
// names, opening a store with its password rules, validity and expiry, and RSA
// signatures of SHA-256 digests. Failures are OpenSSLException (see OpenSSLv2.h).
#include "foundation/OpenSSLv2.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// The readable parts of one X.509 name, as window texts.
struct CertificateName {
    bool valid = false;    // a certificate was given
    bool hasName = false;  // it carried the requested name
    std::u16string commonName;
    std::u16string commonNameLabel = u"CN";
    std::u16string organization;
    std::u16string organizationLabel = u"O";
    std::u16string organizationalUnit;
    std::u16string organizationalUnitLabel = u"OU";
    std::u16string country;
    std::u16string countryLabel = u"C";
    std::u16string locality;
    std::u16string localityLabel = u"L";
    std::u16string stateOrProvince;
    std::u16string stateOrProvinceLabel = u"ST";
};

// Base64 text (one line, no line breaks) decoded through OpenSSL's Base64 filter;
// empty when the text does not decode.
std::vector<uint8_t> base64ToBytes(std::string_view text);

// Subject of a certificate given as Base64 of its DER bytes; valid is false when
// the text does not hold a certificate.
CertificateName parseCertificate(std::string_view base64Der);

// Subject (subject true) or issuer name of the certificate; cert may be null.
// Values are cut at 255 bytes and read with the ANSI page.
CertificateName readCertificateName(const X509* cert, bool subject);

// An opened PKCS#12 store: its certificate and private key (any CA chain in the
// store is dropped). Neither copied nor moved; hold it through std::unique_ptr.
class Pkcs12Identity {
public:
    // Throws OpenSSLException "P12 could not be loaded" (no store, no certificate,
    // no private key) or "Data nie sú typu pkcs" (not a PKCS#12 structure), and
    // OpenSSL::X509PasswordException "Zadajte heslo k EET certifikatu" (a password
    // is needed and none was given) or "Heslo k EET certifikatu je nespravne".
    // A store without a password opens with any password. A store whose MAC or any
    // encrypted part asks for more than 1,000,000 key-derivation rounds is refused
    // ("P12 could not be loaded") before anything is decrypted.
    Pkcs12Identity(const uint8_t* data, int32_t length, const std::string& password);
    ~Pkcs12Identity();
    Pkcs12Identity(const Pkcs12Identity&) = delete;
    Pkcs12Identity& operator=(const Pkcs12Identity&) = delete;

    X509* certificate() const noexcept { return certificate_; }
    EVP_PKEY* privateKey() const noexcept { return privateKey_; }

private:
    X509* certificate_ = nullptr;
    EVP_PKEY* privateKey_ = nullptr;
};

// The certificate's DER bytes as one line of Base64, without PEM armour lines
// (the form the SOAP security token carries); empty when it cannot be written.
std::string certificateToPem(const Pkcs12Identity& identity);
std::string certificateToPem(const X509* cert);

// Name entries by short name ("CN", "O", "OU", ...; "UNDEF" for unknown types),
// values as UTF-8. A later entry of the same type replaces an earlier one.
using CertificateEntries = std::map<std::string, std::string>;
CertificateEntries certificateSubject(const Pkcs12Identity& identity);
CertificateEntries certificateIssuer(const Pkcs12Identity& identity);
CertificateEntries certificateSubject(const X509* cert);
CertificateEntries certificateIssuer(const X509* cert);

// Validity bounds in seconds since the epoch; the certificate's times are UTC.
// -1 when the time cannot be read.
time_t certificateNotBefore(const Pkcs12Identity& identity);
time_t certificateNotAfter(const Pkcs12Identity& identity);
time_t certificateNotBefore(const X509* cert);
time_t certificateNotAfter(const X509* cert);

// Days (fractional) from now to the end of validity; 0.0 when a time is unknown.
// Without `now`, now is the program clock's (ClockLocator).
double certificateDaysLeft(const Pkcs12Identity& identity);
double certificateDaysLeft(const Pkcs12Identity& identity, time_t now);
bool certificateIsValid(const Pkcs12Identity& identity);
bool certificateIsValid(const Pkcs12Identity& identity, time_t now);

// 0 valid (31 days or more left), 1 expires within 31 days, 2 expired.
enum CertificateExpiry { CertificateValid = 0, CertificateExpiresSoon = 1, CertificateExpired = 2 };
int certificateExpiryState(const Pkcs12Identity& identity);
int certificateExpiryState(const Pkcs12Identity& identity, time_t now);
int expiryStateOfDaysLeft(double daysLeft);

// The identity's private key and its certificate's public key, each with its own
// reference, so the pair outlives the identity.
class RsaKeyPair {
public:
    // Throws OpenSSLException when the identity's key is not an RSA key.
    explicit RsaKeyPair(const Pkcs12Identity& identity);
    ~RsaKeyPair();
    RsaKeyPair(const RsaKeyPair&) = delete;
    RsaKeyPair& operator=(const RsaKeyPair&) = delete;

    // RSA PKCS#1 v1.5 signature of a SHA-256 digest (32 bytes) with the private
    // key; as long as the modulus (256 bytes for RSA-2048). Throws OpenSSLException
    // "Rsa signature has failed: " + the library's error code; stays usable.
    std::vector<uint8_t> sign(const uint8_t* digest, int16_t length) const;

    EVP_PKEY* privateKey() const noexcept { return privateKey_; }
    EVP_PKEY* publicKey() const noexcept { return publicKey_; }

private:
    EVP_PKEY* privateKey_ = nullptr;
    EVP_PKEY* publicKey_ = nullptr;
};
