#pragma once
// A clock for the device tests whose time moves only when somebody sleeps on it: a
// sleep returns at once with the time moved on to its deadline, so every wait of the
// code under test is counted, never measured. Against a real peer (the simulator) a
// divisor lets one part of each sleep pass in real time as well, so the peer is given
// its chance to answer while the waits keep their number.
#include "foundation/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace chdutest {

class StepClock final : public Clock {
public:
    // realDivisor 0: no real time passes; n: each sleep also waits 1/n of itself.
    explicit StepClock(int realDivisor = 0) : divisor_(realDivisor) {}

    SystemTime now() const override { return SystemTime{std::chrono::seconds{1735732800}} + elapsed(); }
    using Clock::utcOffset;
    std::chrono::seconds utcOffset(SystemTime) const override { return std::chrono::hours{1}; }
    SteadyTime steadyNow() const override { return SteadyTime{} + elapsed(); }

    bool sleepUntil(SteadyTime deadline, SleepInterrupt& interrupt) override {
        if (interrupt.isStopped() || deadline == SteadyTime::max()) return false;
        auto d = deadline - steadyNow();
        if (d <= std::chrono::nanoseconds::zero()) return true;
        if (divisor_ > 0) std::this_thread::sleep_for(d / divisor_);
        ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
        ++sleeps_;
        return true;
    }

    // A link that waited this long in real time for a peer moves the clock as far as
    // the real share of a sleep would have: the wait times the divisor.
    void realWait(std::chrono::nanoseconds real) {
        if (divisor_ > 0) ns_ += (real * divisor_).count();
    }

    std::chrono::nanoseconds elapsed() const { return std::chrono::nanoseconds{ns_.load()}; }
    std::chrono::milliseconds slept() const { return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()); }
    long sleeps() const { return sleeps_.load(); }

private:
    int divisor_;
    std::atomic<long long> ns_{0};
    std::atomic<long> sleeps_{0};
};

// Real time, running k times faster: for waits on a real peer through a real link,
// whose reads take real time the clock cannot count. Each of the code's waits
// stays in proportion to the peer's real answer times.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(int factor, SystemTime start = SystemTime{std::chrono::seconds{1735732800}})
        : k_(factor), start_(start) {}

    SystemTime now() const override { return start_ + elapsed(); }
    using Clock::utcOffset;
    std::chrono::seconds utcOffset(SystemTime) const override { return std::chrono::hours{1}; }
    SteadyTime steadyNow() const override { return SteadyTime{} + elapsed(); }

    bool sleepUntil(SteadyTime deadline, SleepInterrupt& interrupt) override {
        while (steadyNow() < deadline) {
            if (interrupt.isStopped()) return false;
            auto left = (deadline - steadyNow()) / k_;
            std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(5)));
        }
        return true;
    }

private:
    std::chrono::nanoseconds elapsed() const { return (std::chrono::steady_clock::now() - origin_) * k_; }

    int k_;
    SystemTime start_;
    const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

// The scaled clock while a test sets up, the system clock from useSystemClock() on:
// what the test measures then runs on the real clock, the slow setup before it does
// not. Switch only while nothing waits on the clock.
class ScaledThenSystemClock final : public Clock {
public:
    explicit ScaledThenSystemClock(int factor) : scaled_(factor) {}
    void useSystemClock() { system_ = true; }

    SystemTime now() const override { return current().now(); }
    using Clock::utcOffset;
    std::chrono::seconds utcOffset(SystemTime at) const override { return current().utcOffset(at); }
    SteadyTime steadyNow() const override { return current().steadyNow(); }
    bool sleepUntil(SteadyTime deadline, SleepInterrupt& interrupt) override {
        return current().sleepUntil(deadline, interrupt);
    }

private:
    Clock& current() const { return system_ ? Clock::system() : scaled_; }

    mutable ScaledClock scaled_;
    std::atomic<bool> system_{false};
};

}  // namespace chdutest
