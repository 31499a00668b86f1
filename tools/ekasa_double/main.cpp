// Runs the eKasa service double by hand: prints its address and the test CA's PEM
// file, then serves until stdin closes. Every request is checked and answered with
// success; the check results go to stdout.
#include "EkasaDouble.h"
#include "support/TestPki.h"

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    const std::string caFile = argc > 1 ? argv[1] : "ekasa_double_ca.pem";
    testsupport::ServerPki pki = testsupport::makeServerPki();
    std::ofstream(caFile) << testsupport::certificatePem(pki.ca.get());
    testsupport::CertSpec service;
    service.subject = {{"CN", "e-Kasa"}, {"O", "Financne riaditelstvo SR"}, {"C", "SK"}};
    auto serviceCert = testsupport::makeCertificate(service, testsupport::sharedRsaKey(2).get(), pki.ca.get(), pki.caKey.get());
    testsupport::CertSpec other = service;
    other.subject = {{"CN", "e-Kasa"}, {"O", "Iny subjekt"}, {"C", "SK"}};
    auto otherCert = testsupport::makeCertificate(other, testsupport::sharedRsaKey(2).get(), pki.ca.get(), pki.caKey.get());

    ekasadouble::Settings settings;
    settings.tlsCertificate = pki.server.get();
    settings.tlsKey = pki.serverKey.get();
    settings.serviceCertificate = testsupport::base64Of(testsupport::certificateDer(serviceCert.get()));
    settings.otherCertificate = testsupport::base64Of(testsupport::certificateDer(otherCert.get()));
    ekasadouble::EkasaDouble service_(settings);
    service_.start();
    std::cout << service_.url() << "\nCA: " << caFile << std::endl;
    std::string line;
    std::size_t seen = 0;
    while (std::getline(std::cin, line)) {
        auto requests = service_.requests();
        for (; seen < requests.size(); ++seen) {
            std::cout << requests[seen].kind << ": " << (requests[seen].errors.empty() ? "verified" : "refused");
            for (const auto& e : requests[seen].errors) std::cout << "\n  " << e;
            std::cout << std::endl;
        }
    }
    return 0;
}
