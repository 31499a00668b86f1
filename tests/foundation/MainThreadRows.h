#pragma once
// The rules every main-thread dispatcher keeps (foundation/MainThread.h), as one typed
// suite: tests/foundation instantiates it for HeadlessMainThread, tests/gui for the Qt
// dispatcher. A dispatcher type here is default-constructible on the main thread and
// tells how many calls wait in its queue (pendingCalls).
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

namespace mainthread_rows {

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
template <class Dispatcher>
void waitForQueued(const Dispatcher& mt, size_t n) {
    while (mt.pendingCalls() < n) std::this_thread::yield();
}

}  // namespace mainthread_rows

template <class Dispatcher>
class MainThreadRows : public ::testing::Test {};
TYPED_TEST_SUITE_P(MainThreadRows);

using mainthread_rows::LogInstalled;
using mainthread_rows::RecordingLog;
using mainthread_rows::waitForQueued;

TYPED_TEST_P(MainThreadRows, InvokesFromManyThreadsRunOnTheMainThreadOneAtATime) {
    TypeParam mt;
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

TYPED_TEST_P(MainThreadRows, InvokeOnTheMainThreadRunsInline) {
    TypeParam mt;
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

TYPED_TEST_P(MainThreadRows, ExceptionsTravelBackToTheInvokingThread) {
    TypeParam mt;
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

TYPED_TEST_P(MainThreadRows, WorkerJoinedWhileItStillInvokesAndPosts) {
    TypeParam mt;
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

TYPED_TEST_P(MainThreadRows, PostedCallsRunInOrderAndFailuresAreLogged) {
    RecordingLog log;
    LogInstalled installed(&log);
    TypeParam mt;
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

TYPED_TEST_P(MainThreadRows, ShutdownReleasesAThreadWaitingInInvoke) {
    TypeParam mt;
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

TYPED_TEST_P(MainThreadRows, QuitFromAnotherThreadWhileTheMainThreadIsBusy) {
    TypeParam mt;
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

TYPED_TEST_P(MainThreadRows, JoinDuringShutdownEndsAWorkerThatKeepsInvoking) {
    TypeParam mt;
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

TYPED_TEST_P(MainThreadRows, WaitWhilePumpingRunsCallsAndSeesWake) {
    TypeParam mt;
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

TYPED_TEST_P(MainThreadRows, RunBelongsToTheMainThread) {
    TypeParam mt;
    std::thread w([&] {
        EXPECT_FALSE(mt.isMainThread());
        EXPECT_THROW(mt.run(), std::logic_error);
    });
    w.join();
}

TYPED_TEST_P(MainThreadRows, LocatorHoldsTheDispatcherUntilItGoes) {
    EXPECT_EQ(MainThreadLocator::get(), nullptr);
    {
        TypeParam mt;
        MainThreadLocator::set(&mt);
        EXPECT_EQ(MainThreadLocator::get(), &mt);
    }
    EXPECT_EQ(MainThreadLocator::get(), nullptr);
}

REGISTER_TYPED_TEST_SUITE_P(MainThreadRows,
                            InvokesFromManyThreadsRunOnTheMainThreadOneAtATime,
                            InvokeOnTheMainThreadRunsInline,
                            ExceptionsTravelBackToTheInvokingThread,
                            WorkerJoinedWhileItStillInvokesAndPosts,
                            PostedCallsRunInOrderAndFailuresAreLogged,
                            ShutdownReleasesAThreadWaitingInInvoke,
                            QuitFromAnotherThreadWhileTheMainThreadIsBusy,
                            JoinDuringShutdownEndsAWorkerThatKeepsInvoking,
                            WaitWhilePumpingRunsCallsAndSeesWake,
                            RunBelongsToTheMainThread,
                            LocatorHoldsTheDispatcherUntilItGoes);
