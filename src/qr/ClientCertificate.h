#pragma once
// The client certificate with which the payment service (REST over HTTPS, MQTT over
// TLS) knows the cash register. It arrives as CERT/clientAuthData.xml: an XML
// document whose root has a child "Data" holding, in Base64, a password-protected
// PKCS#12 store with the private key and the certificate. An import opens the store
// and keeps, until the next successful import:
//   - the key and the certificate as PEM texts and the store's bytes, which are also
//     written to CERT/client.key, client.pem and client.p12 for the TLS libraries;
//   - the VAT id and the cash-register code cut out of the certificate subject's
//     common name, from which the MQTT topic of a payment is built.
//
// The one certificate state is loaded(): true exactly when the results above come
// from a successful import. An import either replaces all of them (and the files)
// together or changes nothing, so a failed import (wrong password, broken file,
// files that cannot be written) leaves an earlier certificate in use, whole, and
// never a mix of two certificates.
//
// The private key is a secret: the three files are written with mode 0600 into the
// CERT folder, which is made (or narrowed to) mode 0700; neither the key nor the
// password is ever logged or shown. Imports and accessors may run on any thread.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qr {

// Caption of the import's messages to the operator.
inline constexpr const char* kCertificateCaptionUtf8 = "Načítanie certifikátu pkcs12";
// Code of the FmException that carries a failed reading of clientAuthData.xml.
inline constexpr int16_t kClientAuthDataError = -1511;

// The Base64 text of the "Data" element of an authentication-data document. Throws
// FmException kClientAuthDataError with the message the operator sees (CP1250): the
// XML library's description when the file is missing, unreadable or not well-formed,
// "Poškodený XML súbor s certifikátom" without a root element, and
// "XML dáta neobsahuje uzol 'Data'" without a "Data" child of the root that holds
// text only.
std::string readClientAuthData(const std::string& path);
std::string readClientAuthDataText(std::string_view xml);

// The VAT id and the cash-register code of a subject's common name (CP1250 bytes).
// The VAT id runs from the first "VAT" to just before the first "POKL" after it, with
// the trailing bytes of code 32 or less removed and then its first blank made "-";
// the code runs from the first "POKL" to the end, its first blank made "-" and then
// its trailing bytes of code 32 or less removed. Either is empty when its marker is
// missing (the VAT id also when "POKL" is missing or comes first).
// "VAT SK202 POKL 955" -> "VAT-SK202", "POKL-955".
struct CertificateIds {
    std::string vatId;
    std::string cashRegisterCode;
};
CertificateIds cutCertificateIds(std::string_view commonName);

// Everything one successful import gives, read together.
struct ClientCertificateData {
    bool loaded = false;
    std::string keyPem;   // unencrypted PKCS#8 PEM; a secret
    std::string certPem;
    std::string p12Data;  // the store's DER bytes
    CertificateIds ids;
};

// What replacing the authentication-data file did.
struct AuthDataReplacement {
    enum class Outcome { Replaced, NotOpened, NotWritten };
    Outcome outcome = Outcome::Replaced;
    // NotOpened: the document's fault (CP1250; empty for a store the password does
    // not open); NotWritten: the path and the file system's error text.
    std::string reason;
};

class ClientCertificate {
public:
    // certFolder: the folder CERT of the program folder.
    explicit ClientCertificate(std::string certFolder);
    ClientCertificate(const ClientCertificate&) = delete;
    ClientCertificate& operator=(const ClientCertificate&) = delete;

    // Imports clientAuthData.xml of the CERT folder with the password and, when
    // writeFiles, writes the key, certificate and store files. A missing or broken
    // document, and files that cannot be written, are told to the operator through
    // messageBox (QrHelpers.h); a store that does not open (wrong password, not
    // PKCS#12, no key or no certificate in it) only gives false. True when the import
    // succeeded; otherwise nothing changed.
    bool load(const std::string& password, bool writeFiles);
    // The same from any authentication-data file, without writing files.
    bool importClientCertificate(const std::string& path, const std::string& password);

    // Makes the chosen authentication-data file the working CERT/clientAuthData.xml,
    // but only when its store opens with the password: a wrong file never replaces
    // the working identity. The new file is staged beside the old and renamed over
    // it; the old one stays as clientAuthData.xml.bak. The loaded certificate is not
    // touched either way (load() imports the new file). Tells nobody; the caller
    // reports the outcome.
    AuthDataReplacement replaceClientAuthData(const std::string& chosenPath, const std::string& password);

    // All results of the current certificate at once; the single accessors below may
    // each see a different certificate when an import runs between two calls.
    ClientCertificateData current() const;
    bool loaded() const;
    std::string clientKeyPem() const;   // unencrypted PKCS#8 PEM; a secret
    std::string clientCertPem() const;
    std::string clientP12Data() const;  // the store's DER bytes
    std::string qrVatId() const;
    std::string qrCashRegisterCode() const;

    const std::string& certFolder() const noexcept { return folder_; }
    std::string clientAuthDataPath() const;
    std::string clientP12Path() const;
    std::string clientPemPath() const;
    std::string clientKeyPath() const;
    // The CA bundle of the production or of the test environment.
    std::string caBundlePath(bool production) const;

private:
    using Results = ClientCertificateData;
    bool import(const std::string& path, const std::string& password, bool writeFiles);
    bool importLocked(const std::string& path, const std::string& password, bool writeFiles,
                      std::optional<std::string>& message);
    bool writeFiles(const Results& r) const;

    std::string folder_;
    mutable std::mutex mutex_;
    Results results_;
};

}  // namespace qr
