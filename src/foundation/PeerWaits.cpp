#include "foundation/PeerWaits.h"

namespace peerwaits {

namespace {

thread_local int64_t sums[3] = {0, 0, 0};  // nanoseconds, by Peer

}  // namespace

void add(Peer peer, std::chrono::steady_clock::duration waited) noexcept {
    sums[static_cast<int>(peer)] += std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count();
}

std::chrono::nanoseconds total(Peer peer) noexcept { return std::chrono::nanoseconds(sums[static_cast<int>(peer)]); }

}  // namespace peerwaits
