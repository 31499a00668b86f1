/*
 * Keeps per-thread sums of waits and of client CPU time, so no lock is needed and a thread sees
 * its own figures alone. ExchangeTimer splits its lifetime between the two sums when it ends, so
 * it must be destroyed on the thread that created it.
 */
#include "foundation/PeerWaits.h"

#include <algorithm>
#include <ctime>

namespace peerwaits {

namespace {

thread_local int64_t sums[3] = {0, 0, 0};  // nanoseconds, by Peer
thread_local int64_t work = 0;             // nanoseconds of client work

}  // namespace

void add(Peer peer, std::chrono::steady_clock::duration waited) noexcept {
    sums[static_cast<int>(peer)] += std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count();
}

std::chrono::nanoseconds total(Peer peer) noexcept { return std::chrono::nanoseconds(sums[static_cast<int>(peer)]); }

std::chrono::nanoseconds clientWork() noexcept { return std::chrono::nanoseconds(work); }

std::chrono::nanoseconds threadCpuTime() noexcept {
    timespec t{};
    // A failed end reading makes the CPU difference zero or negative; ~ExchangeTimer clamps it to
    // zero and counts the whole time as waiting.
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return std::chrono::nanoseconds(0);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

ExchangeTimer::ExchangeTimer(Peer peer) noexcept
    : peer_(peer), start_(std::chrono::steady_clock::now()), cpuStart_(threadCpuTime()) {}

ExchangeTimer::~ExchangeTimer() {
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    // The two clocks tick apart: the work is never more than the whole.
    const auto cpu = std::min(wall, std::max(std::chrono::nanoseconds(0), threadCpuTime() - cpuStart_));
    // With 50 ms of wall time and 8 ms of CPU time, 8 go here and 42 to the peer.
    work += cpu.count();
    add(peer_, wall - cpu);
}

}  // namespace peerwaits
