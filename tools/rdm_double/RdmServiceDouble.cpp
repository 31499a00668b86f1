/*
 * Runs an HTTPS server on a loopback port with a background listening thread, and answers three
 * fixed routes through one shared handler. The handler runs on the server's own threads while a
 * test calls the setters and seen(), so the request log, status map and hang state share one
 * mutex. start() must come before apiUrl(), because the port is 0 until then.
 */
#include "RdmServiceDouble.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <stdexcept>

namespace rdmdouble {

RdmServiceDouble::RdmServiceDouble(X509* cert, EVP_PKEY* key) {
    // A false return here leaves the server invalid, which the is_valid() check turns into an
    // exception.
    server_ = std::make_unique<httplib::SSLServer>([cert, key](SSL_CTX& ctx) {
        if (SSL_CTX_use_certificate(&ctx, cert) != 1 || SSL_CTX_use_PrivateKey(&ctx, key) != 1) return false;
        return SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1;
    });
    if (!server_->is_valid()) throw std::runtime_error("rdm double: bad TLS setup");
    // A client starved of CPU (sanitizers, one core) must not be dropped by its peer.
    server_->set_read_timeout(60, 0);
    server_->set_write_timeout(60, 0);
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        int status = 200;
        {
            std::unique_lock<std::mutex> lock(m_);
            // Recorded before the wait, so a test can see a request that is still hanging.
            seen_.push_back({req.method, req.path, req.body, req.get_header_value("Content-Type")});
            // Waiting gives up the mutex, so release() and setStatus() can still run; a status set
            // meanwhile applies, as the lookup comes afterwards.
            if (!hang_.empty() && hang_ == req.path) released_.wait_for(lock, std::chrono::seconds(60), [this] { return released_flag_; });
            auto it = statuses_.find(req.path);
            if (it != statuses_.end()) status = it->second;
        }
        res.status = status;
        res.set_content(status < 300 ? "{}" : "{\"error\":\"refused\"}", "application/json");
    };
    server_->Get("/api/v1", handle);
    server_->Post("/api/v1/device-status", handle);
    server_->Post("/api/v1/device-customer", handle);
}

RdmServiceDouble::~RdmServiceDouble() { stop(); }

void RdmServiceDouble::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("rdm double: cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Polls for up to about two seconds (1000 × 2 ms).
    for (int i = 0; i < 1000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void RdmServiceDouble::stop() {
    // Wakes a hanging handler first, otherwise the join could wait out its 60 seconds.
    release();
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string RdmServiceDouble::apiUrl() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api"; }

void RdmServiceDouble::setStatus(const std::string& path, int status) {
    std::lock_guard<std::mutex> lock(m_);
    statuses_[path] = status;
}

void RdmServiceDouble::setHang(const std::string& hang) {
    std::lock_guard<std::mutex> lock(m_);
    hang_ = hang;
    released_flag_ = false;
}

void RdmServiceDouble::release() {
    {
        std::lock_guard<std::mutex> lock(m_);
        released_flag_ = true;
    }
    released_.notify_all();
}

std::vector<Seen> RdmServiceDouble::seen() const {
    std::lock_guard<std::mutex> lock(m_);
    return seen_;
}

}  // namespace rdmdouble
