#include "app/StoppableClock.h"

#include <algorithm>

bool StoppableClock::sleepUntil(SteadyTime deadline, SleepInterrupt& interrupt) {
    constexpr auto slice = std::chrono::milliseconds(20);
    for (;;) {
        if (stopped_ || interrupt.isStopped()) return false;
        SteadyTime now = steadyNow();
        if (now >= deadline) return true;
        SteadyTime until = deadline - now > slice ? now + slice : deadline;
        if (!system_.sleepUntil(until, interrupt)) return false;
    }
}
