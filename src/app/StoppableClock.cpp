/*
 * Sleeps in slices of at most 20 ms, so a 50 ms wait runs as 20, 20 and 10, and checks the
 * interrupt and the stop before each.
 */
#include "app/StoppableClock.h"

#include <algorithm>

bool StoppableClock::sleepUntil(SteadyTime deadline, SleepInterrupt& interrupt) {
    constexpr auto slice = std::chrono::milliseconds(20);
    for (;;) {
        if (interrupt.isStopped()) return false;
        if (stopped_) {
            // An endless deadline is not jumped to: it would leave the steady time at its maximum,
            // to overflow on the next tick.
            if (deadline == SteadyTime::max()) return false;
            auto left = deadline - steadyNow();
            if (left.count() > 0) skippedNs_ += std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            return true;
        }
        SteadyTime now = steadyNow();
        if (now >= deadline) return true;
        SteadyTime until = deadline - now > slice ? now + slice : deadline;
        if (!system_.sleepUntil(until, interrupt)) return false;
    }
}
