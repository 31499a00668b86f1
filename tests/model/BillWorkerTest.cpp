// The bill worker alone: its slot, its readiness protocol, jobs, holds and the stop,
// driven with bills that the test holds at their start and lets end when it chooses.
#include "model/BillWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using orvik::zk7300::bll::BillWorker;

namespace {

using namespace std::chrono_literals;

// A bill whose text starts with "hold" waits at its start until released; one whose
// text holds "fail" ends failed. Everything run and every readiness applied is kept.
class Bench {
public:
    Bench()
        : worker(BillWorker::Hooks{[this](std::unique_ptr<IBillLoader> bill, bool refused) {
                                       return run(std::move(bill), refused);
                                   },
                                   [this](bool ready) { apply(ready); }, nullptr}) {
        worker.start();
    }
    ~Bench() {
        releaseAll();
        worker.stop();
    }

    static std::unique_ptr<IBillLoader> bill(const std::string& text) {
        return std::make_unique<BufferBillLoader>(text);
    }
    void release(const std::string& text) {
        std::lock_guard<std::mutex> l(m_);
        released_.insert(text);
        changed_.notify_all();
    }
    void releaseAll() {
        std::lock_guard<std::mutex> l(m_);
        all_ = true;
        changed_.notify_all();
    }
    // Real time: a worker that never gets there fails the test instead of hanging it.
    // Looked at on every change and every few milliseconds (the worker's own flags
    // change without telling the bench).
    bool waitFor(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        std::unique_lock<std::mutex> l(m_);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            changed_.wait_for(l, 2ms);
        }
        return true;
    }
    bool started(const std::string& text) {
        return waitFor([&] { return std::find(starts.begin(), starts.end(), text) != starts.end(); });
    }
    bool ended(std::size_t count) {
        return waitFor([&] { return ends.size() >= count && !worker.isProcessing(); });
    }
    // The worker has wholly ended what it took (applied its end, ran what was left).
    bool idle() {
        return waitFor([&] { return !worker.isProcessing() && starts.size() == ends.size(); });
    }
    std::vector<bool> appliedSnapshot() {
        std::lock_guard<std::mutex> l(m_);
        return applied;
    }
    void note(const std::string& what) {
        std::lock_guard<std::mutex> l(m_);
        events.push_back(what);
        changed_.notify_all();
    }

    // Run inside applyReadiness, before and after the flag is set (another thread's
    // offer or request while readiness is applied).
    std::function<void()> beforeApply;
    std::function<void()> duringApply;

    // Guarded by m_ (the worker writes, the test reads).
    std::vector<std::string> starts;
    std::vector<std::string> ends;
    std::vector<bool> refusedRuns;
    std::vector<bool> applied;
    std::vector<std::string> events;

    BillWorker worker;

private:
    BillWorker::BillEnd run(std::unique_ptr<IBillLoader> bill, bool refused) {
        if (BillWorker::runJob(*bill)) return {true, nullptr};
        const std::string text = bill->text();
        {
            std::unique_lock<std::mutex> l(m_);
            starts.push_back(text);
            refusedRuns.push_back(refused);
            changed_.notify_all();
            if (text.rfind("hold", 0) == 0) changed_.wait(l, [&] { return all_ || released_.count(text) > 0; });
        }
        const bool completed = text.find("fail") == std::string::npos && !refused;
        return {completed, [this, text] {
                    std::lock_guard<std::mutex> l(m_);
                    ends.push_back(text);
                    events.push_back("end " + text);
                    changed_.notify_all();
                }};
    }
    void apply(bool ready) {
        {
            std::lock_guard<std::mutex> l(m_);
            applied.push_back(ready);
        }
        if (beforeApply) std::exchange(beforeApply, nullptr)();
        worker.readinessApplied(ready);
        if (duringApply) std::exchange(duringApply, nullptr)();
        std::lock_guard<std::mutex> l(m_);
        changed_.notify_all();
    }

    std::mutex m_;
    std::condition_variable changed_;
    std::set<std::string> released_;
    bool all_ = false;
};

TEST(BillWorkerTest, ABillOfferedWhileNotReadyIsDroppedUnlessItIsToBeRefused) {
    Bench b;
    EXPECT_FALSE(b.worker.offer(Bench::bill("dropped")));
    EXPECT_FALSE(b.worker.isProcessing());

    // To be refused: taken, run as refused, and the worker closed again after it.
    ASSERT_TRUE(b.worker.offer(Bench::bill("hold refused"), true));
    ASSERT_TRUE(b.started("hold refused"));
    EXPECT_FALSE(b.worker.offer(Bench::bill("second refused"), true)) << "never beside another bill";
    b.release("hold refused");
    ASSERT_TRUE(b.ended(1));
    EXPECT_EQ(b.starts, (std::vector<std::string>{"hold refused"}));
    EXPECT_EQ(b.refusedRuns, (std::vector<bool>{true}));
    EXPECT_EQ(b.appliedSnapshot(), (std::vector<bool>{false}));
    EXPECT_FALSE(b.worker.isReady());
    EXPECT_FALSE(b.worker.lastBillCompleted());

    // Ready: taken once, the flag taken with it, so a second offer waits for the end.
    b.worker.setReady(true);
    ASSERT_TRUE(b.worker.offer(Bench::bill("hold taken")));
    EXPECT_FALSE(b.worker.isReady());
    EXPECT_FALSE(b.worker.offer(Bench::bill("beside")));
    b.release("hold taken");
    ASSERT_TRUE(b.ended(2));
    EXPECT_TRUE(b.worker.isReady());
    EXPECT_TRUE(b.worker.lastBillCompleted());
    EXPECT_EQ(b.refusedRuns, (std::vector<bool>{true, false}));
}

TEST(BillWorkerTest, AnAnnouncedBillTakesOnlyAFreeSlot) {
    Bench b;
    // Announced bills come whatever the readiness (a model served by announcements is
    // never "ready").
    ASSERT_TRUE(b.worker.offerAnnounced(Bench::bill("hold running")));
    ASSERT_TRUE(b.started("hold running"));
    EXPECT_FALSE(b.worker.billWaiting());
    ASSERT_TRUE(b.worker.offerAnnounced(Bench::bill("waiting")));
    EXPECT_TRUE(b.worker.billWaiting());
    EXPECT_FALSE(b.worker.offerAnnounced(Bench::bill("into the full slot")));
    b.release("hold running");
    ASSERT_TRUE(b.ended(2));
    EXPECT_FALSE(b.worker.billWaiting());
    EXPECT_EQ(b.starts, (std::vector<std::string>{"hold running", "waiting"}));
    EXPECT_EQ(b.ends, (std::vector<std::string>{"hold running", "waiting"}));
}

TEST(BillWorkerTest, AJobRunsInABillsPlaceAndAnActionWaitsForTheBillsEnd) {
    struct Case {
        const char* name;
        bool announced;
    };
    for (const Case& c : {Case{"offered", false}, Case{"announced", true}}) {
        SCOPED_TRACE(c.name);
        Bench b;
        if (!c.announced) b.worker.setReady(true);
        std::atomic<int> jobs{0};
        ASSERT_TRUE(b.worker.queueJob([&] { ++jobs; }, c.announced));
        ASSERT_TRUE(b.waitFor([&] { return jobs == 1 && !b.worker.isProcessing(); }));

        // Beside a running bill a job is refused; an action is left for its end.
        ASSERT_TRUE(c.announced ? b.worker.offerAnnounced(Bench::bill("hold bill"))
                                : b.worker.offer(Bench::bill("hold bill")));
        ASSERT_TRUE(b.started("hold bill"));
        EXPECT_FALSE(b.worker.queueJob([&] { ++jobs; }, c.announced));
        std::optional<bool> processingAtAction;
        std::optional<bool> readyAtAction;
        ASSERT_TRUE(b.worker.leaveForBillEnd([&] {
            processingAtAction = b.worker.isProcessing();
            readyAtAction = b.worker.isReady();
            b.note("action");
        }));
        b.release("hold bill");
        ASSERT_TRUE(b.waitFor([&] { return b.events.size() == 2; }));
        EXPECT_EQ(b.events, (std::vector<std::string>{"end hold bill", "action"}));
        EXPECT_EQ(processingAtAction, false) << "after the bill, never inside it";
        EXPECT_EQ(readyAtAction, true) << "after the end's readiness took effect";
        EXPECT_EQ(jobs, 1);
        EXPECT_FALSE(b.worker.leaveForBillEnd([] {})) << "no bill runs: the caller offers again";
    }
}

// What the end of a bill leaves: the readiness asked while it ran wins over the one
// its end implies, and a change asked while the end applies its readiness is applied
// after it before the bill counts as over.
TEST(BillWorkerTest, ReadinessAskedDuringABillTakesEffectAtItsEnd) {
    struct Case {
        const char* name;
        const char* bill;
        std::vector<bool> askedDuringBill;
        std::optional<bool> askedDuringEnd;
        std::vector<bool> appliedAtEnd;
        bool readyAfter;
    };
    const Case cases[] = {
        {"completed", "hold ok", {}, std::nullopt, {true}, true},
        {"failed", "hold fail", {}, std::nullopt, {}, false},
        {"completed, closed meanwhile", "hold ok", {false}, std::nullopt, {false}, false},
        {"failed, opened meanwhile", "hold fail", {true}, std::nullopt, {true}, true},
        {"asked twice, the last wins", "hold ok", {true, false}, std::nullopt, {false}, false},
        {"closed as the end applies", "hold ok", {}, false, {true, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.worker.setReady(true);
        ASSERT_TRUE(b.worker.offer(Bench::bill(c.bill)));
        ASSERT_TRUE(b.started(c.bill));
        const std::size_t before = b.appliedSnapshot().size();
        for (bool asked : c.askedDuringBill) b.worker.setReady(asked);
        EXPECT_EQ(b.appliedSnapshot().size(), before) << "nothing applied while the bill runs";
        std::optional<bool> processingWhenAsked;
        if (c.askedDuringEnd)
            b.duringApply = [&, ready = *c.askedDuringEnd] {
                processingWhenAsked = b.worker.isProcessing();
                b.worker.setReady(ready);
            };
        b.release(c.bill);
        ASSERT_TRUE(b.ended(1));
        const auto applied = b.appliedSnapshot();
        EXPECT_EQ(std::vector<bool>(applied.begin() + static_cast<long>(before), applied.end()), c.appliedAtEnd);
        EXPECT_EQ(b.worker.isReady(), c.readyAfter);
        if (c.askedDuringEnd) {
            EXPECT_EQ(processingWhenAsked, true) << "the bill counts as running until then";
        }
    }
}

TEST(BillWorkerTest, ABillAcceptedAsTheEndAppliesReadinessKeepsTheBillRunning) {
    Bench b;
    b.worker.setReady(true);
    ASSERT_TRUE(b.worker.offer(Bench::bill("hold first")));
    ASSERT_TRUE(b.started("hold first"));
    std::optional<bool> taken;
    b.duringApply = [&] { taken = b.worker.offer(Bench::bill("hold next")); };
    b.release("hold first");
    ASSERT_TRUE(b.started("hold next"));
    EXPECT_EQ(taken, true);
    EXPECT_TRUE(b.worker.isProcessing()) << "the next bill keeps the flag";
    b.release("hold next");
    ASSERT_TRUE(b.ended(2));
    EXPECT_TRUE(b.worker.isReady());
}

// A bill offered while a readiness change is being applied (outside the worker's lock:
// closing a channel may wait for the main thread) began under the readiness before it;
// what was asked is what stands after that bill.
TEST(BillWorkerTest, AChangeAppliedAsABillSlipsInStandsAfterThatBill) {
    struct Case {
        const char* name;
        bool asked;
        const char* bill;
        bool readyAfter;
    };
    const Case cases[] = {
        {"closed as a bill slips in that completes", false, "hold ok", false},
        {"closed as a bill slips in that fails", false, "hold fail", false},
        {"opened, a bill taken at once that completes", true, "hold ok", true},
        {"opened, a bill taken at once that fails", true, "hold fail", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.worker.setReady(!c.asked);
        std::optional<bool> taken;
        // Closing: the bill takes the flag before it is cleared; opening: right after
        // it is set.
        (c.asked ? b.duringApply : b.beforeApply) = [&] { taken = b.worker.offer(Bench::bill(c.bill)); };
        b.worker.setReady(c.asked);
        ASSERT_EQ(taken, true);
        ASSERT_TRUE(b.started(c.bill));
        b.release(c.bill);
        ASSERT_TRUE(b.ended(1));
        EXPECT_EQ(b.worker.isReady(), c.readyAfter);
    }
}

// A hold closes a ready worker for work done off it and opens it again only when
// nobody changed the readiness meanwhile; a bill that comes first keeps the hold out.
TEST(BillWorkerTest, AReadinessHoldLeavesTheReadinessOfABillsEnd) {
    {
        SCOPED_TRACE("no bill: closed while held, ready after");
        Bench b;
        b.worker.setReady(true);
        BillWorker::ReadinessHold hold(b.worker);
        EXPECT_FALSE(b.worker.isReady());
        EXPECT_FALSE(b.worker.offer(Bench::bill("kept out")));
        hold.restore();
        EXPECT_TRUE(b.worker.isReady());
    }
    {
        SCOPED_TRACE("a bill accepted at the hold's look: the hold stays out of it");
        Bench b;
        b.worker.setReady(true);
        b.worker.beforeReadinessHold = [&] { ASSERT_TRUE(b.worker.offer(Bench::bill("hold first"))); };
        BillWorker::ReadinessHold hold(b.worker);
        b.worker.beforeReadinessHold = nullptr;
        ASSERT_TRUE(b.started("hold first"));
        b.release("hold first");
        ASSERT_TRUE(b.ended(1));
        EXPECT_TRUE(b.worker.isReady());
        b.worker.setReady(false);
        hold.restore();
        EXPECT_FALSE(b.worker.isReady()) << "the hold was never taken: it opens nothing";
    }
    {
        SCOPED_TRACE("opened and a bill failed while held: the failure's closed state stands");
        Bench b;
        b.worker.setReady(true);
        BillWorker::ReadinessHold hold(b.worker);
        b.worker.setReady(true);
        ASSERT_TRUE(b.worker.offer(Bench::bill("hold fail")));
        b.release("hold fail");
        ASSERT_TRUE(b.ended(1));
        EXPECT_FALSE(b.worker.isReady());
        hold.restore();
        EXPECT_FALSE(b.worker.isReady());
    }
    {
        SCOPED_TRACE("taken on the worker itself: nothing touched");
        Bench b;
        b.worker.setReady(true);
        std::atomic<int> readyInside{-1};
        ASSERT_TRUE(b.worker.queueJob(
            [&] {
                b.worker.readinessApplied(true);
                BillWorker::ReadinessHold hold(b.worker);
                readyInside = b.worker.isReady() ? 1 : 0;
                hold.restore();
            },
            false));
        ASSERT_TRUE(b.waitFor([&] { return readyInside >= 0 && !b.worker.isProcessing(); }));
        EXPECT_EQ(readyInside, 1);
    }
}

TEST(BillWorkerTest, TheStopDropsTheWaitingBillAndWaitsForTheRunningOne) {
    Bench b;
    ASSERT_TRUE(b.worker.offerAnnounced(Bench::bill("hold running")));
    ASSERT_TRUE(b.started("hold running"));
    ASSERT_TRUE(b.worker.offerAnnounced(Bench::bill("waiting")));
    b.worker.readinessApplied(true);
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        b.worker.stop();
        stopped = true;
    });
    // The stop is under way once the flag is cleared (its first step).
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (b.worker.isReady() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    const bool flagCleared = !b.worker.isReady();
    const bool stoppedEarly = stopped;
    b.release("hold running");
    stopper.join();
    EXPECT_TRUE(flagCleared);
    EXPECT_FALSE(stoppedEarly) << "the stop did not wait for the running bill";
    EXPECT_EQ(b.ends, (std::vector<std::string>{"hold running"}));
    EXPECT_EQ(b.starts, (std::vector<std::string>{"hold running"})) << "the waiting bill is dropped";
    EXPECT_FALSE(b.worker.isProcessing());
    EXPECT_FALSE(b.worker.billWaiting());
    b.worker.setReady(true);
    EXPECT_FALSE(b.worker.offer(Bench::bill("after the stop")));
}

}  // namespace
