/*
 * Measures a bill by difference: begin() keeps the steady clock and the running wait sums as they
 * stand, and record() subtracts them from the values at the moment it is called. begin() therefore
 * comes first, and record() may be called again later for a longer span. report() sends that text
 * to a file and keeps every failure to itself.
 */
#include "model/bills/BillTimes.h"

#include "foundation/OwnEntry.h"
#include "foundation/PeerWaits.h"

#include <cstdlib>
#include <fcntl.h>

namespace {

std::string micros(std::chrono::nanoseconds d) {
    // The cast cuts towards zero, so 1999 ns is written as "1".
    return std::to_string(static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()));
}

}  // namespace

BillTimes BillTimes::begin() {
    BillTimes t;
    t.start_ = std::chrono::steady_clock::now();
    t.device_ = peerwaits::total(peerwaits::Peer::device);
    t.service_ = peerwaits::total(peerwaits::Peer::service);
    t.pauses_ = peerwaits::total(peerwaits::Peer::pause);
    t.clientWork_ = peerwaits::clientWork();
    return t;
}

std::string BillTimes::record() const {
    using peerwaits::Peer;
    using peerwaits::total;
    return "bill " + micros(std::chrono::steady_clock::now() - start_) + " us, device " +
           micros(total(Peer::device) - device_) + " us, eKasa " + micros(total(Peer::service) - service_) +
           " us, pauses " + micros(total(Peer::pause) - pauses_) + " us, eKasa client work " +
           micros(peerwaits::clientWork() - clientWork_) + " us\n";
}

void BillTimes::report() const {
    // Being static, the variable is looked up at the first report only; a change of the
    // environment after that has no effect.
    static const char* const path = std::getenv("EKASA_BILL_TIMES");
    if (!path || !*path) return;
    try {
        // Appended only to the program's own file, never through a link.
        OwnFileStream(path, O_WRONLY | O_APPEND | O_CREAT, 0600) << record();
    } catch (...) {
        // A measurement that cannot be written is lost; the bill is not.
    }
}
