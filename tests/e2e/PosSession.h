#pragma once
// The POS's side of one connection to the bill channel in the end-to-end suite.
#include "E2eFixture.h"

namespace e2e {

// One connection to the bill channel, as the POS keeps it open.
class PosSession {
public:
    explicit PosSession(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (connected_) drain(1000ms);  // the greeting
    }
    ~PosSession() { ::close(fd_); }
    bool connected() const { return connected_; }
    bool send(const std::string& bill) {
        return ::send(fd_, bill.data(), bill.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bill.size());
    }
    // Whatever arrives until the line stays quiet for `quiet`.
    std::string drain(std::chrono::milliseconds quiet) {
        std::string got;
        char buf[4096];
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, static_cast<int>(quiet.count())) > 0) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // A framed answer: ACK, the length high byte first, the data; or NAK alone.
    // Empty when nothing came in time.
    std::string framedAnswer(std::chrono::seconds within) {
        const auto end = std::chrono::steady_clock::now() + within;
        std::string got;
        auto need = [&](size_t n) {
            char buf[4096];
            while (got.size() < n && std::chrono::steady_clock::now() < end) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - got.size()), 0);
                if (r <= 0) return false;
                got.append(buf, static_cast<size_t>(r));
            }
            return got.size() >= n;
        };
        if (!need(1) || got[0] != '\x06' || !need(3)) return got;
        const size_t length = static_cast<unsigned char>(got[1]) * 256u + static_cast<unsigned char>(got[2]);
        need(3 + length);
        return got;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// The JSON text of a framed answer; fails the test when the framing is wrong.
inline std::string framedData(const std::string& answer, const char* what) {
    EXPECT_GE(answer.size(), 3u) << what;
    if (answer.size() < 3) return {};
    EXPECT_EQ(answer[0], '\x06') << what;
    const size_t length = static_cast<unsigned char>(answer[1]) * 256u + static_cast<unsigned char>(answer[2]);
    EXPECT_EQ(answer.size(), 3 + length) << what;
    return answer.substr(3);
}

}  // namespace e2e
