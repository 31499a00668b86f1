#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

class RecordingLog final : public Log {
public:
    void log(int16_t code, const std::string& text) override {
        std::lock_guard<std::mutex> lock(m);
        lines.emplace_back(code, text);
    }
    std::vector<std::pair<int, std::string>> taken() {
        std::lock_guard<std::mutex> lock(m);
        return lines;
    }

private:
    std::mutex m;
    std::vector<std::pair<int, std::string>> lines;
};

class LogInstalled {
public:
    explicit LogInstalled(Log* log) { LogLocator::set(log); }
    ~LogInstalled() { LogLocator::set(nullptr); }
};

// Waits (without sleeping) until the dispatcher holds n queued calls.
void waitForQueued(const HeadlessMainThread& mt, size_t n) {
    while (mt.pendingCalls() < n) std::this_thread::yield();
}

}  // namespace

TEST(MainThread, InvokesFromManyThreadsRunOnTheMainThreadOneAtATime) {
    HeadlessMainThread mt;
    constexpr int kThreads = 8, kCalls = 200;
    long counter = 0;  // deliberately not atomic: only the main thread touches it
    std::atomic<int> offMain{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i)
                mt.invokeBlocking([&] {
                    if (!mt.isMainThread()) ++offMain;
                    ++counter;
                });
        });
    for (auto& w : workers) mt.joinPumping(w);
    EXPECT_EQ(counter, kThreads * kCalls);
    EXPECT_EQ(offMain, 0);
    EXPECT_TRUE(mt.isMainThread());
}

TEST(MainThread, InvokeOnTheMainThreadRunsInline) {
    HeadlessMainThread mt;
    bool ran = false;
    mt.invokeBlocking([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_THROW(mt.invokeBlocking([] { throw FmException(-1008, "no answer"); }), FmException);

    // A call invoked from a worker may itself invoke: it is already on the main thread.
    int depth = 0;
    std::thread w([&] { mt.invokeBlocking([&] { mt.invokeBlocking([&] { depth = 2; }); }); });
    mt.joinPumping(w);
    EXPECT_EQ(depth, 2);

    // Even after shutdown the main thread itself is not refused.
    mt.quit(0);
    ran = false;
    mt.invokeBlocking([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(MainThread, ExceptionsTravelBackToTheInvokingThread) {
    HeadlessMainThread mt;
    struct Custom : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    int fmCode = 0;
    std::string customText, plainText;
    bool sawInt = false;
    std::thread w([&] {
        try {
            mt.invokeBlocking([] { throw FmException(-1124, "error receipt"); });
        } catch (const FmException& e) {
            fmCode = e.code();
        }
        try {
            mt.invokeBlocking([] { throw Custom("custom"); });
        } catch (const Custom& e) {
            customText = e.what();
        }
        try {
            mt.invokeBlocking([] { throw std::logic_error("plain"); });
        } catch (const std::exception& e) {
            plainText = e.what();
        }
        try {
            mt.invokeBlocking([] { throw 42; });
        } catch (int) {
            sawInt = true;
        }
    });
    mt.joinPumping(w);
    EXPECT_EQ(fmCode, -1124);
    EXPECT_EQ(customText, "custom");
    EXPECT_EQ(plainText, "plain");
    EXPECT_TRUE(sawInt);
}

TEST(MainThread, WorkerJoinedWhileItStillInvokesAndPosts) {
    HeadlessMainThread mt;
    std::vector<int> order;
    std::atomic<bool> workerStarted{false};
    std::thread w([&] {
        workerStarted = true;
        for (int i = 0; i < 100; ++i) {
            mt.post([&order, i] { order.push_back(2 * i); });
            mt.invokeBlocking([&order, i] { order.push_back(2 * i + 1); });
        }
    });
    mt.joinPumping(w);  // the worker needs the main thread for every step
    EXPECT_FALSE(w.joinable());
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);

    std::thread none;
    mt.joinPumping(none);  // not joinable: nothing to do
}

TEST(MainThread, PostedCallsRunInOrderAndFailuresAreLogged) {
    RecordingLog log;
    LogInstalled installed(&log);
    HeadlessMainThread mt;
    std::string seen;
    mt.post([&] { seen += 'a'; });
    mt.post([&] { throw FmException(-1010, "port closed"); });
    mt.post([] { throw std::runtime_error("plain"); });
    mt.post([&] {
        seen += 'b';
        mt.post([&] { seen += 'd'; });  // queued behind what is already there
    });
    mt.post([&] { seen += 'c'; });
    mt.post([&] { mt.post([&] { mt.quit(3); }); });
    EXPECT_EQ(mt.run(), 3);
    EXPECT_EQ(seen, "abcd");
    auto lines = log.taken();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, -1010);
    EXPECT_NE(lines[0].second.find("port closed"), std::string::npos);
    EXPECT_NE(lines[1].second.find("plain"), std::string::npos);
}

TEST(MainThread, ShutdownReleasesAThreadWaitingInInvoke) {
    HeadlessMainThread mt;
    std::atomic<bool> ran{false};
    int code = 0;
    std::thread w([&] {
        try {
            mt.invokeBlocking([&] { ran = true; });
        } catch (const MainThreadShutdown& e) {
            code = e.code();
        }
    });
    waitForQueued(mt, 1);  // the worker waits in invoke; the main thread does not pump
    mt.quit(5);
    w.join();  // released without the main thread's help
    EXPECT_FALSE(ran);
    EXPECT_EQ(code, MainThreadShutdown::Code);
    EXPECT_TRUE(mt.isShuttingDown());

    // Afterwards invokes fail at once, posts are dropped and run() ends at once.
    std::thread late([&] { EXPECT_THROW(mt.invokeBlocking([] {}), MainThreadShutdown); });
    late.join();
    mt.post([&] { ran = true; });
    EXPECT_EQ(mt.run(), 5);
    EXPECT_FALSE(ran);
}

TEST(MainThread, QuitFromAnotherThreadWhileTheMainThreadIsBusy) {
    HeadlessMainThread mt;
    std::atomic<bool> release{false};
    std::atomic<int> failures{0};
    std::thread invoker;
    std::thread quitter;
    mt.post([&] {
        // The main thread is inside a call; a worker queues behind it and the
        // program is asked to end meanwhile.
        invoker = std::thread([&] {
            try {
                mt.invokeBlocking([] {});
            } catch (const MainThreadShutdown&) {
                ++failures;
            }
        });
        waitForQueued(mt, 1);
        quitter = std::thread([&] { mt.quit(9); });
        while (!mt.isShuttingDown()) std::this_thread::yield();
        release = true;
    });
    EXPECT_EQ(mt.run(), 9);
    EXPECT_TRUE(release);
    mt.joinPumping(invoker);
    mt.joinPumping(quitter);
    EXPECT_EQ(failures, 1);
}

TEST(MainThread, JoinDuringShutdownEndsAWorkerThatKeepsInvoking) {
    HeadlessMainThread mt;
    std::atomic<int> done{0};
    std::thread w([&] {
        try {
            for (;;) mt.invokeBlocking([&] { ++done; });
        } catch (const MainThreadShutdown&) {
        }
    });
    mt.waitWhilePumping([&] { return done >= 10; });
    mt.quit(0);
    mt.joinPumping(w);  // would hang if invokes kept waiting for a loop that has ended
    EXPECT_GE(done, 10);
}

TEST(MainThread, WaitWhilePumpingRunsCallsAndSeesWake) {
    HeadlessMainThread mt;
    std::atomic<bool> flag{false};
    int calls = 0;
    std::thread w([&] {
        mt.invokeBlocking([&] { ++calls; });
        flag = true;
        mt.wake();
    });
    mt.waitWhilePumping([&] { return flag.load(); });
    EXPECT_EQ(calls, 1);
    w.join();

    // Off the main thread it simply waits.
    std::atomic<bool> other{false};
    std::thread waiter([&] { mt.waitWhilePumping([&] { return other.load(); }); });
    other = true;
    mt.wake();
    waiter.join();
}

TEST(MainThread, RunBelongsToTheMainThread) {
    HeadlessMainThread mt;
    std::thread w([&] {
        EXPECT_FALSE(mt.isMainThread());
        EXPECT_THROW(mt.run(), std::logic_error);
    });
    w.join();
}

TEST(MainThread, LocatorHoldsTheDispatcherUntilItGoes) {
    EXPECT_EQ(MainThreadLocator::get(), nullptr);
    {
        HeadlessMainThread mt;
        MainThreadLocator::set(&mt);
        EXPECT_EQ(MainThreadLocator::get(), &mt);
    }
    EXPECT_EQ(MainThreadLocator::get(), nullptr);
}

// Timers follow a manual clock: time moves only when the test moves it.
class MainThreadTimerTest : public ::testing::Test {
protected:
    ManualClock clock;
    HeadlessMainThread mt{clock};

    // Lets the loop run everything that is due now.
    void settle() {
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
