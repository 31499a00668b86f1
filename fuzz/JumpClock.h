#pragma once
// A clock for the fuzz targets on which time moves only by sleeping, by at least
// `minStep` each time: a wait for an answer that never comes ends after a few polls
// and a link's pauses cost nothing.
#include "foundation/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace fuzzing {

class JumpClock final : public Clock {
public:
    // 2025-01-01 12:00 UTC: a date that the readers' date checks accept.
    static constexpr std::chrono::seconds kDefaultStart{1735732800};

    explicit JumpClock(std::chrono::nanoseconds minStep = std::chrono::seconds(1),
                       std::chrono::seconds start = kDefaultStart)
        : minStep_(minStep), start_(start) {}

    SystemTime now() const override { return SystemTime{start_} + std::chrono::nanoseconds{t_.load()}; }
    using Clock::utcOffset;
    std::chrono::seconds utcOffset(SystemTime) const override { return {}; }
    SteadyTime steadyNow() const override { return SteadyTime{} + std::chrono::nanoseconds{t_.load()}; }
    bool sleepUntil(SteadyTime deadline, SleepInterrupt&) override {
        t_ += std::max<std::chrono::nanoseconds>(deadline - steadyNow(), minStep_).count();
        return true;
    }

private:
    std::chrono::nanoseconds minStep_;
    std::chrono::seconds start_;
    std::atomic<long long> t_{0};
};

}  // namespace fuzzing
