#pragma once
// What the QR service tests share: a test PKI (one CA for the servers and the
// client certificate), a program folder with pavrix.ini, CERT/clientAuthData.xml and
// the CA bundle, and a real mosquitto broker on a loopback port with TLS and
// require_certificate, started and stopped by the test.
#include "qr/QrHelpers.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mqtt/client.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace qrtest {

inline constexpr const char* kCertPassword = "tajne-heslo";
inline constexpr const char* kClientCommonName = "VAT SK2020202020 POKL 88812345678900001";

struct QrPki {
    testsupport::ServerPki server = testsupport::makeServerPki();
    testsupport::KeyPtr clientKey = testsupport::sharedRsaKey(2);
    testsupport::CertPtr client;
    testsupport::KeyPtr foreignCaKey = testsupport::newRsaKey(2048);
    testsupport::CertPtr foreignCa;

    QrPki() {
        testsupport::CertRequest setup;
        setup.subject = {{"C", "SK"}, {"CN", kClientCommonName}};
        setup.serial = 7;
        client = testsupport::makeCertificate(setup, clientKey.get(), server.ca.get(), server.caKey.get());
        testsupport::CertRequest foreign;
        foreign.subject = {{"CN", "Foreign CA"}};
        foreign.ca = true;
        foreignCa = testsupport::makeCertificate(foreign, foreignCaKey.get());
    }
    static QrPki& shared() {
        static QrPki pki;
        return pki;
    }
};

struct ProgramFolderLayout {
    bool qrEnable = true;
    std::string apiBase = "https://127.0.0.1:1/api/v1/";
    std::string bankHost = "127.0.0.1:1";
    std::string nopHost = "127.0.0.1";
    int nopPort = 1;
    int connectTimeout = 3000;  // NOPSRV CONN_TIM
    int authTimeout = 3000;     // AUTHSRV READ_TIM and CONN_TIM
    std::string password = kCertPassword;  // of the store in clientAuthData.xml
    std::string savedPassword = kCertPassword;  // AUTHSRV PSW, in the form this program writes
    std::optional<std::string> rawPsw;          // AUTHSRV PSW exactly as given instead
    bool trustServerCa = true;  // the CA bundle holds the CA of the servers
};

inline void writeProgramFolder(const std::filesystem::path& dir, const ProgramFolderLayout& s) {
    QrPki& pki = QrPki::shared();
    std::filesystem::create_directories(dir / "CERT");
    const std::string ini = "[QR_CODE]\r\nQR_ENABLE=" + std::string(s.qrEnable ? "1" : "0") +
                            "\r\nIS_PRODUCT=0\r\nCURRENCY=3\r\n[AUTHSRV]\r\nHOST=" + s.apiBase + "\r\nBANKHOST=" +
                            s.bankHost + "\r\nREAD_TIM=" + std::to_string(s.authTimeout) + "\r\nCONN_TIM=" +
                            std::to_string(s.authTimeout) + "\r\nPSW=" + (s.rawPsw ? *s.rawPsw : qr::markedPasswordForm(s.savedPassword, RandomLocator::get())) +
                            "\r\n[NOPSRV]\r\nHOST=" + s.nopHost + "\r\nPORT=" + std::to_string(s.nopPort) +
                            "\r\nCONN_TIM=" + std::to_string(s.connectTimeout) +
                            "\r\n[BANK]\r\nIBAN=SK3112000000198742637541\r\nFIRMA=Predajna\r\nMSG=Platba\r\n";
    testsupport::writeFile(dir / "pavrix.ini", ini);
    const std::string p12 = testsupport::makePkcs12(pki.client.get(), pki.clientKey.get(), s.password.c_str(),
                                                    testsupport::P12Cipher::Modern);
    testsupport::writeFile(dir / "CERT" / "clientAuthData.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClientAuthData><Data>" +
                               testsupport::base64Of(p12) + "</Data></ClientAuthData>");
    testsupport::writeFile(dir / "CERT" / "pavrixo-ca-bundle.pem",
                           testsupport::certificatePem(s.trustServerCa ? pki.server.ca.get() : pki.foreignCa.get()));
}

inline int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool portAccepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The Debian mosquitto broker with TLS on 127.0.0.1, client certificates required.
class MosquittoBroker {
public:
    MosquittoBroker() : port_(freeLoopbackPort()) {
        QrPki& pki = QrPki::shared();
        testsupport::writeFile(dir_ / "ca.pem", testsupport::certificatePem(pki.server.ca.get()));
        testsupport::writeFile(dir_ / "server.pem", testsupport::certificatePem(pki.server.server.get()));
        testsupport::writeFile(dir_ / "server.key", testsupport::keyPem(pki.server.serverKey.get()));
        const std::string d = dir_.path().string();
        testsupport::writeFile(dir_ / "mosquitto.conf",
                               "user root\npersistence false\nallow_anonymous true\nlog_dest file " + d +
                                   "/mosquitto.log\nlog_type all\nlistener " + std::to_string(port_) +
                                   " 127.0.0.1\ncafile " + d + "/ca.pem\ncertfile " + d + "/server.pem\nkeyfile " + d +
                                   "/server.key\nrequire_certificate true\ntls_version tlsv1.2\n");
        start();
    }
    ~MosquittoBroker() { stop(); }

    void start() {
        const std::string conf = (dir_ / "mosquitto.conf").string();
        char* argv[] = {const_cast<char*>("mosquitto"), const_cast<char*>("-c"), const_cast<char*>(conf.c_str()),
                        nullptr};
        // Its own output goes to a file: a broker that outlives a test which died must not
        // hold the test's output open, or the runner waits for it until its time-out.
        const std::string out = (dir_ / "mosquitto.out").string();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        const int rc = posix_spawn(&pid_, "/usr/sbin/mosquitto", &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) throw std::runtime_error("cannot start mosquitto");
        for (int i = 0; i < 2000 && !portAccepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!portAccepts(port_)) throw std::runtime_error("mosquitto does not listen");
    }
    // Ends the broker at once (SIGKILL), as a crash would.
    void kill() { end(SIGKILL); }
    void stop() { end(SIGTERM); }
    int port() const { return port_; }
    std::string log() const { return testsupport::readFile(dir_ / "mosquitto.log"); }
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    void end(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    testsupport::TempDir dir_;
    int port_;
    pid_t pid_ = -1;
};

// The bank's side: publishes with QoS 1 over TLS with a certificate of the test CA.
// A retained message also reaches a subscriber that comes later.
inline void publish(const MosquittoBroker& broker, const std::string& topic, const std::string& payload,
                    bool retained = false) {
    QrPki& pki = QrPki::shared();
    testsupport::writeFile(broker.dir() / "bank.pem", testsupport::certificatePem(pki.client.get()));
    testsupport::writeFile(broker.dir() / "bank.key", testsupport::keyPem(pki.clientKey.get()));
    mqtt::client client("ssl://127.0.0.1:" + std::to_string(broker.port()), "bank-publisher");
    mqtt::ssl_options ssl;
    ssl.set_trust_store((broker.dir() / "ca.pem").string());
    ssl.set_key_store((broker.dir() / "bank.pem").string());
    ssl.set_private_key((broker.dir() / "bank.key").string());
    mqtt::connect_options opts;
    opts.set_clean_session(true);
    opts.set_ssl(ssl);
    client.connect(opts);
    client.publish(mqtt::make_message(topic, payload, 1, retained));
    client.disconnect();
}

}  // namespace qrtest
