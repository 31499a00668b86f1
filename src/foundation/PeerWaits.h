#pragma once
// Time a thread spends waiting rather than working: on the printer link, on the eKasa
// service, and in the fixed pauses of the program's clock (the device dialogue's pauses,
// retry pauses). Summed per thread, so the bill worker reads its own sums when a bill
// starts and when it ends and tells the bill's own time from its waits, while the
// status poller and the listener, waiting on their own threads, count for nothing. An
// add is one thread-local addition, cheap enough for every read of the printer link.
// An exchange over TLS is partly the program's own work (the handshake, encryption,
// reading the answer), done on the waiting thread: ExchangeTimer counts the thread's CPU
// time in it as client work and only the rest as the wait.
#include <chrono>
#include <cstdint>

namespace peerwaits {

enum class Peer { device, service, pause };

void add(Peer peer, std::chrono::steady_clock::duration waited) noexcept;
// Everything this thread waited on the peer since it started.
std::chrono::nanoseconds total(Peer peer) noexcept;
// The CPU time this thread spent in exchanges with peers since it started.
std::chrono::nanoseconds clientWork() noexcept;
// This thread's CPU time so far.
std::chrono::nanoseconds threadCpuTime() noexcept;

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

// Adds the time from its construction to its end as a wait on the peer, less this
// thread's CPU time meanwhile, which it adds to the client work.
class ExchangeTimer {
public:
    explicit ExchangeTimer(Peer peer) noexcept;
    ~ExchangeTimer();
    ExchangeTimer(const ExchangeTimer&) = delete;
    ExchangeTimer& operator=(const ExchangeTimer&) = delete;

private:
    Peer peer_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::nanoseconds cpuStart_;
};

}  // namespace peerwaits
