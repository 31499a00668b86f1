/*
 * Runs the shared main thread rows on the Qt implementation, then tests its timers. In the timer
 * tests the test body is itself the main thread, so ticks come while it pumps, and the waits pump
 * until a condition or a deadline is met. The tests cover a tick that throws, a tick that pumps,
 * stops from inside and outside a tick, and shutdown.
 */
#include "foundation/MainThreadRows.h"
#include "gui/common/QtMainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

INSTANTIATE_TYPED_TEST_SUITE_P(Qt, MainThreadRows, QtMainThread);

// Timers on Qt's own clock: real time, short intervals, so the rows check what must
// hold (order, no overlap, nothing after stop) rather than exact counts.
class QtMainThreadTimer : public ::testing::Test {
protected:
    // Outlives the timers, which are locals of the test bodies.
    QtMainThread mt;
};

TEST_F(QtMainThreadTimer, TicksOnTheMainThreadAndAFailingTickIsLogged) {
    RecordingLog log;
    LogInstalled installed(&log);
    int ticks = 0;
    bool onMain = true;
    auto timer = mt.createTimer([&] {
        onMain = onMain && mt.isMainThread();
        // The second tick throws; reaching a third shows that the timer goes on, and the single
        // log line that only the failure was logged.
        if (++ticks == 2) throw FmException(-1008, "printer silent");
    });
    timer->start(5ms);
    EXPECT_TRUE(timer->isActive());
    mt.waitWhilePumping([&] { return ticks >= 3; });
    EXPECT_TRUE(onMain);
    auto lines = log.taken();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, -1008);
}

TEST_F(QtMainThreadTimer, ATickThatPumpsDoesNotReenterItsTimer) {
    int depth = 0, maxDepth = 0, ticks = 0, otherTicks = 0;
    auto other = mt.createTimer([&] { ++otherTicks; });
    std::unique_ptr<MainThreadTimer> timer;
    timer = mt.createTimer([&] {
        ++ticks;
        maxDepth = std::max(maxDepth, ++depth);
        if (ticks == 1) {
            // At 2 ms a tick, 50 ms would let this timer fire again inside its own tick; depth
            // would then reach 2. The other timer must still tick meanwhile.
            auto until = std::chrono::steady_clock::now() + 50ms;  // several of its own intervals
            mt.waitWhilePumping([&] { return std::chrono::steady_clock::now() >= until && otherTicks > 0; });
        }
        --depth;
    });
    timer->start(2ms);
    other->start(2ms);
    mt.waitWhilePumping([&] { return ticks >= 2 && depth == 0; });
    EXPECT_EQ(maxDepth, 1);
    EXPECT_GE(otherTicks, 1);
}

TEST_F(QtMainThreadTimer, NoTickAfterStopReturns) {
    // Stopped from inside its own tick.
    int ticks = 0;
    // Declared before it is assigned because the tick itself calls stop on it.
    std::unique_ptr<MainThreadTimer> timer;
    timer = mt.createTimer([&] {
        ++ticks;
        timer->stop();
    });
    timer->start(2ms);
    mt.waitWhilePumping([&] { return ticks == 1; });
    auto until = std::chrono::steady_clock::now() + 30ms;
    mt.waitWhilePumping([&] { return std::chrono::steady_clock::now() >= until; });
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(timer->isActive());

    // Stopped from another thread while a tick runs: stop waits for that tick.
    std::atomic<bool> stopping{false}, tickEnded{false}, endedBeforeStopReturned{false};
    std::atomic<int> ticks2{0};
    auto t2 = mt.createTimer([&] {
        ++ticks2;
        while (!stopping) std::this_thread::yield();
        std::this_thread::sleep_for(5ms);  // give stop() time to block
        tickEnded = true;
    });
    t2->start(2ms);
    // Waits until a tick has begun, lets that tick go on, then stops the timer; the flag keeps
    // whether the tick had ended when stop returned.
    std::thread stopper([&] {
        while (ticks2 == 0) std::this_thread::yield();
        stopping = true;
        t2->stop();
        endedBeforeStopReturned = tickEnded.load();
    });
    // A plain join would hang: the stopper waits for a first tick, which needs this thread to
    // pump.
    mt.joinPumping(stopper);
    EXPECT_TRUE(endedBeforeStopReturned);
    until = std::chrono::steady_clock::now() + 30ms;
    mt.waitWhilePumping([&] { return std::chrono::steady_clock::now() >= until; });
    EXPECT_EQ(ticks2, 1);
}

TEST_F(QtMainThreadTimer, StartedFromAWorkerAndSilentAfterShutdown) {
    std::atomic<int> ticks{0};
    auto timer = mt.createTimer([&] { ++ticks; });
    std::thread starter([&] { timer->start(2ms); });
    mt.joinPumping(starter);
    mt.waitWhilePumping([&] { return ticks >= 1; });
    // The timer is never stopped here, so the unchanged count over the next 30 ms is due to quit
    // alone.
    mt.quit(0);
    int seen = ticks;
    auto until = std::chrono::steady_clock::now() + 30ms;
    mt.waitWhilePumping([&] { return std::chrono::steady_clock::now() >= until; });
    EXPECT_EQ(ticks, seen);
}
