#pragma once
// Identity fixtures made at test time: a client certificate whose OU is the
// 17-digit cash-register code, PKCS#12 stores (modern and legacy cipher), the
// authentication and identity XML documents, and the service's certificates.
#include "support/TestPki.h"

#include <string>

namespace ekasatest {

inline constexpr const char* kCashRegisterCode = "88812345678900001";
inline constexpr const char* kDic = "2020123456";
inline constexpr const char* kIco = "12345678";
inline constexpr const char* kIcDph = "SK2020123456";
inline constexpr const char* kP12Password = "tajne heslo";

struct IdentityOptions {
    std::string cashRegisterCode = kCashRegisterCode;
    std::string icDph = kIcDph;
    std::string unitStreet = "Obchodná";  // empty: no unit address
    std::string cashRegisterType = "STANDARD";
};

struct Fixtures {
    testsupport::ServerPki server;  // CA and the TLS certificate of 127.0.0.1
    std::string caPem;
    testsupport::CertPtr clientCert;  // OU = kCashRegisterCode
    std::string p12Modern;
    std::string p12Legacy;
    std::string serviceCertificate;  // Base64 DER, the service's subject
    std::string otherCertificate;    // Base64 DER, CN e-Kasa, C SK, another O
};

// Made once per process.
const Fixtures& fixtures();

std::string authenticationXml(const std::string& p12, const std::string& alias = kCashRegisterCode);
std::string identityXml(const IdentityOptions& options = {});

}  // namespace ekasatest
