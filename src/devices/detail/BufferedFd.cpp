/*
 * Turns a descriptor it owns into a stream of single bytes. attach takes ownership and notes how
 * the descriptor may be read; fillNow then moves whatever has arrived into buf_ without waiting.
 * next hands out bytes from pos_ onwards and polls only when nothing unread is left. The end of
 * the stream shows as a false fillNow, with error_ holding the cause, or empty for an orderly end.
 */
#include "devices/detail/BufferedFd.h"

#include "foundation/PeerWaits.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

namespace orvik::zk7300::dal::detail {

// The old descriptor is closed first, so fd must not be the one already attached.
void BufferedFd::attach(int fd) {
    close();
    fd_ = fd;
    // Only a socket: an empty serial line in raw mode answers a read with 0, which
    // would read as the end of the stream.
    struct stat st {};
    const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
    nonBlockingSocket_ = flags >= 0 && (flags & O_NONBLOCK) != 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    error_.clear();
}

void BufferedFd::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buf_.clear();
    pos_ = 0;
}

bool BufferedFd::fillNow() {
    if (fd_ < 0) return false;
    // Consumed bytes are erased only when all are used up or more than 65536 have gathered, so the
    // unread rest is not shifted for each byte.
    if (pos_ > 0 && (pos_ == buf_.size() || pos_ > 65536)) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    char block[4096];
    for (;;) {
        // A non-blocking socket is read at once (an empty one says EAGAIN); any other
        // descriptor is asked first whether a read would return now.
        if (!nonBlockingSocket_) {
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, 0);
            if (r < 0) {
                if (errno == EINTR) continue;
                error_ = std::strerror(errno);
                return false;
            }
            if (r == 0) return true;
            if (p.revents & POLLNVAL) {
                error_ = "invalid descriptor";
                return false;
            }
        }
        ssize_t n = ::read(fd_, block, sizeof block);
        if (n > 0) {
            buf_.append(block, static_cast<std::size_t>(n));
            // A short read is taken to mean that nothing more is waiting; a full 4096-byte block
            // may have left more behind, so the loop goes on.
            if (static_cast<std::size_t>(n) < sizeof block) return true;
            continue;
        }
        if (n == 0) {
            error_.clear();
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        error_ = std::strerror(errno);
        return false;
    }
}

std::size_t BufferedFd::available() {
    fillNow();
    return buf_.size() - pos_;
}

bool BufferedFd::waitReadable(int timeoutMs) {
    if (pos_ < buf_.size()) return true;
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int r;
    peerwaits::Timer waiting(peerwaits::Peer::device);
    do r = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

BufferedFd::Got BufferedFd::next(char& byte, int timeoutMs) {
    using Steady = std::chrono::steady_clock;
    // The deadline is fixed once, so a signal or a wake without data does not lengthen the wait.
    // With 0 or less, fillNow still runs once before the time-out is reported.
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (pos_ < buf_.size()) {
            byte = buf_[pos_++];
            return Got::Byte;
        }
        if (!fillNow()) return Got::Closed;
        if (pos_ < buf_.size()) continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        if (left <= 0) return Got::Timeout;
        pollfd p{fd_, POLLIN, 0};
        peerwaits::Timer waiting(peerwaits::Peer::device);
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR) {
            error_ = std::strerror(errno);
            return Got::Closed;
        }
    }
}

std::string BufferedFd::take(std::size_t n) {
    // Asking for 10 bytes with 4 unread gives those 4.
    n = std::min(n, buf_.size() - pos_);
    std::string out = buf_.substr(pos_, n);
    pos_ += n;
    return out;
}

std::string BufferedFd::discardInput() {
    fillNow();
    std::string dropped = buf_.substr(pos_);
    buf_.clear();
    pos_ = 0;
    return dropped;
}

}  // namespace orvik::zk7300::dal::detail
