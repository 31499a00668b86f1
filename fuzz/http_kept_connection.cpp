// Arbitrary answers of an HTTP peer to two requests of one client on its kept
// connection, as the eKasa transport sends them: the first answer, then the second
// request on the same connection when the first left it usable (else on a new one),
// each answer what the input holds, the connection closed by the peer after a short
// silence or when the input says. The client must come back with a code and a text
// every time; nothing may escape it.
#include "LineControl.h"

#include "foundation/HttpClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Bytes the peer reads within `ms`; false when nothing more came or the client closed.
bool readSome(int fd, std::string& into, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// One request read whole: its head, then as many body bytes as it announces (a
// chunked body up to its last chunk). False when the client stopped sending.
bool readRequest(int fd, std::string& pending) {
    std::size_t headEnd;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos)
        if (!readSome(fd, pending, 50)) return false;
    const std::string head = pending.substr(0, headEnd + 4);
    std::size_t bodyLength = 0;
    bool chunked = false;
    for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos; at += 2) {
        const std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
        if (line.rfind("Content-Length:", 0) == 0) bodyLength = std::strtoul(line.c_str() + 15, nullptr, 10);
        if (line.rfind("Transfer-Encoding: chunked", 0) == 0) chunked = true;
    }
    pending.erase(0, headEnd + 4);
    if (chunked) {
        std::size_t end;
        while ((end = pending.find("0\r\n\r\n")) == std::string::npos)
            if (!readSome(fd, pending, 50)) return false;
        pending.erase(0, end + 5);
        return true;
    }
    while (pending.size() < bodyLength)
        if (!readSome(fd, pending, 50)) return false;
    pending.erase(0, bodyLength);
    return true;
}

void sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// The peer, until the client is done: answers the requests in turn with `answers`, on
// whichever connection they come (after the first answer the connection is closed when
// `closeAfterFirst`); a request after both is not answered, its connection closed.
void serve(int listener, const std::string (&answers)[2], bool closeAfterFirst, const std::atomic<bool>& done) {
    std::size_t next = 0;
    while (!done) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::string pending;
        while (next < 2 && readRequest(fd, pending)) {
            sendAll(fd, answers[next++]);
            if (next == 1 && closeAfterFirst) break;
        }
        ::close(fd);
    }
}

int listener(int& port) {
    static const peercontrol::LoopbackListener l = peercontrol::listenLoopback(0, "http peer");
    port = l.port;
    return l.fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string in(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t split = std::min<std::size_t>(in.size(), data[0] * in.size() / 255);
    const std::string answers[2] = {in.substr(0, split), in.substr(split)};
    int port = 0;
    const int fd = listener(port);
    std::atomic<bool> done{false};
    std::thread peer([&] { serve(fd, answers, (data[1] & 1) != 0, done); });
    {
        HttpClient client(true);
        client.setTimeouts(1000, 1000);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/ws";
        const HttpResult first = client.post(url, std::string("<a/>"));
        const HttpResult second = client.post(url, std::string("<b/>"));
        if (first.first < 0 || second.first < 0) std::abort();
        (void)client.responseDate();
    }
    done = true;
    peer.join();
    return 0;
}
