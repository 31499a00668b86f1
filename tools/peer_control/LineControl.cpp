/*
 * Answers text commands, one per line, on a loopback TCP port from a single background thread.
 * listen() binds the socket and starts the thread, which runs acceptLoop and hands each connection
 * to serveClient, so a second client waits until the first one has left. The atomic stop flag is
 * how stop() reaches that thread: both loops poll for at most 50 ms before they look at it again.
 * The flag is not reset, so a stopped object stays stopped.
 */
#include "LineControl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace peercontrol {

LoopbackListener listenLoopback(int port, const char* what) {
    LoopbackListener l;
    l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l.fd < 0) throw std::runtime_error(std::string(what) + ": socket failed");
    // Lets a restarted peer bind the same fixed port while old connections still linger in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l.fd, 4) != 0) {
        ::close(l.fd);
        throw std::runtime_error(std::string(what) + ": bind/listen failed");
    }
    // With port 0 the kernel picks the port during bind, so the real number has to be read back
    // from the socket.
    socklen_t len = sizeof a;
    ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len);
    l.port = ntohs(a.sin_port);
    return l;
}

void acceptLoop(int listenFd, const std::atomic<bool>& stop, const std::function<void(int fd)>& serve) {
    while (!stop) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve(fd);
        ::close(fd);
    }
}

LineControl::LineControl(Handler handler) : handler_(std::move(handler)) {}

LineControl::~LineControl() { stop(); }

int LineControl::listen(int port) {
    auto listener = listenLoopback(port, "control");
    listenFd_ = listener.fd;
    thread_ = std::thread([this] { serve(); });
    return listener.port;
}

void LineControl::stop() {
    // The order matters: the thread still polls listenFd_ until it is joined, and a descriptor
    // closed earlier could be reused by another open. A second call, such as the destructor's
    // after an explicit stop(), finds nothing left to do.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
}

void LineControl::serve() {
    acceptLoop(listenFd_, stop_, [this](int fd) { serveClient(fd); });
}

void LineControl::serveClient(int fd) {
    std::string buffer;
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        if (r < 0) return;
        if (r == 0) continue;
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
        if (buffer.size() > (1u << 20)) return;  // no line is that long
        // One recv may bring several lines or part of one. After "a\nb\nc" the loop answers a and
        // b, and c stays in the buffer until its newline comes.
        for (auto eol = buffer.find('\n'); eol != std::string::npos; eol = buffer.find('\n')) {
            std::string line = buffer.substr(0, eol);
            buffer.erase(0, eol + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string answer;
            // An exception that left the thread function would terminate the process, so it
            // becomes an ERR answer and the connection goes on.
            try {
                answer = handler_(line);
            } catch (const std::exception& e) {
                answer = std::string("ERR ") + e.what();
            }
            // The end mark must stand on its own line: "OK" goes out as "OK\n.\n", an empty answer
            // as just ".\n".
            if (!answer.empty() && answer.back() != '\n') answer += '\n';
            answer += ".\n";
            // send may take only part of the answer; MSG_NOSIGNAL turns a vanished client into an
            // error return instead of a SIGPIPE.
            for (std::size_t done = 0; done < answer.size();) {
                ssize_t w = ::send(fd, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
                if (w <= 0) return;
                done += static_cast<std::size_t>(w);
            }
        }
    }
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::string toHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Unsigned, because a negative char would give a negative index into digits.
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string fromHex(const std::string& hex) {
    auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2) return {};
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) return {};
        // "4f" gives 4 << 4 | 15 = 79, the letter O.
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

}  // namespace peercontrol
