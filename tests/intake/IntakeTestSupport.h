#pragma once
// Helpers of the bill-channel tests: a recording log, a clock whose sleeps pass at
// once (with a hook that plays the POS during the wait), a TCP client that plays the
// POS, and a small model that records every loader it is handed.
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "intake/BillListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace intaketest {

// How long a test waits for something that is expected to happen: long enough for a
// loaded machine (one core shared by many test programs), and spent only when the
// test fails anyway.
inline constexpr std::chrono::milliseconds kPatience{30000};


class RecordingLog final : public Log {
public:
    RecordingLog() { LogLocator::set(this); }
    ~RecordingLog() { LogLocator::set(nullptr); }
    void log(int16_t code, const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_);
        lines_.emplace_back(code, text);
    }
    std::vector<std::pair<int, std::string>> lines() const {
        std::lock_guard<std::mutex> lock(m_);
        return lines_;
    }
    bool contains(int code, const std::string& part) const {
        for (const auto& [c, t] : lines())
            if (c == code && t.find(part) != std::string::npos) return true;
        return false;
    }

private:
    mutable std::mutex m_;
    std::vector<std::pair<int, std::string>> lines_;
};

// Sleeps end at once and move the steady time on; onSleep runs first.
class InstantClock final : public Clock {
public:
    SystemTime now() const override { return SystemTime{std::chrono::seconds{1735732800}} + elapsed(); }
    std::chrono::seconds utcOffset(SystemTime) const override { return std::chrono::hours{1}; }
    SteadyTime steadyNow() const override { return SteadyTime{} + elapsed(); }
    bool sleepUntil(SteadyTime deadline, SleepInterrupt&) override {
        ++sleeps;
        if (onSleep) onSleep();
        if (deadline > steadyNow()) ns_ = (deadline - SteadyTime{}).count();
        return true;
    }
    std::function<void()> onSleep;
    std::atomic<int> sleeps{0};

private:
    std::chrono::nanoseconds elapsed() const { return std::chrono::nanoseconds{ns_.load()}; }
    std::atomic<long long> ns_{0};
};

// The POS's side of the TCP channel.
class PosClient {
public:
    // Connects to `to`:port (loopback addresses only), from `from` when given; a
    // receive buffer of `receiveBuffer` bytes when not 0.
    explicit PosClient(uint16_t port, const char* from = nullptr, const char* to = "127.0.0.1", int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, to, &addr.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~PosClient() { close(); }
    PosClient(const PosClient&) = delete;
    PosClient& operator=(const PosClient&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until n bytes came, the server closed, or the time passed.
    std::string receive(size_t n, std::chrono::milliseconds within = kPatience) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + within;
        while (got.size() < n && !closedByServer_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - got.size()), 0);
            if (r <= 0) {
                closedByServer_ = true;
                break;
            }
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }
    // Everything until the server closes (or the time passes); true when it closed.
    bool waitClosed(std::string* rest = nullptr, std::chrono::milliseconds within = kPatience) {
        std::string got = receive(1 << 20, within);
        if (rest) *rest = got;
        return closedByServer_;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closedByServer_ = false;
};

// Stands in for the application model: records the text of every loader it gets.
class TestModel {
public:
    void bind(orvik::zk7300::dal::IBillListener& listener) {
        listener.onBill = [this](std::unique_ptr<IBillLoader> loader) {
            if (throwOnBill) throw FmException(-1001, "model refused the bill");
            std::lock_guard<std::mutex> lock(m_);
            if (notReady) {
                refused_.push_back(loader->hasText() ? loader->text() : std::string());
                return false;
            }
            texts_.push_back(loader->hasText() ? loader->text() : std::string());
            loaders_.push_back(std::move(loader));
            return true;
        };
        listener.onError = [this](const FmException& e) {
            std::lock_guard<std::mutex> lock(m_);
            errors_.emplace_back(e.code(), e.what());
        };
    }
    size_t bills() const {
        std::lock_guard<std::mutex> lock(m_);
        return texts_.size();
    }
    std::vector<std::string> texts() const {
        std::lock_guard<std::mutex> lock(m_);
        return texts_;
    }
    std::vector<std::pair<int, std::string>> errors() const {
        std::lock_guard<std::mutex> lock(m_);
        return errors_;
    }
    // The bills handed over while notReady, which the model did not take.
    std::vector<std::string> refused() const {
        std::lock_guard<std::mutex> lock(m_);
        return refused_;
    }
    std::vector<std::unique_ptr<IBillLoader>>& loaders() { return loaders_; }
    std::atomic<bool> throwOnBill{false};
    // Bills are not taken (as by a model that is still starting).
    std::atomic<bool> notReady{false};

private:
    mutable std::mutex m_;
    std::vector<std::string> texts_;
    std::vector<std::string> refused_;
    std::vector<std::pair<int, std::string>> errors_;
    std::vector<std::unique_ptr<IBillLoader>> loaders_;
};

// Runs the main thread until the condition holds or the time passes; the condition.
inline bool pumpUntil(MainThread& mt, const std::function<bool()>& done,
                      std::chrono::milliseconds within = kPatience) {
    auto deadline = std::chrono::steady_clock::now() + within;
    mt.waitWhilePumping([&] { return done() || std::chrono::steady_clock::now() >= deadline; });
    return done();
}

}  // namespace intaketest
