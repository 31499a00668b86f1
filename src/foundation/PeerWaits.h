#pragma once
// Time a thread spends waiting rather than working: on the printer link, on the eKasa
// service, and in the fixed pauses of the program's clock (the device dialogue's pauses,
// retry pauses). Summed per thread, so the bill worker reads its own sums when a bill
// starts and when it ends and tells the bill's own time from its waits, while the
// status poller and the listener, waiting on their own threads, count for nothing. An
// add is one thread-local addition, cheap enough for every read of the printer link.
#include <chrono>
#include <cstdint>

namespace peerwaits {

enum class Peer { device, service, pause };

void add(Peer peer, std::chrono::steady_clock::duration waited) noexcept;
// Everything this thread waited on the peer since it started.
std::chrono::nanoseconds total(Peer peer) noexcept;

// Adds the time from its construction to its end.
class Timer {
public:
    explicit Timer(Peer peer) noexcept : peer_(peer), start_(std::chrono::steady_clock::now()) {}
    ~Timer() { add(peer_, std::chrono::steady_clock::now() - start_); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    Peer peer_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace peerwaits
