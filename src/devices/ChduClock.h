#pragma once
// The waits of the CHDU code go through this clock so tests can shorten them.
// (A program-wide clock is being added to foundation; this one can then adapt to it.)
#include <chrono>

namespace CHDU {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() = 0;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
    // The real steady clock; never null.
    static Clock& system();
};

}  // namespace CHDU
