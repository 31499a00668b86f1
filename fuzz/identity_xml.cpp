// Arbitrary bytes as the identity file or the authentication file (the other one
// well-formed): parsed, checked against each other, and the identity's header text
// and request attributes made. Only the system's own error (or the PKCS#12 reader's,
// for the store inside the authentication data) may come out.
#include "ekasa/Identity.h"
#include "foundation/Certificates.h"
#include "foundation/FmException.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const char* const kIdentity =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><IdentityData xmlns=\"http://financnasprava.sk/ekasa/identity\">"
    "<Dic>2020123456</Dic><Ico>12345678</Ico><IcDph>SK2020123456</IcDph>"
    "<CorporateBodyFullName>Potraviny s.r.o.</CorporateBodyFullName><OrganizationUnit>"
    "<OrganizationUnitName>Predajna</OrganizationUnitName><CashRegisterCode>88812345678900001</CashRegisterCode>"
    "<CashRegisterType>STANDARD</CashRegisterType></OrganizationUnit><PhysicalAddress><Country>Slovensko</Country>"
    "<Municipality>Bratislava</Municipality><StreetName>Hlavna</StreetName><BuildingNumber>12</BuildingNumber>"
    "<PostalCode>81101</PostalCode></PhysicalAddress></IdentityData>";

const char* const kAuthentication =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ns2:AuthData xmlns:ns2=\"http://financnasprava.sk/ekasa/auth\">"
    "<ns2:Data>AAAA</ns2:Data><ns2:CertificateAlias>88812345678900001</ns2:CertificateAlias>"
    "<ns2:KeyStoreType>PKCS12</ns2:KeyStoreType></ns2:AuthData>";

void readIdentity(const EKasa::Identity& id) {
    (void)id.isComplete();
    (void)id.headerText();
    try {
        (void)id.requestAttributes();
    } catch (const FmException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool authentication = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);  // ends in NUL
    try {
        if (auto id = EKasa::parseIdentity(text)) readIdentity(*id);
    } catch (const FmException&) {
    }
    try {
        EKasa::Auth auth(authentication ? text.c_str() : kAuthentication, authentication ? kIdentity : text.c_str(),
                         "heslo");
        if (auto id = auth.identity()) readIdentity(*id);
        std::string message;
        (void)auth.load(message);
        (void)auth.certificateData();
        EKasa::AuthData stored = auth.readAuthData();
        (void)stored.cashRegisterCode();
        (void)EKasa::openPkcs12(stored);
    } catch (const FmException&) {
    } catch (const OpenSSLException&) {
    }
    return 0;
}
