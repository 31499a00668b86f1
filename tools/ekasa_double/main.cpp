// Runs the eKasa service double by hand or for the demo. Makes a test CA for the
// double's TLS certificate and writes its PEM file (the client trusts it through the
// EET caBundle setting), prints the service address, and answers every request with
// success after checking it. With --identity DIR it also writes a test identity of
// a cash register, the records a registered device's CHDU holds: DIR/identity.xml (UI),
// DIR/auth.b64 (UC: a PKCS#12 store without password, Base64) and DIR/auth.xml (UA: the
// authentication data with that store, its alias and its type).
//   ekasa_double [CA_FILE] [--port N] [--identity DIR] [--serve] [--control]
// --control opens a control port on 127.0.0.1, printed as "control PORT" on the
// third line (commands in DoubleControl.h).
// Without --serve it serves until stdin closes, printing the checks of new requests
// after each input line; with --serve until SIGTERM/SIGINT, printing them as they come.
#include "DoubleControl.h"
#include "EkasaDouble.h"
#include "LineControl.h"
#include "support/TestPki.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

const char* kCashRegisterCode = "88812345678900001";

void writeIdentity(const std::filesystem::path& dir, testsupport::ServerPki& pki) {
    std::filesystem::create_directories(dir);
    auto key = testsupport::sharedRsaKey(1);
    testsupport::CertRequest client;
    client.subject = {{"CN", "Demo pokladnica"}, {"OU", kCashRegisterCode}, {"O", "Demo s.r.o."}, {"C", "SK"}};
    client.serial = 7;
    auto cert = testsupport::makeCertificate(client, key.get(), pki.ca.get(), pki.caKey.get());
    std::string p12 = testsupport::makePkcs12(cert.get(), key.get(), nullptr, testsupport::P12Cipher::Modern);
    const std::string store = testsupport::base64Of(p12);
    std::ofstream(dir / "auth.b64", std::ios::binary) << store;
    std::ofstream(dir / "auth.xml", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AuthData xmlns=\"http://financnasprava.sk/ekasa/auth\">\n"
           "  <Data>" << store << "</Data>\n  <CertificateAlias>" << kCashRegisterCode << "</CertificateAlias>\n"
           "  <KeyStoreType>PKCS12</KeyStoreType>\n</AuthData>\n";
    std::ofstream(dir / "identity.xml", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IdentityData xmlns=\"http://financnasprava.sk/ekasa/identity\">\n"
           "  <Dic>2020123456</Dic>\n  <Ico>12345678</Ico>\n  <IcDph>SK2020123456</IcDph>\n"
           "  <CorporateBodyFullName>Demo s.r.o.</CorporateBodyFullName>\n"
           "  <OrganizationUnit><OrganizationUnitName>Demo predajňa</OrganizationUnitName>"
           "<CashRegisterCode>" << kCashRegisterCode << "</CashRegisterCode>"
           "<CashRegisterType>STANDARD</CashRegisterType></OrganizationUnit>\n"
           "  <PhysicalAddress><Country>Slovensko</Country><Municipality>Bratislava</Municipality>"
           "<StreetName>Hlavná</StreetName><BuildingNumber>1</BuildingNumber><PostalCode>81101</PostalCode>"
           "</PhysicalAddress>\n</IdentityData>\n";
}

void printNew(ekasadouble::EkasaDouble& service, std::size_t& seen) {
    auto requests = service.requests();
    for (; seen < requests.size(); ++seen) {
        std::cout << requests[seen].kind << ": " << (requests[seen].errors.empty() ? "verified" : "refused");
        for (const auto& e : requests[seen].errors) std::cout << "\n  " << e;
        std::cout << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string caFile = "ekasa_double_ca.pem", identityDir;
    int port = 0;
    bool serve = false, control = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc)
            port = std::stoi(argv[++i]);
        else if (a == "--identity" && i + 1 < argc)
            identityDir = argv[++i];
        else if (a == "--serve")
            serve = true;
        else if (a == "--control")
            control = true;
        else if (a.rfind("--", 0) != 0)
            caFile = a;
        else {
            std::cerr << "usage: ekasa_double [CA_FILE] [--port N] [--identity DIR] [--serve] [--control]\n";
            return 2;
        }
    }
    testsupport::ServerPki pki = testsupport::makeServerPki();
    std::ofstream(caFile) << testsupport::certificatePem(pki.ca.get());
    if (!identityDir.empty()) writeIdentity(identityDir, pki);
    testsupport::CertRequest service;
    service.subject = {{"CN", "e-Kasa"}, {"O", "Financne riaditelstvo SR"}, {"C", "SK"}};
    auto serviceCert = testsupport::makeCertificate(service, testsupport::sharedRsaKey(2).get(), pki.ca.get(), pki.caKey.get());
    testsupport::CertRequest other = service;
    other.subject = {{"CN", "e-Kasa"}, {"O", "Iny subjekt"}, {"C", "SK"}};
    auto otherCert = testsupport::makeCertificate(other, testsupport::sharedRsaKey(2).get(), pki.ca.get(), pki.caKey.get());

    ekasadouble::Settings settings;
    settings.tlsCertificate = pki.server.get();
    settings.tlsKey = pki.serverKey.get();
    settings.serviceCertificate = testsupport::base64Of(testsupport::certificateDer(serviceCert.get()));
    settings.otherCertificate = testsupport::base64Of(testsupport::certificateDer(otherCert.get()));
    settings.port = port;
    ekasadouble::EkasaDouble service_(settings);
    service_.start();
    std::cout << service_.url() << "\nCA: " << caFile << std::endl;
    peercontrol::LineControl controlPort(
        [&service_](const std::string& line) { return ekasadouble::answer(service_, line); });
    if (control) std::cout << "control " << controlPort.listen() << std::endl;
    std::size_t seen = 0;
    if (serve) {
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        while (!stopRequested) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            printNew(service_, seen);
        }
        return 0;
    }
    std::string line;
    while (std::getline(std::cin, line)) printNew(service_, seen);
    return 0;
}
