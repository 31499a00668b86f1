#pragma once
// A bill channel: the TCP bill server or the input-file timer. The owner (the
// application model) binds the two callbacks, starts the channel when it can take a
// bill and stops it while one is processed. A channel never parses a bill: it wraps
// each one in a loader and hands that over through onBill, on the main thread. A bill
// the owner does not take stays with the channel: the owner always opens (start) or
// closes (close) the channel again when its readiness changes, and the bill is handed
// over again then, so no bill is lost between a channel that reads and an owner that
// is not ready yet (the start-up) or no longer.
#include "foundation/FmException.h"
#include "intake/BillLoader.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class Clock;
class ListenerConfig;
class MainThread;

namespace orvik::zk7300::dal {

class IBillListener {
public:
    virtual ~IBillListener();

    // Bound by the owner after construction and before start(); not changed while
    // the channel runs. Returns whether the owner took the bill; one it did not take
    // is kept and handed over again after the next start or close.
    std::function<bool(std::unique_ptr<IBillLoader>)> onBill;
    // A condition that ends the program (the terminate file).
    std::function<void(const FmException&)> onError;
    // A bill began to wait while the channel is closed for want of a working device
    // (see close): the owner may try the device meanwhile. Called once per waiting
    // bill, on the channel's thread; optional.
    std::function<void()> onBillWaiting;
    // The program stops (beginStop): a bill that a POS sent on a connection taken
    // before is no longer processed, but its POS is told so. It is handed here, on the
    // channel's thread (the main thread may take no calls any more), for the owner to
    // write its refusal; without it such a bill is dropped and logged. Optional.
    std::function<void()> onStopRefusal;

    virtual std::unique_ptr<IBillLoader> createLoader() = 0;
    // Answers the POS; channels without a way back ignore it.
    virtual void reply(const std::string& text) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Stopped while the owner is not ready to process bills (not while it processes
    // one): a bill that has waited `refuseAfter` is handed over through onBill all the
    // same, for the owner to refuse with its result written, instead of waiting for
    // the next start. A channel without such a hand-over just stops.
    virtual void close(std::chrono::milliseconds refuseAfter) {
        (void)refuseAfter;
        stop();
    }
    // Whether a bill may be waiting here: received or arriving, not yet handed over
    // (or dropped). Any thread; true when in doubt. While it holds, the owner's device
    // reads leave the POS's result files alone: they would pass for that bill's result.
    virtual bool holdsBill() { return false; }
    // The program stops: no bill is taken any more, and a POS that connects from now
    // on is not told that the program is ready; a bill on a connection taken before is
    // refused through onStopRefusal.
    virtual void beginStop() {}
};

// What a channel runs on. Null members are taken from the locators at use.
struct ListenerServices {
    MainThread* mainThread = nullptr;
    Clock* clock = nullptr;

    MainThread& main() const;  // throws FmException when no dispatcher is installed
    Clock& time() const;
};

// The channel for the settings: a TimerListenerConfig makes the input-file listener,
// a TcpListenerConfig the TCP bill server. Anything else (no channel configured) is
// refused with FmException -1240.
std::unique_ptr<IBillListener> createBillListener(const ListenerConfig* config, ListenerServices services = {});

}  // namespace orvik::zk7300::dal
