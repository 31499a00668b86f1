/*
 * Runs the shared typed rows against the headless main thread and then tests its timers on a
 * manual clock. A timer test starts a timer, advances the clock and pumps the loop, because ticks
 * run while this thread is inside a wait, a pumping join or run(). A test that expects a tick
 * waits for its count; one that expects none calls settle() first, so that a wrong tick has had
 * its chance to show.
 */
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "foundation/MainThreadRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace std::chrono_literals;

INSTANTIATE_TYPED_TEST_SUITE_P(Headless, MainThreadRows, HeadlessMainThread);

// Timers follow a manual clock: time moves only when the test moves it.
class MainThreadTimerTest : public ::testing::Test {
protected:
    ManualClock clock;
    // Built from clock, so clock must stay declared above it; destruction runs in reverse and the
    // loop goes first.
    HeadlessMainThread mt{clock};

    // Lets the loop run everything that is due now.
    void settle() {
        // When no tick is expected there is no count to wait for, so a posted marker bounds the
        // pumping instead.
        bool marker = false;
        mt.post([&] { marker = true; });
        mt.waitWhilePumping([&] { return marker; });
    }
};

TEST_F(MainThreadTimerTest, TicksOnTheMainThreadAtItsInterval) {
    int ticks = 0;
    bool onMain = true;
    auto timer = mt.createTimer([&] {
        onMain = onMain && mt.isMainThread();
        ++ticks;
    });
    timer->start(100ms);
    EXPECT_TRUE(timer->isActive());
    clock.advance(99ms);
    settle();
    EXPECT_EQ(ticks, 0);
    clock.advance(1ms);
    mt.waitWhilePumping([&] { return ticks == 1; });
    clock.advance(100ms);
    mt.waitWhilePumping([&] { return ticks == 2; });
    // Ten intervals pass at once, yet the count goes from 2 to 3, not to 12.
    clock.advance(1000ms);  // missed ticks are not caught up in a burst
    mt.waitWhilePumping([&] { return ticks == 3; });
    settle();
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(onMain);
}

TEST_F(MainThreadTimerTest, WakesASleepingLoopWhenTimePasses) {
    std::atomic<int> ticks{0};
    auto timer = mt.createTimer([&] {
        if (++ticks == 2) mt.quit(0);
    });
    timer->start(50ms);
    std::thread driver([&] {
        for (int i = 0; i < 2; ++i) {
            // Read before the advance; read after it, the count could already include the new tick
            // and the loop below would spin for ever.
            int before = ticks;
            clock.waitForSleepers(1);
            clock.advance(50ms);
            while (ticks == before) std::this_thread::yield();
        }
    });
    EXPECT_EQ(mt.run(), 0);
    driver.join();
    EXPECT_EQ(ticks, 2);
}

TEST_F(MainThreadTimerTest, ATickThatPumpsDoesNotReenterItsTimer) {
    int depth = 0, maxDepth = 0, ticks = 0, otherTicks = 0;
    auto other = mt.createTimer([&] { ++otherTicks; });
    auto timer = mt.createTimer([&] {
        ++ticks;
        maxDepth = std::max(maxDepth, ++depth);
        if (ticks == 1) {
            clock.advance(500ms);  // this timer is due again while its tick still runs
            bool marker = false;
            mt.post([&] { marker = true; });
            // The inner pump ends only once the other timer has ticked. Had this timer been
            // entered again here, depth would have reached 2 and maxDepth kept it.
            mt.waitWhilePumping([&] { return marker && otherTicks > 0; });
        }
        --depth;
    });
    timer->start(100ms);
    other->start(100ms);
    clock.advance(100ms);
    mt.waitWhilePumping([&] { return ticks >= 1 && depth == 0; });
    EXPECT_EQ(maxDepth, 1);
    EXPECT_GE(otherTicks, 1);  // other timers keep ticking meanwhile
}

TEST_F(MainThreadTimerTest, NoTickAfterStopReturns) {
    // Stopped from inside its own tick.
    int ticks = 0;
    // Declared empty first so that the callback can capture it by reference and stop the timer
    // that is calling it.
    std::unique_ptr<MainThreadTimer> timer;
    timer = mt.createTimer([&] {
        ++ticks;
        timer->stop();
    });
    timer->start(10ms);
    clock.advance(10ms);
    mt.waitWhilePumping([&] { return ticks == 1; });
    clock.advance(100ms);
    settle();
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(timer->isActive());

    // Stopped from another thread while a tick runs: stop waits for that tick.
    std::atomic<bool> stopping{false}, tickEnded{false}, endedBeforeStopReturned{false};
    std::atomic<int> ticks2{0};
    auto t2 = mt.createTimer([&] {
        ++ticks2;
        while (!stopping) std::this_thread::yield();
        for (int i = 0; i < 1000; ++i) std::this_thread::yield();  // give stop() time to block
        tickEnded = true;
    });
    t2->start(10ms);
    std::thread stopper([&] {
        while (ticks2 == 0) std::this_thread::yield();
        stopping = true;
        t2->stop();
        endedBeforeStopReturned = tickEnded.load();
    });
    clock.advance(10ms);
    // A plain join would hang: the stopper waits for ticks2 to rise, and that tick runs only while
    // this thread pumps.
    mt.joinPumping(stopper);
    EXPECT_TRUE(endedBeforeStopReturned);
    clock.advance(1000ms);
    settle();
    EXPECT_EQ(ticks2, 1);
}

TEST_F(MainThreadTimerTest, FailingTickIsLoggedAndTheTimerGoesOn) {
    RecordingLog log;
    LogInstalled installed(&log);
    int ticks = 0;
    auto timer = mt.createTimer([&] {
        ++ticks;
        throw FmException(-1008, "printer silent");
    });
    timer->start(10ms);
    clock.advance(10ms);
    mt.waitWhilePumping([&] { return ticks == 1; });
    clock.advance(10ms);
    mt.waitWhilePumping([&] { return ticks == 2; });
    ASSERT_EQ(log.taken().size(), 2u);
    EXPECT_EQ(log.taken()[0].first, -1008);
}

TEST_F(MainThreadTimerTest, RestartAndShutdown) {
    int ticks = 0;
    auto timer = mt.createTimer([&] { ++ticks; });
    timer->start(100ms);
    clock.advance(60ms);
    timer->start(100ms);  // restart: the interval counts from now
    // 120 ms have passed since the first start but only 60 since the second; the 40 below complete
    // the new interval.
    clock.advance(60ms);
    settle();
    EXPECT_EQ(ticks, 0);
    clock.advance(40ms);
    mt.waitWhilePumping([&] { return ticks == 1; });

    mt.quit(0);
    clock.advance(1000ms);
    mt.waitWhilePumping([] { return true; });
    EXPECT_EQ(ticks, 1);  // no tick once shutdown has begun
}
