/*
 * Times one bill by difference: begin() snapshots the steady clock and three running wait totals,
 * and record() subtracts those snapshots from the values at its call.
 */
#include "model/BillTimes.h"

#include "foundation/PeerWaits.h"

namespace {

// The cast truncates towards zero, so 1999 ns is written as "1".
std::string micros(std::chrono::nanoseconds d) {
    return std::to_string(static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()));
}

}  // namespace

BillTimes BillTimes::begin() {
    BillTimes t;
    t.start_ = std::chrono::steady_clock::now();
    t.device_ = peerwaits::total(peerwaits::Peer::device);
    t.service_ = peerwaits::total(peerwaits::Peer::service);
    t.pauses_ = peerwaits::total(peerwaits::Peer::pause);
    return t;
}

// Leaves the snapshots unchanged, so a later call measures from the same start.
std::string BillTimes::record() const {
    using peerwaits::Peer;
    using peerwaits::total;
    return "\r\n<<< bill " + micros(std::chrono::steady_clock::now() - start_) + " us, device " +
           micros(total(Peer::device) - device_) + " us, eKasa " + micros(total(Peer::service) - service_) +
           " us, pauses " + micros(total(Peer::pause) - pauses_) + " us\r\n";
}
