#include "PaymentServiceDouble.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace qrdouble {
namespace {

std::string commonName(const SSL* ssl) {
    if (!ssl) return {};
    // This call hands over a reference of its own, hence the X509_free below; the subject name
    // belongs to the certificate and must be read before that.
    X509* peer = SSL_get1_peer_certificate(ssl);
    if (!peer) return {};
    char buf[256] = {0};
    X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, buf, sizeof buf);
    X509_free(peer);
    return buf;
}

}  // namespace

PaymentServiceDouble::PaymentServiceDouble(Settings settings) : settings_(settings) {
    X509* cert = settings_.tlsCertificate;
    EVP_PKEY* key = settings_.tlsKey;
    X509* ca = settings_.clientCa;
    server_ = std::make_unique<httplib::SSLServer>([cert, key, ca](SSL_CTX& ctx) {
        // Returning false leaves the server invalid, which the is_valid check below turns into an
        // exception.
        if (SSL_CTX_use_certificate(&ctx, cert) != 1 || SSL_CTX_use_PrivateKey(&ctx, key) != 1) return false;
        if (SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) != 1) return false;
        X509_STORE* store = X509_STORE_new();
        X509_STORE_add_cert(store, ca);
        // The context takes over the store, so it is not freed here; the store holds its own
        // reference to the CA certificate.
        SSL_CTX_set_cert_store(&ctx, store);
        // VERIFY_PEER alone would still let in a client that shows no certificate; the second flag
        // makes the handshake fail.
        SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        return true;
    });
    if (!server_->is_valid()) throw std::runtime_error("payment double: bad TLS setup");
    // The library's 5 s also bound the TLS handshake; a client starved of CPU on a
    // loaded machine (tests under sanitizers, one core) must not be dropped by its peer.
    server_->set_read_timeout(60, 0);
    server_->set_write_timeout(60, 0);

    auto record = [this](const httplib::Request& req) {
        Seen s;
        s.method = req.method;
        s.path = req.path;
        s.body = req.body;
        s.requestId = req.get_header_value("X-Request-ID");
        s.date = req.get_header_value("Date");
        s.contentType = req.get_header_value("Content-Type");
        s.clientCommonName = commonName(req.ssl);
        std::lock_guard lock(m_);
        seen_.push_back(std::move(s));
    };
    auto reply = [this](httplib::Response& res, const std::string& body) {
        Mode mode;
        {
            // wait_for lets go of m_ while it waits, so release() and other requests can get in.
            // The mode is copied first, so a later setMode does not change what a held reply
            // sends. After 30 s without a release it is sent anyway.
            std::unique_lock lock(m_);
            mode = mode_;
            if (mode == Mode::Delay) released_.wait_for(lock, std::chrono::seconds(30), [this] { return isReleased_; });
        }
        switch (mode) {
        case Mode::Success:
        case Mode::Delay: res.status = 200; res.set_content(body, "application/json"); break;
        case Mode::Empty: res.status = 200; break;
        case Mode::ServerError: res.status = 500; res.set_content("{\"error\":\"boom\"}", "application/json"); break;
        case Mode::NotJson: res.status = 200; res.set_content("<html>no</html>", "text/html"); break;
        }
    };
    // The handlers outlive the constructor, so they capture record and reply by copy.
    server_->Post("/api/v1/generateNewTransactionId", [=, this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        // The answer is copied and the lock dropped before reply(), which locks m_ itself. A
        // delayed reply thus sends the text that was set when its request came in.
        std::string body;
        {
            std::lock_guard lock(m_);
            body = transactionAnswer_;
        }
        reply(res, body);
    });
    server_->Post("/api/v1/payments", [=](const httplib::Request& req, httplib::Response& res) {
        record(req);
        reply(res, "{}");
    });
    server_->Get("/api/v1/status", [=, this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::string body;
        {
            std::lock_guard lock(m_);
            body = statusAnswer_;
        }
        reply(res, body);
    });
}

PaymentServiceDouble::~PaymentServiceDouble() { stop(); }

void PaymentServiceDouble::start() {
    // Binding happens before the thread starts, so port_ is settled when start() returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("payment double: cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Gives the server thread up to about 2 s (1000 times 2 ms) to begin listening.
    for (int i = 0; i < 1000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void PaymentServiceDouble::stop() {
    // A handler held in Delay would otherwise keep the join waiting for up to 30 s.
    release();
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string PaymentServiceDouble::apiBase() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api/v1/"; }
std::string PaymentServiceDouble::bankHost() const { return "127.0.0.1:" + std::to_string(port_); }

void PaymentServiceDouble::setMode(Mode mode) {
    std::lock_guard lock(m_);
    mode_ = mode;
    // Arms the delay again, so one release() does not carry over to requests after the next
    // setMode.
    isReleased_ = false;
}

void PaymentServiceDouble::setTransactionAnswer(std::string body) {
    std::lock_guard lock(m_);
    transactionAnswer_ = std::move(body);
}

void PaymentServiceDouble::setStatusAnswer(std::string body) {
    std::lock_guard lock(m_);
    statusAnswer_ = std::move(body);
}

void PaymentServiceDouble::release() {
    {
        // Setting the flag under the lock keeps a waiter from missing the wake-up between its
        // check and its sleep.
        std::lock_guard lock(m_);
        isReleased_ = true;
    }
    released_.notify_all();
}

// Returns a copy, so the caller can go through it while further requests are being recorded.
std::vector<Seen> PaymentServiceDouble::seen() const {
    std::lock_guard lock(m_);
    return seen_;
}

}  // namespace qrdouble
