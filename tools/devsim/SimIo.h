#pragma once
// Byte I/O of the simulator over one file descriptor (socket or pty master), with a
// transcript of every byte and the write-side faults (split answers, delays).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace devsim {

struct TranscriptEntry {
    bool fromHost;  // true: host to device
    std::string bytes;
};

class Transcript {
public:
    void add(bool fromHost, const std::string& bytes);
    std::vector<TranscriptEntry> entries() const;
    std::string fromHost() const;
    std::string toHost() const;
    void clear();

private:
    mutable std::mutex m_;
    std::vector<TranscriptEntry> entries_;
};

class SimIo {
public:
    SimIo(int fd, Transcript& transcript, const std::atomic<bool>& stop, int readTimeoutMs);
    // One byte; false after the time-out, on end of stream or when stopping.
    bool readByte(uint8_t& out, int timeoutMs = -1);
    // Exactly n bytes, each within the read time-out (or timeoutMs when given).
    bool readExact(std::size_t n, std::string& out, int timeoutMs = -1);
    void write(const std::string& bytes);
    bool closed() const { return closed_; }
    int readTimeoutMs() const { return readTimeoutMs_; }
    // Every following write goes out one byte at a time with a short pause.
    std::atomic<bool> split{false};

private:
    int fd_;
    Transcript& transcript_;
    const std::atomic<bool>& stop_;
    int readTimeoutMs_;
    bool closed_ = false;
};

struct SimState;
// Writes the bytes queued for the host unasked.
void flushPush(SimState& state, SimIo& io);

}  // namespace devsim
