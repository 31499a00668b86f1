#include "foundation/Clock.h"
#include "foundation/Random.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

Clock::SystemTime utc(int y, int mon, int d, int h) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace

TEST(SystemClock, NowOffsetAndSteadyTime) {
    SystemClock c;
    auto diff = c.now() - std::chrono::system_clock::now();
    EXPECT_LT(std::chrono::abs(diff), 5s);
    // The tests run in Europe/Bratislava: CET in winter, CEST in summer.
    EXPECT_EQ(c.utcOffset(utc(2025, 1, 15, 12)), 1h);
    EXPECT_EQ(c.utcOffset(utc(2025, 7, 15, 12)), 2h);
    EXPECT_EQ(c.utcOffset(utc(2025, 3, 30, 0)), 1h);  // the switch is at 01:00 UTC
    EXPECT_EQ(c.utcOffset(utc(2025, 3, 30, 1)), 2h);
    auto a = c.steadyNow();
    EXPECT_LE(a, c.steadyNow());
    EXPECT_EQ(&ClockLocator::get(), &ClockLocator::get());
}

TEST(SystemClock, SleepsAreCutShortByWakeAndStop) {
    SystemClock c;
    SleepInterrupt intr;
    EXPECT_TRUE(c.sleepFor(1ms, intr));

    // A wake given before the sleep ends that sleep, once.
    intr.wake();
    EXPECT_FALSE(c.sleepFor(1h, intr));
    EXPECT_TRUE(c.sleepFor(0ms, intr));

    // A wake from another thread ends a long sleep.
    std::atomic<bool> result{true};
    std::thread sleeper([&] { result = c.sleepFor(1h, intr); });
    // Keep waking until the sleeper is gone: the wake may come before it sleeps.
    std::atomic<bool> joined{false};
    std::thread waker([&] {
        while (!joined) {
            intr.wake();
            std::this_thread::yield();
        }
    });
    sleeper.join();
    joined = true;
    waker.join();
    EXPECT_FALSE(result);

    // A stop ends every sleep until reset, also one without a deadline.
    intr.stop();
    EXPECT_TRUE(intr.isStopped());
    EXPECT_FALSE(c.sleepFor(1h, intr));
    EXPECT_FALSE(c.sleepUntil(Clock::SteadyTime::max(), intr));
    intr.reset();
    EXPECT_TRUE(c.sleepFor(0ms, intr));
    EXPECT_TRUE(c.sleepFor(-5ms, intr));
}

TEST(ManualClock, MovesOnlyByHand) {
    ManualClock c(utc(2025, 6, 1, 10), 2h);
    EXPECT_EQ(c.now(), utc(2025, 6, 1, 10));
    EXPECT_EQ(c.utcOffset(), 2h);
    auto s0 = c.steadyNow();
    c.advance(90min);
    EXPECT_EQ(c.now(), utc(2025, 6, 1, 10) + 90min);
    EXPECT_EQ(c.steadyNow() - s0, 90min);
    c.setNow(utc(2024, 1, 1, 0));  // a wall-clock adjustment leaves steady time alone
    EXPECT_EQ(c.now(), utc(2024, 1, 1, 0));
    EXPECT_EQ(c.steadyNow() - s0, 90min);
    c.setUtcOffset(1h);
    EXPECT_EQ(c.utcOffset(c.now()), 1h);
    c.advance(-5s);  // time never runs backwards
    EXPECT_EQ(c.steadyNow() - s0, 90min);
}

TEST(ManualClock, SleepersWakeWhenTheirTimeHasPassed) {
    ManualClock c;
    std::atomic<int> state{0};  // 0 sleeping, 1 woke by time, 2 woke by interrupt
    SleepInterrupt intr;
    std::thread sleeper([&] { state = c.sleepFor(5s, intr) ? 1 : 2; });
    c.waitForSleepers(1);
    c.advance(4s);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(c.sleepers(), 1u);
    c.advance(1s);
    sleeper.join();
    EXPECT_EQ(state, 1);
    EXPECT_EQ(c.sleepers(), 0u);

    std::thread stopped([&] { state = c.sleepFor(1h, intr) ? 1 : 2; });
    c.waitForSleepers(1);
    intr.stop();
    stopped.join();
    EXPECT_EQ(state, 2);
    EXPECT_FALSE(c.sleepFor(0s, intr));  // stopped: even a zero sleep reports the stop

    intr.reset();
    EXPECT_TRUE(c.sleepFor(0s, intr));  // a due sleep returns at once without time moving
}

TEST(ClockLocator, InstallsAndFallsBackToTheSystemClock) {
    ManualClock manual;
    ClockLocator::set(&manual);
    EXPECT_EQ(&ClockLocator::get(), &manual);
    ClockLocator::set(nullptr);
    EXPECT_EQ(&ClockLocator::get(), &Clock::system());
}

TEST(RandomSource, MersenneDrawsWithinBothBounds) {
    MersenneRandomSource r;
    std::set<int32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        int32_t v = r.uniformInt(1, 5);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 5);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(r.uniformInt(5, 5), 5);
    EXPECT_THROW(r.uniformInt(6, 5), std::invalid_argument);
    int32_t lo = r.uniformInt(INT32_MIN, INT32_MAX);
    (void)lo;

    MersenneRandomSource a(42), b(42);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(a.uniformInt(100, 999), b.uniformInt(100, 999));
}

TEST(RandomSource, ScriptedValuesComeFirstThenAFixedSequence) {
    ScriptedRandomSource r({3, 777});
    EXPECT_EQ(r.uniformInt(1, 5), 3);
    EXPECT_EQ(r.uniformInt(100, 999), 777);
    ScriptedRandomSource again;
    std::vector<int32_t> first, second;
    for (int i = 0; i < 5; ++i) first.push_back(r.uniformInt(0, 1000000));
    for (int i = 0; i < 5; ++i) second.push_back(again.uniformInt(0, 1000000));
    EXPECT_EQ(first, second);
    EXPECT_EQ(r.calls(), 7u);

    r.push(10);
    EXPECT_THROW(r.uniformInt(1, 5), std::logic_error);
    EXPECT_THROW(r.uniformInt(2, 1), std::invalid_argument);
}

TEST(RandomLocator, InstallsAndFallsBack) {
    ScriptedRandomSource scripted({4});
    RandomLocator::set(&scripted);
    EXPECT_EQ(RandomLocator::get().uniformInt(1, 9), 4);
    RandomLocator::set(nullptr);
    EXPECT_NE(&RandomLocator::get(), static_cast<RandomSource*>(&scripted));
    int32_t v = RandomLocator::get().uniformInt(1, 9);
    EXPECT_GE(v, 1);
    EXPECT_LE(v, 9);
}
