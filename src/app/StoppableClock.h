#pragma once
// The program's clock: the system clock until the program stops; from then on every
// sleep passes at once and moves the steady time on to its deadline, so device code
// that waits through fixed pauses or polls until a steady deadline (seconds for a
// secure-store session) cannot hold the stop up. Sleeps run in short slices so both
// the caller's interrupt and the stop are seen.
#include "foundation/Clock.h"

#include <atomic>

class StoppableClock final : public Clock {
public:
    SystemTime now() const override { return system_.now(); }
    using Clock::utcOffset;
    std::chrono::seconds utcOffset(SystemTime at) const override { return system_.utcOffset(at); }
    SteadyTime steadyNow() const override {
        return system_.steadyNow() + std::chrono::nanoseconds(skippedNs_.load());
    }
    bool sleepUntil(SteadyTime deadline, SleepInterrupt& interrupt) override;

    // Every sleep from now on (and the ones in progress, within one slice) ends at once.
    void stop() { stopped_ = true; }
    bool isStopped() const { return stopped_.load(); }

private:
    SystemClock system_;
    std::atomic<bool> stopped_{false};
    std::atomic<long long> skippedNs_{0};  // time jumped over by sleeps after the stop
};
