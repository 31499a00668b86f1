#pragma once
// A local HTTPS server on 127.0.0.1 for client tests, started and stopped by the
// test itself. Handlers are registered on server() before start().
#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

class HttpsPeer {
public:
    HttpsPeer(X509* cert, EVP_PKEY* key, bool tls13Only = false) {
        server_ = std::make_unique<httplib::SSLServer>([=](SSL_CTX& ctx) {
            return SSL_CTX_use_certificate(&ctx, cert) == 1 && SSL_CTX_use_PrivateKey(&ctx, key) == 1 &&
                   SSL_CTX_set_min_proto_version(&ctx, tls13Only ? TLS1_3_VERSION : TLS1_2_VERSION) == 1;
        });
        if (!server_->is_valid()) throw std::runtime_error("HTTPS peer: bad TLS setup");
        // The library's 5 s also bound the TLS handshake: far too short for a client
        // starved of CPU on a loaded machine.
        server_->set_read_timeout(60, 0);
        server_->set_write_timeout(60, 0);
    }

    ~HttpsPeer() {
        release();
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }

    httplib::Server& server() { return *server_; }

    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("HTTPS peer: cannot bind");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 500 && !server_->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

    // A handler that answers only once the test lets it (or after a long bound).
    void holdUntilReleased() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
};
