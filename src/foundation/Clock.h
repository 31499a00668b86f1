#pragma once
// Time as the program sees it, injectable so that time-dependent rules and waits
// can be tested fast and deterministically: wall-clock now and the local UTC
// offset, a monotonic now for intervals, and sleeps that a wake or a stop cuts
// short. SystemClock is the real one; ManualClock is moved by hand in tests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

// Cuts sleeps short. wake() ends the sleep in progress (or the next one, when
// none is in progress) once; stop() ends every sleep from now on at once.
class SleepInterrupt {
public:
    void wake();
    void stop();
    bool isStopped() const;
    // Forgets a stop and a pending wake.
    void reset();

private:
    friend class SystemClock;
    friend class ManualClock;
    // Under m_: true when a sleep must end, consuming a pending wake.
    bool takeLocked();

    mutable std::mutex m_;
    std::condition_variable cv_;
    bool woken_ = false;
    bool stopped_ = false;
};

class Clock {
public:
    using SystemTime = std::chrono::system_clock::time_point;
    using SteadyTime = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual SystemTime now() const = 0;
    // Offset of local time from UTC at the given moment (east positive, DST included).
    virtual std::chrono::seconds utcOffset(SystemTime at) const = 0;
    std::chrono::seconds utcOffset() const { return utcOffset(now()); }
    // Monotonic time for intervals and deadlines.
    virtual SteadyTime steadyNow() const = 0;

    // Sleeps until the deadline of this clock. True when the time passed, false when
    // the interrupt cut the sleep short. SteadyTime::max() sleeps until interrupted.
    virtual bool sleepUntil(SteadyTime deadline, SleepInterrupt& interrupt) = 0;
    bool sleepFor(std::chrono::nanoseconds duration, SleepInterrupt& interrupt);
    // An uninterruptible sleep.
    bool sleepFor(std::chrono::nanoseconds duration);

    // The real clock, shared by the whole program.
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    SystemTime now() const override;
    using Clock::utcOffset;
    std::chrono::seconds utcOffset(SystemTime at) const override;
    SteadyTime steadyNow() const override;
    bool sleepUntil(SteadyTime deadline, SleepInterrupt& interrupt) override;
};

// Time stands still until advance() moves it; sleepers whose deadline is reached
// wake then. The steady time starts at an arbitrary fixed point.
class ManualClock final : public Clock {
public:
    explicit ManualClock(SystemTime start = SystemTime{std::chrono::seconds{1735732800}},  // 2025-01-01 12:00 UTC
                         std::chrono::seconds utcOffset = std::chrono::hours{1});

    SystemTime now() const override;
    using Clock::utcOffset;
    std::chrono::seconds utcOffset(SystemTime at) const override;
    SteadyTime steadyNow() const override;
    bool sleepUntil(SteadyTime deadline, SleepInterrupt& interrupt) override;

    // Moves both times forward and wakes the sleepers that are due.
    void advance(std::chrono::nanoseconds by);
    // Sets the wall-clock time alone (a clock adjustment); steady time is unaffected.
    void setNow(SystemTime t);
    void setUtcOffset(std::chrono::seconds offset);

    // Threads now inside sleepUntil.
    size_t sleepers() const;
    // Blocks (in real time) until at least n threads sleep on this clock.
    void waitForSleepers(size_t n) const;

private:
    std::atomic<long long> wallNs_;
    std::atomic<long long> steadyNs_{0};
    std::atomic<long long> offsetS_;

    mutable std::mutex m_;
    mutable std::condition_variable sleepersChanged_;
    std::vector<SleepInterrupt*> sleepers_;
};

// The program-wide clock for code that has no clock handed in. Does not take
// ownership; nullptr installs the system clock.
class ClockLocator {
public:
    static void set(Clock* clock) noexcept;
    static Clock& get() noexcept;

private:
    static std::atomic<Clock*> slot_;
};
