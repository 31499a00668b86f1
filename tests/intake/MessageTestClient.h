#pragma once
// A client application of the message socket for tests: connects to the socket file,
// sends frames and reads the answers without blocking, so the test's main thread can
// keep pumping while it waits.
#include "intake/MessageFrame.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

namespace intaketest {

class MessageTestClient {
public:
    explicit MessageTestClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~MessageTestClient() { ::close(fd_); }
    MessageTestClient(const MessageTestClient&) = delete;
    MessageTestClient& operator=(const MessageTestClient&) = delete;

    bool connected() const { return connected_; }
    bool sendRaw(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool send(uint32_t wParam, int32_t lParam) {
        return sendRaw(orvik::zk7300::dal::encodeMessageFrame({wParam, lParam}));
    }
    // A frame that has arrived, if any.
    std::optional<orvik::zk7300::dal::MessageFrame> tryReceive() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return std::nullopt;
        char buf[64];
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
            closedByPeer_ = true;
            return std::nullopt;
        }
        return orvik::zk7300::dal::decodeMessageFrame(std::string_view(buf, static_cast<size_t>(n)));
    }
    // True once the other side has closed the connection (seen by tryReceive).
    bool closedByPeer() const { return closedByPeer_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closedByPeer_ = false;
};

}  // namespace intaketest
