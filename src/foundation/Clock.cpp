/*
 * Gives sleeps that another thread can cut short, on the real clock or on one moved by hand. A
 * sleeper waits on the condition variable of its SleepInterrupt, and both clocks consult the same
 * flags there: a stop lasts until reset, while a wake is used up by one sleep. sleepUntil returns
 * true when the deadline ended the sleep and false when an interrupt did. ClockLocator hands out
 * the current clock.
 */
#include "foundation/Clock.h"

#include "foundation/PeerWaits.h"
#include "foundation/TimeUtil.h"

#include <algorithm>

void SleepInterrupt::wake() {
    {
        std::lock_guard<std::mutex> lock(m_);
        // The flag stays set when nobody is sleeping, so the next sleep on this interrupt ends at
        // once.
        woken_ = true;
    }
    cv_.notify_all();
}

void SleepInterrupt::stop() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stopped_ = true;
    }
    cv_.notify_all();
}

bool SleepInterrupt::isStopped() const {
    std::lock_guard<std::mutex> lock(m_);
    return stopped_;
}

void SleepInterrupt::reset() {
    std::lock_guard<std::mutex> lock(m_);
    stopped_ = false;
    woken_ = false;
}

// The caller must hold m_. Stop is tested first and leaves a pending wake in place.
bool SleepInterrupt::takeLocked() {
    if (stopped_) return true;
    if (woken_) {
        woken_ = false;
        return true;
    }
    return false;
}

bool Clock::sleepFor(std::chrono::nanoseconds duration, SleepInterrupt& interrupt) {
    SteadyTime start = steadyNow();
    // Comparing with the room left avoids overflow in start + duration; a duration too long
    // becomes the "no deadline" value.
    SteadyTime deadline = duration > SteadyTime::max() - start ? SteadyTime::max()
                          : duration.count() <= 0           ? start
                                                            : start + duration;
    return sleepUntil(deadline, interrupt);
}

bool Clock::sleepFor(std::chrono::nanoseconds duration) {
    // Nobody else can reach this interrupt, so just the deadline ends the sleep.
    SleepInterrupt never;
    return sleepFor(duration, never);
}

namespace {
SystemClock gSystemClock;
}

Clock& Clock::system() { return gSystemClock; }

Clock::SystemTime SystemClock::now() const { return std::chrono::system_clock::now(); }

std::chrono::seconds SystemClock::utcOffset(SystemTime at) const {
    std::tm tm = localTime(std::chrono::system_clock::to_time_t(at));
    return std::chrono::seconds{tm.tm_gmtoff};
}

Clock::SteadyTime SystemClock::steadyNow() const { return std::chrono::steady_clock::now(); }

bool SystemClock::sleepUntil(SteadyTime deadline, SleepInterrupt& interrupt) {
    peerwaits::Timer pausing(peerwaits::Peer::pause);
    std::unique_lock<std::mutex> lock(interrupt.m_);
    auto cut = [&] { return interrupt.takeLocked(); };
    // The farthest time point means no deadline; a plain wait avoids time arithmetic that could
    // overflow inside wait_until.
    if (deadline == SteadyTime::max()) {
        interrupt.cv_.wait(lock, cut);
        return false;
    }
    return !interrupt.cv_.wait_until(lock, deadline, cut);
}

ManualClock::ManualClock(SystemTime start, std::chrono::seconds utcOffset)
    : wallNs_(std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count()),
      offsetS_(utcOffset.count()) {}

Clock::SystemTime ManualClock::now() const {
    return SystemTime{std::chrono::duration_cast<SystemTime::duration>(std::chrono::nanoseconds{wallNs_.load()})};
}

std::chrono::seconds ManualClock::utcOffset(SystemTime) const { return std::chrono::seconds{offsetS_.load()}; }

Clock::SteadyTime ManualClock::steadyNow() const {
    // Starts well away from the epoch so that "now minus an interval" stays valid.
    return SteadyTime{std::chrono::hours{24}} +
           std::chrono::duration_cast<SteadyTime::duration>(std::chrono::nanoseconds{steadyNs_.load()});
}

bool ManualClock::sleepUntil(SteadyTime deadline, SleepInterrupt& interrupt) {
    {
        std::lock_guard<std::mutex> lock(m_);
        // Registered before the first look at the time, so a concurrent advance either finds this
        // sleeper in the list or has already moved the time it will read.
        sleepers_.push_back(&interrupt);
    }
    sleepersChanged_.notify_all();
    bool timeReached = false;
    {
        std::unique_lock<std::mutex> lock(interrupt.m_);
        // Interrupt first, as with the real clock.
        interrupt.cv_.wait(lock, [&] {
            if (interrupt.takeLocked()) return true;
            timeReached = steadyNow() >= deadline;
            return timeReached;
        });
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), &interrupt));
    }
    sleepersChanged_.notify_all();
    return timeReached;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    if (by.count() > 0) {
        steadyNs_.fetch_add(by.count());
        wallNs_.fetch_add(by.count());
    }
    // Holding m_ keeps each listed interrupt from leaving while it is notified. A sleeper never
    // holds both locks at once, so taking its lock inside this one cannot deadlock.
    std::lock_guard<std::mutex> lock(m_);
    for (SleepInterrupt* s : sleepers_) {
        // Taking the sleeper's lock orders the new time before its next check.
        { std::lock_guard<std::mutex> g(s->m_); }
        s->cv_.notify_all();
    }
}

void ManualClock::setNow(SystemTime t) {
    // Moves wall time alone; steady time and the sleepers' deadlines stay as they were.
    wallNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

void ManualClock::setUtcOffset(std::chrono::seconds offset) { offsetS_.store(offset.count()); }

size_t ManualClock::sleepers() const {
    std::lock_guard<std::mutex> lock(m_);
    return sleepers_.size();
}

void ManualClock::waitForSleepers(size_t n) const {
    std::unique_lock<std::mutex> lock(m_);
    sleepersChanged_.wait(lock, [&] { return sleepers_.size() >= n; });
}

std::atomic<Clock*> ClockLocator::slot_{&gSystemClock};

// Null brings back the system clock. The clock is not owned and must outlive its use; release here
// and acquire in get make its construction visible to other threads.
void ClockLocator::set(Clock* clock) noexcept { slot_.store(clock ? clock : &gSystemClock, std::memory_order_release); }

Clock& ClockLocator::get() noexcept { return *slot_.load(std::memory_order_acquire); }
