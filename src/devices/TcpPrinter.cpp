/*
 * Carries the printer's bytes over a TCP socket that is opened on demand and dropped when it
 * breaks. write() and the block reads go through linkUp(), which connects when needed, while
 * readByte() and readAckAnswer() use only a link that is already up. connect() retries until its
 * deadline and then sets gaveUp, after which further calls return without trying. closeSocket()
 * also marks the secure session closed, so disconnect() has to close that session with the store
 * beforehand.
 */
#include "devices/TcpPrinter.h"

#include "devices/detail/LinkErrors.h"
#include "foundation/FmException.h"
#include "foundation/WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvik::zk7300::dal {

using namespace std::chrono_literals;
using detail::BufferedFd;

TcpPrinter::TcpPrinter(std::string h, int p, Clock* clock) : IPrinter(clock), host(std::move(h)), port(p) {}

TcpPrinter::~TcpPrinter() {
    releaseListener();
    try {
        disconnect();
    } catch (...) {
        // A failing close of the secure session must not leave the destructor.
    }
    // disconnect() returns early on a link already marked down and may be cut short by an
    // exception, so the socket is closed here in any case.
    closeSocket();
}

void TcpPrinter::setTimeouts(std::pair<int, int> t) {
    connectTimeout = t.first;
    readTimeout = t.second;
}

void TcpPrinter::closeSocket() {
    // The shutdown wakes a thread still waiting on this socket, which closing the descriptor alone
    // would not do.
    if (socket.isOpen()) ::shutdown(socket.fd(), SHUT_RDWR);
    socket.close();
    connected = false;
    // A session of the secure store lives no longer than its link (disconnect closed
    // it already).
    chduHandler().secureChannel().forget();
}

// Also cleans up: a link found broken is closed here, and the secure session is forgotten with it.
bool TcpPrinter::isConnected() {
    if (!connected || !socket.isOpen()) return false;
    pollfd p{socket.fd(), POLLIN | POLLRDHUP, 0};
    // The zero timeout makes this a look at the socket's state, not a wait.
    if (::poll(&p, 1, 0) > 0) {
        bool broken = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        // When the printer has closed its side, the link still counts as up while received bytes
        // remain, so a last answer can be read.
        if (!broken && (p.revents & POLLRDHUP) && socket.available() == 0) broken = true;
        if (broken) {
            closeSocket();
            return false;
        }
    }
    return true;
}

// Tries the host's addresses in turn and keeps the first that connects. The time given applies to
// the wait for each address, not to the whole list.
bool TcpPrinter::connectOnce(std::chrono::milliseconds within) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string service = std::to_string(static_cast<uint16_t>(port));
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) return false;
    int fd = -1;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            // A writable socket only means the attempt has ended; SO_ERROR tells whether it
            // succeeded. The lower bound of 1 ms matters because poll takes a negative timeout as
            // waiting without end.
            r = ::poll(&p, 1, static_cast<int>(std::max<long long>(1, within.count()))) == 1 &&
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0
                    ? 0
                    : -1;
        }
        if (r != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    if (fd < 0) return false;
    // Small frames leave at once instead of being held back to be joined with later ones.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    socket.attach(fd);
    return true;
}

bool TcpPrinter::linkUp() {
    connect();
    // connect() has just looked at the link (isConnected): up when it left it marked so.
    return connected && socket.isOpen();
}

// Failure is not thrown; callers learn of it through linkUp() or isConnected().
void TcpPrinter::connect() {
    if (isConnected()) return;
    // Still open while marked closed: a disconnect is under way; do not stack a second
    // connection on it.
    if (socket.isOpen()) return;
    if (gaveUp) return;
    Clock& time = clock();
    // A timeout of zero or less still allows one attempt, because the loop tries before it looks
    // at the deadline.
    const auto deadline = time.steadyNow() + std::chrono::milliseconds(std::max(0, connectTimeout.load()));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - time.steadyNow());
        if (connectOnce(left)) {
            connected = true;
            return;
        }
        const auto now = time.steadyNow();
        if (now >= deadline) break;
        // The pause is cut off at the deadline. A false result ends the attempts early, and the
        // link is given up just as after a timeout.
        if (!time.sleepUntil(std::min(now + kConnectPause, deadline), linkWaits())) break;
    }
    gaveUp = true;
}

void TcpPrinter::abandonLink() {
    closeSocket();
    gaveUp = true;
}

void TcpPrinter::disconnect() {
    // Closed as one use of the printer: the poller must not read the link meanwhile.
    UseScope use(*this);
    if (!isConnected()) return;
    // The secure session is closed while the link is still up: its close command and
    // the store's answers travel over this link.
    try {
        if (printerType == 1 && chduHandler().secureChannel().isOpen()) chduHandler().secureChannel().close();
    } catch (const std::exception&) {
        // The link is going away; a failed close changes nothing of that.
    }
    // Cleared before the socket is closed, so a connect() in between returns without starting a
    // second link.
    connected = false;
    getListener().stop();
    closeSocket();
}

// Without a link the data is dropped silently; only a failure during the write throws.
void TcpPrinter::write(const char* data, int length) {
    if (!data || length < 1) return;
    if (!linkUp()) return;
    // What came unasked is dropped before a new frame, except the printer's request.
    if (socket.discardInput().find(kSendOfflineRequest) != std::string::npos) setAsideRequest();
    // The stall limit is at least a second: a read timeout of 300 ms gives 1000, one of 3000 ms
    // stays 3000. There is no limit on the write as a whole.
    const auto stall = std::chrono::milliseconds(std::max(1000, readTimeout.load()));
    const WriteAllResult result =
        writeAllWithDeadline(socket.fd(), std::string_view(data, static_cast<std::size_t>(length)), stall,
                             std::chrono::steady_clock::time_point::max(), WriteCall::SendNoSignal);
    if (result == WriteAllResult::Written) return;
    // A timeout leaves the socket open; any other failure closes it.
    if (result == WriteAllResult::TimedOut) throw FmException(-1008, "Write to the printer timed out");
    // The text is taken before closeSocket(), whose system calls may overwrite errno.
    std::string why = std::strerror(errno);
    closeSocket();
    throw FmException(-1008, why);
}

void TcpPrinter::writeByte(char byte) { write(&byte, 1); }

// Does not reconnect, since a new link would not carry the answer being waited for.
char TcpPrinter::readByte() {
    if (!isConnected()) throw FmException(-1237, "TCP-IP Printer  is not connected - readByte()");
    char c;
    switch (socket.next(c, readTimeout)) {
        case BufferedFd::Got::Byte: return c;
        case BufferedFd::Got::Timeout: throw detail::readTimeout();
        case BufferedFd::Got::Closed: break;
    }
    std::string why = socket.lastError();
    closeSocket();
    throw detail::linkBroken(why);
}

// Returns 0 without a link or for a count below 1, and -1 when a byte is missing; bytes already
// read then stay in the buffer. The timeout applies to each byte, so ten bytes at 500 ms can take
// nearly 5 seconds.
int TcpPrinter::read(char* buffer, int count) {
    if (!linkUp()) return 0;
    if (count <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        if (socket.next(buffer[i], readTimeout) != BufferedFd::Got::Byte) return -1;
    }
    return count;
}

std::vector<unsigned char> TcpPrinter::readBytes(int count) {
    if (!linkUp() || count <= 0) return {};
    const auto n = static_cast<std::size_t>(count);
    // All or nothing: with 4 of 6 bytes buffered it waits once, for up to 6 ms, and takes none
    // unless all 6 are there.
    if (socket.available() < n) {
        // The count doubles as the wait in milliseconds (6 ms for the status message).
        if (!socket.waitReadable(count)) return {};
        if (socket.available() < n) return {};  // a part stays buffered for later
    }
    std::string bytes = socket.take(n);
    return {bytes.begin(), bytes.end()};
}

// Unlike readBytes(), gives back whatever arrived before the first timeout or break.
std::vector<unsigned char> TcpPrinter::readAvailable(int count) {
    std::vector<unsigned char> out;
    if (!linkUp()) return out;
    for (int i = 0; i < count; ++i) {
        char c;
        if (socket.next(c, readTimeout) != BufferedFd::Got::Byte) break;
        out.push_back(static_cast<unsigned char>(c));
    }
    return out;
}

// Reads an answer of unknown length. It ends at CR LF, at a read timeout or when the line falls
// quiet after a byte; a closed link throws.
std::pair<bool, std::string> TcpPrinter::lineAnswer() {
    std::string text;
    char previous = 0;
    bool havePrevious = false;
    // Twenty steps make up a quarter of the read timeout: 2000 ms gives steps of 25 ms, so 500 ms
    // of silence ends the answer.
    const auto step = std::chrono::milliseconds(readTimeout / 4 / 20);
    for (;;) {
        char c;
        auto got = socket.next(c, readTimeout);
        if (got == BufferedFd::Got::Timeout) break;
        if (got == BufferedFd::Got::Closed) {
            std::string why = socket.lastError();
            closeSocket();
            throw detail::linkBroken(why);
        }
        text += c;
        if (havePrevious && previous == '\r' && c == '\n') break;
        if (socket.available() == 0) {
            for (int i = 0; i < 20 && socket.available() == 0; ++i) clock().sleepFor(step);
            if (socket.available() == 0) break;
        }
        previous = c;
        havePrevious = true;
    }
    auto crlf = text.find("\r\n");
    // The line end is cut off, but a bare CR LF is kept, so an empty line still counts as an
    // answer.
    if (crlf != std::string::npos && text != "\r\n") text.erase(crlf, 2);
    if (text.empty()) return {false, {}};
    return {true, text};
}

// A count of 0 asks for a line, a negative one fails. When bytes are missing, the part read is
// returned with false.
std::pair<bool, std::string> TcpPrinter::readAnswer(int count) {
    if (!linkUp()) return {false, {}};
    if (count == 0) return lineAnswer();
    std::string text;
    if (count < 0) return {false, {}};
    for (int i = 0; i < count; ++i) {
        char c;
        if (socket.next(c, readTimeout) != BufferedFd::Got::Byte) return {false, text};
        text += c;
    }
    return {true, text};
}

std::pair<bool, std::string> TcpPrinter::readAckAnswer(bool raw) {
    if (!isConnected()) return {false, {}};
    // The frame is parsed by readAckFrame(); a timeout and a closed link both reach it as false.
    return readAckFrame(raw, [this](char& c) { return socket.next(c, readTimeout) == BufferedFd::Got::Byte; });
}

}  // namespace orvik::zk7300::dal
