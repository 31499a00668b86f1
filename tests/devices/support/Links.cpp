/*
 * Gives the device tests two links with the same reading calls. FakeLink serves bytes from a
 * string in memory and returns at once; FdLink talks to the simulator through a socket or
 * pseudo-terminal and waits up to a time-out. In FdLink the three answer readers all go through
 * read, so they share its waiting and its call count. The descriptor from connectTcp or openPty
 * belongs to the FdLink built on it, which closes it at the end.
 */
#include "devices/support/Links.h"

#include "foundation/FmException.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace chdutest {

// With nothing to give, the result is -1 if silence is to look like a time-out, otherwise 0.
// Asking for 5 with 3 bytes there returns those 3.
int FakeLink::read(char* buf, int count) {
    ++reads;
    if (incoming.empty() && silenceTimesOut) return -1;
    int n = std::min<int>(count, static_cast<int>(incoming.size()));
    std::copy_n(incoming.begin(), n, buf);
    incoming.erase(0, static_cast<std::size_t>(n));
    return n;
}

// A short answer is used up too: 2 bytes where 5 were asked for come back with false and are gone
// from incoming.
std::pair<bool, std::string> FakeLink::readAnswer(int count) {
    std::string s = incoming.substr(0, static_cast<std::size_t>(count));
    incoming.erase(0, s.size());
    return {static_cast<int>(s.size()) == count, s};
}

// All or nothing, unlike readAnswer: if too few bytes are there, they stay for a later call.
std::vector<unsigned char> FakeLink::readBytes(int count) {
    if (static_cast<int>(incoming.size()) < count) return {};
    std::vector<unsigned char> v(incoming.begin(), incoming.begin() + count);
    incoming.erase(0, static_cast<std::size_t>(count));
    return v;
}

std::vector<unsigned char> FakeLink::readAvailable(int count) {
    auto s = readAnswer(count).second;
    return {s.begin(), s.end()};
}

FdLink::~FdLink() {
    if (fd_ >= 0) ::close(fd_);
}

int FdLink::connectTcp(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw FmException(-1010, "Printer not connected");
    }
    // Sends small frames at once instead of holding them back to be joined with later ones.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int FdLink::openPty(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw FmException(-1010, "Printer not connected");
    // Raw mode passes every byte through unchanged. Otherwise the terminal could echo input,
    // translate line ends, act on control bytes or hold data back until a newline.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

void FdLink::write(const char* d, int n) {
    ++writeCalls;
    while (n > 0) {
        ssize_t w = ::write(fd_, d, static_cast<std::size_t>(n));
        if (w < 0) {
            // An interrupted or full descriptor is no failure: wait up to 100 ms for room, then
            // try the same bytes again.
            if (errno == EINTR || errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            throw FmException(-1008, "write failed");
        }
        // A write may take only part: if 4 of 10 bytes went out, the loop goes on with the other
        // 6.
        d += w;
        n -= static_cast<int>(w);
    }
}

// Reads up to count bytes: whatever is there in one call, then more while the
// rest arrives within the time-out.
int FdLink::read(char* buf, int count) {
    int got = 0;
    while (got < count) {
        // The time-out starts afresh for each piece, so a slow answer can take longer in all.
        // Silence gives the bytes so far, possibly 0, and not -1 as FakeLink can.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_) <= 0) {
            if (clock_) clock_->realWait(std::chrono::milliseconds(timeout_));
            break;
        }
        ++readCalls;
        ssize_t n = ::read(fd_, buf + got, static_cast<std::size_t>(count - got));
        if (n <= 0) break;
        got += static_cast<int>(n);
    }
    return got;
}

void FdLink::drop() {
    char buf[256];
    for (;;) {
        // A zero time-out means this discards only what has already arrived and does not wait for
        // more.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || ::read(fd_, buf, sizeof buf) <= 0) return;
    }
}

std::pair<bool, std::string> FdLink::readAnswer(int count) {
    std::string s(static_cast<std::size_t>(count), '\0');
    int n = read(s.data(), count);
    s.resize(static_cast<std::size_t>(n));
    return {n == count, s};
}

std::vector<unsigned char> FdLink::readBytes(int count) {
    int avail = 0;
    // Returns at once if nothing has arrived. With even one byte there, read waits for the rest,
    // so the result can be shorter than count.
    if (::ioctl(fd_, FIONREAD, &avail) != 0 || avail <= 0) return {};
    std::vector<unsigned char> v(static_cast<std::size_t>(count));
    int n = read(reinterpret_cast<char*>(v.data()), count);
    v.resize(static_cast<std::size_t>(n));
    return v;
}

std::vector<unsigned char> FdLink::readAvailable(int count) {
    std::vector<unsigned char> v(static_cast<std::size_t>(count));
    int n = read(reinterpret_cast<char*>(v.data()), count);
    v.resize(static_cast<std::size_t>(n));
    return v;
}

}  // namespace chdutest
