#pragma once
// Installs a clock as the program clock (ClockLocator) for one scope, so code that
// takes no clock of its own reads the test's time.
#include "foundation/Clock.h"

namespace testsupport {

class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { ClockLocator::set(&clock); }
    ~ScopedClock() { ClockLocator::set(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace testsupport
