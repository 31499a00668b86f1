#pragma once
// The program's clock: the system clock, except that once the program stops every
// sleep ends at once. Device code waits through many fixed pauses (seconds for a
// secure-store session); when the operator stops the program during start-up those
// waits must not hold the stop up. Sleeps run in short slices so both the caller's
// interrupt and the stop are seen.
#include "foundation/Clock.h"

#include <atomic>

class StoppableClock final : public Clock {
public:
    SystemTime now() const override { return system_.now(); }
    using Clock::utcOffset;
    std::chrono::seconds utcOffset(SystemTime at) const override { return system_.utcOffset(at); }
    SteadyTime steadyNow() const override { return system_.steadyNow(); }
    bool sleepUntil(SteadyTime deadline, SleepInterrupt& interrupt) override;

    // Every sleep from now on (and the ones in progress, within one slice) ends at once.
    void stop() { stopped_ = true; }
    bool isStopped() const { return stopped_.load(); }

private:
    SystemClock system_;
    std::atomic<bool> stopped_{false};
};
