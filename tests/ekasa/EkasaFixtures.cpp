/*
 * Supplies the ekasa tests with certificates, key stores and the XML files for authentication and
 * identity. fixtures() creates one test authority and signs the client and service certificates
 * with it. The two XML functions build their text on each call, from a key store and alias or from
 * the given options.
 */
#include "EkasaFixtures.h"

#include <openssl/x509.h>

namespace ekasatest {

using namespace testsupport;

const Fixtures& fixtures() {
    // A static local is filled on the first call and then shared, so the keys and certificates are
    // not made anew for each test, and callers get it as const.
    static const Fixtures f = [] {
        Fixtures x;
        x.server = makeServerPki();
        x.caPem = certificatePem(x.server.ca.get());
        CertRequest client;
        client.subject = {{"CN", "Pokladnica Test"}, {"OU", kCashRegisterCode}, {"O", "Test s.r.o."}, {"C", "SK"}};
        client.serial = 7;
        x.clientCert = makeCertificate(client, sharedRsaKey(1).get(), x.server.ca.get(), x.server.caKey.get());
        // One certificate and key in two encryptions under the same password, so a reader can be
        // tried on both with equal results.
        x.p12Modern = makePkcs12(x.clientCert.get(), sharedRsaKey(1).get(), kP12Password, P12Cipher::Modern);
        x.p12Legacy = makePkcs12(x.clientCert.get(), sharedRsaKey(1).get(), kP12Password, P12Cipher::Legacy);
        CertRequest service;
        service.subject = {{"CN", "e-Kasa"}, {"O", "Financne riaditelstvo SR"}, {"C", "SK"}};
        service.serial = 8;
        x.serviceCertificate =
            base64Of(certificateDer(makeCertificate(service, sharedRsaKey(2).get(), x.server.ca.get(),
                                                    x.server.caKey.get()).get()));
        // The request is reused, so CN, country, key and issuer stay the same; only O and the
        // serial number tell this certificate from the one above.
        service.subject = {{"CN", "e-Kasa"}, {"O", "Iny subjekt a.s."}, {"C", "SK"}};
        service.serial = 9;
        x.otherCertificate =
            base64Of(certificateDer(makeCertificate(service, sharedRsaKey(2).get(), x.server.ca.get(),
                                                    x.server.caKey.get()).get()));
        return x;
    }();
    return f;
}

// Takes the raw bytes of the key store and encodes them here. The alias goes in unescaped, so it
// must not hold "<" or "&".
std::string authenticationXml(const std::string& p12, const std::string& alias) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ns2:AuthData xmlns:ns2=\"http://financnasprava.sk/ekasa/auth\">"
           "<ns2:Data>" + base64Of(p12) + "</ns2:Data><ns2:CertificateAlias>" + alias +
           "</ns2:CertificateAlias><ns2:KeyStoreType>PKCS12</ns2:KeyStoreType></ns2:AuthData>";
}

std::string identityXml(const IdentityOptions& o) {
    std::string unitAddress;
    // Without a street the whole address element of the unit is left out, not written empty.
    if (!o.unitStreet.empty())
        unitAddress = "<PhysicalAddress><Country>Slovensko</Country><Municipality>Žilina</Municipality><StreetName>" +
                      o.unitStreet + "</StreetName><BuildingNumber>5</BuildingNumber><PostalCode>01001</PostalCode>"
                      "</PhysicalAddress>";
    // PhysicalAddress can occur twice, inside OrganizationUnit and at the top level, so a reader
    // has to choose by the parent element.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IdentityData xmlns=\"http://financnasprava.sk/ekasa/identity\">\n"
           "  <Dic>" + std::string(kDic) + "</Dic>\n  <Ico>" + kIco + "</Ico>\n"
           "  <IcDph>" + o.icDph + "</IcDph>\n"
           "  <CorporateBodyFullName>Potraviny &amp; syn, s.r.o.</CorporateBodyFullName>\n"
           "  <OrganizationUnit><OrganizationUnitName>Predajňa pri trhu</OrganizationUnitName>"
           "<CashRegisterCode>" + o.cashRegisterCode + "</CashRegisterCode>"
           "<CashRegisterType>" + o.cashRegisterType + "</CashRegisterType>" + unitAddress + "</OrganizationUnit>\n"
           "  <PhysicalAddress><Country>Slovensko</Country><Municipality>Bratislava</Municipality>"
           "<StreetName>Hlavná</StreetName><BuildingNumber>12</BuildingNumber>"
           "<PropertyRegistrationNumber>1234</PropertyRegistrationNumber><PostalCode>81101</PostalCode>"
           "</PhysicalAddress>\n</IdentityData>\n";
}

}  // namespace ekasatest
