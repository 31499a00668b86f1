/*
 * Moves bytes between the simulator and one descriptor and records them by direction in the
 * Transcript. Reads go byte by byte through readByte(), which also watches the shared stop flag;
 * end of stream or a hard error sets closed_, after which reads return false and writes do
 * nothing. The transcript has a mutex of its own, so tests can read it while the device's thread
 * adds to it.
 */
#include "devsim/SimIo.h"

#include <cerrno>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "devsim/SimState.h"

namespace devsim {

void flushPush(SimState& state, SimIo& io) {
    std::string bytes;
    {
        std::lock_guard<std::mutex> l(state.m);
        // Swapping empties the queue under the lock, so the bytes are taken once and the possibly
        // slow write runs without it.
        bytes.swap(state.push);
    }
    io.write(bytes);
}

void Transcript::add(bool fromHost, const std::string& bytes) {
    std::lock_guard<std::mutex> l(m_);
    // Bytes are joined into one entry until the direction changes, so single-byte reads do not
    // give an entry each.
    if (!entries_.empty() && entries_.back().fromHost == fromHost)
        entries_.back().bytes += bytes;
    else
        entries_.push_back({fromHost, bytes});
}

std::vector<TranscriptEntry> Transcript::entries() const {
    std::lock_guard<std::mutex> l(m_);
    return entries_;
}

std::string Transcript::fromHost() const {
    std::lock_guard<std::mutex> l(m_);
    std::string s;
    for (auto& e : entries_)
        if (e.fromHost) s += e.bytes;
    return s;
}

std::string Transcript::toHost() const {
    std::lock_guard<std::mutex> l(m_);
    std::string s;
    for (auto& e : entries_)
        if (!e.fromHost) s += e.bytes;
    return s;
}

void Transcript::clear() {
    std::lock_guard<std::mutex> l(m_);
    entries_.clear();
}

SimIo::SimIo(int fd, Transcript& t, const std::atomic<bool>& stop, int readTimeoutMs)
    : fd_(fd), transcript_(t), stop_(stop), readTimeoutMs_(readTimeoutMs) {}

bool SimIo::readByte(uint8_t& out, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(timeoutMs < 0 ? readTimeoutMs_ : timeoutMs);
    while (!stop_ && !closed_) {
        pollfd p{fd_, POLLIN, 0};
        // Slices of 20 ms let a stop be noticed soon; the deadline is checked after each, so even
        // a time-out of 0 polls once.
        int r = ::poll(&p, 1, 20);
        if (r < 0 && errno != EINTR) {
            closed_ = true;
            return false;
        }
        if (r > 0) {
            ssize_t n = ::read(fd_, &out, 1);
            if (n == 1) {
                transcript_.add(true, std::string(1, static_cast<char>(out)));
                return true;
            }
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                closed_ = true;
                return false;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return false;
}

bool SimIo::readExact(std::size_t n, std::string& out, int timeoutMs) {
    out.clear();
    out.reserve(n);
    while (out.size() < n) {
        uint8_t b;
        // The time-out starts again for each byte; on failure out keeps what had arrived.
        if (!readByte(b, timeoutMs)) return false;
        out += static_cast<char>(b);
    }
    return true;
}

void SimIo::write(const std::string& bytes) {
    if (bytes.empty() || closed_) return;
    // Recorded before sending, so the bytes stay in the transcript even if the write then fails.
    transcript_.add(false, bytes);
    auto put = [&](const char* p, std::size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                if (errno == EINTR || errno == EAGAIN) {
                    pollfd pf{fd_, POLLOUT, 0};
                    ::poll(&pf, 1, 50);
                    continue;
                }
                closed_ = true;
                return;
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    };
    if (split) {
        for (char c : bytes) {
            put(&c, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    } else {
        put(bytes.data(), bytes.size());
    }
}

}  // namespace devsim
