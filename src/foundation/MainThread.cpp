/*
 * Runs queued calls and timer ticks on one main thread and lets other threads wait for results
 * there. Calls and timers live in a shared core guarded by one mutex; the loop takes work out
 * under that lock and runs it unlocked, so a call may itself post, start timers or pump again. One
 * condition variable reports finished calls, finished ticks, wakes and shutdown to waiting
 * threads, while a separate interrupt ends the loop's own sleep. Shutdown sets its flag and
 * empties the queue in one locked step, after which no call is queued and no further tick starts.
 */
#include "foundation/MainThread.h"

#include "foundation/DispatcherCore.h"

#include "foundation/Clock.h"
#include "foundation/Log.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

std::atomic<MainThread*> MainThreadLocator::slot_{nullptr};

void MainThreadLocator::set(MainThread* mainThread) noexcept { slot_.store(mainThread, std::memory_order_release); }

MainThread* MainThreadLocator::get() noexcept { return slot_.load(std::memory_order_acquire); }

void MainThreadLocator::release(MainThread* mainThread) noexcept {
    // The slot is cleared only if it still holds this dispatcher, so one destroyed late does not
    // remove a successor that was installed meanwhile.
    slot_.compare_exchange_strong(mainThread, nullptr, std::memory_order_acq_rel);
}

// Must be called from inside a catch block: the bare throw re-raises the exception being handled
// so that its type can be sorted out here, and with none in flight it would end the program. An
// FmException is logged under its own code, everything else under -1.
void logDispatcherFailure(const char* where) noexcept {
    try {
        throw;
    } catch (const FmException& e) {
        LogLocator::get()->log(static_cast<int16_t>(e.code()), std::string(where) + ": " + e.what());
    } catch (const std::exception& e) {
        LogLocator::get()->log(-1, std::string(where) + ": " + e.what());
    } catch (...) {
        LogLocator::get()->log(-1, std::string(where) + ": unknown exception");
    }
}

void DispatcherCore::wakeAll() {
    {
        std::lock_guard<std::mutex> lock(m);
        ++wakeSeq;
    }
    changed.notify_all();
    wakeLoop();
}

void DispatcherCore::joinPumping(std::thread& thread) {
    if (!thread.joinable()) return;
    // On the main thread the helper below would wait for this thread to end while this thread
    // pumps for the helper, so joining oneself is refused before any helper starts.
    if (thread.get_id() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur), "joinPumping");
    if (!isMain()) {
        thread.join();
        return;
    }
    // A helper joins the worker and wakes the loop, so the main thread never blocks
    // while the worker may be waiting for it.
    std::atomic<bool> finished{false};
    std::exception_ptr joinError;
    std::shared_ptr<DispatcherCore> core = shared_from_this();
    std::thread joiner([&thread, &finished, &joinError, core] {
        try {
            thread.join();
        } catch (...) {
            joinError = std::current_exception();
        }
        finished = true;
        core->wakeLoop();
    });
    try {
        pumpUntil([&] { return finished.load(); });
    } catch (...) {
        // The helper refers to locals of this frame, and destroying a joinable std::thread ends
        // the program, so it is joined before the exception leaves. This blocks without pumping
        // until the worker ends.
        joiner.join();
        throw;
    }
    joiner.join();
    if (joinError) std::rethrow_exception(joinError);
}

void DispatcherCore::waitWhilePumping(const std::function<bool()>& done) {
    if (isMain()) {
        pumpUntil(done);
        return;
    }
    // done() runs without the lock, so it may take the lock itself. A wake that falls between
    // done() and reading wakeSeq is already counted in seen and does not end the wait; the
    // kRecheck timeout then brings the next check.
    for (;;) {
        if (done()) return;
        std::unique_lock<std::mutex> lock(m);
        uint64_t seen = wakeSeq;
        changed.wait_for(lock, kRecheck, [&] { return wakeSeq != seen; });
    }
}

void DispatcherCore::quit(int code) {
    {
        std::lock_guard<std::mutex> lock(m);
        // The first code wins: quit(2) followed by quit(0) makes run() return 2.
        if (!quitRequested) firstExitCode = code;
        quitRequested = true;
    }
    beginShutdown();
}

int DispatcherCore::exitCode() const {
    std::lock_guard<std::mutex> lock(m);
    return firstExitCode;
}

struct HeadlessMainThread::Core final : DispatcherCore {
    struct Pending {
        std::exception_ptr error;
        bool done = false;
        bool cancelled = false;
    };
    struct Item {
        std::function<void()> call;
        Pending* pending;  // null for a posted call
    };
    struct Timer {
        std::function<void()> tick;
        std::chrono::nanoseconds interval{0};
        Clock::SteadyTime due{};
        bool active = false;
        bool running = false;
        uint64_t generation = 0;
    };

    explicit Core(Clock& c) : clock(c) {}

    Clock& clock;
    SleepInterrupt loopWake;

    std::deque<Item> queue;
    std::vector<std::shared_ptr<Timer>> timers;

    void wakeLoop() override { loopWake.wake(); }
    void pumpUntil(const std::function<bool()>& done) override { pump(done); }

    void beginShutdown() override {
        std::deque<Item> dropped;
        {
            std::lock_guard<std::mutex> lock(m);
            shuttingDown = true;
            dropped.swap(queue);
            // Callers check the flag and enqueue under this same lock, so each call is either
            // refused or found here. A waiting caller owns its Pending on its stack and cannot
            // leave before the lock is released; after that the pointers may dangle and must not
            // be followed. A call already taken from the queue is not cancelled and finishes
            // normally.
            for (Item& it : dropped)
                if (it.pending) it.pending->cancelled = true;
        }
        changed.notify_all();
        loopWake.wake();
        // The dropped calls are destroyed here, outside the lock.
    }

    bool runOneCall() {
        Item it;
        {
            std::lock_guard<std::mutex> lock(m);
            if (queue.empty()) return false;
            it = std::move(queue.front());
            queue.pop_front();
        }
        if (it.pending) {
            std::exception_ptr error;
            try {
                it.call();
            } catch (...) {
                error = std::current_exception();
            }
            it.call = nullptr;  // the caller's captures go before the caller moves on
            {
                std::lock_guard<std::mutex> lock(m);
                it.pending->error = std::move(error);  // the caller alone owns it from here
                it.pending->done = true;
            }
            changed.notify_all();
        } else {
            try {
                it.call();
            } catch (...) {
                logDispatcherFailure("Posted call failed");
            }
        }
        return true;
    }

    bool runDueTimer() {
        std::shared_ptr<Timer> t;
        uint64_t generation = 0;
        {
            std::lock_guard<std::mutex> lock(m);
            if (shuttingDown) return false;
            Clock::SteadyTime now = clock.steadyNow();
            // Picks the earliest due timer; on a tie the one created first wins. A running timer
            // is passed over, so a tick that pumps cannot re-enter itself.
            for (const auto& c : timers)
                if (c->active && !c->running && c->due <= now && (!t || c->due < t->due)) t = c;
            if (!t) return false;
            t->running = true;
            generation = t->generation;
        }
        try {
            t->tick();
        } catch (...) {
            logDispatcherFailure("Timer tick failed");
        }
        {
            std::lock_guard<std::mutex> lock(m);
            t->running = false;
            // A changed generation means the timer was stopped or restarted during the tick, and
            // the due time set by start() must stand. Otherwise, with a 100 ms interval and a due
            // time of 1000, a tick ending at 1030 is next due at 1100, and one ending at 1250 at
            // 1350.
            if (t->active && t->generation == generation) {
                Clock::SteadyTime now = clock.steadyNow();
                Clock::SteadyTime next = t->due + t->interval;
                t->due = next > now ? next : now + t->interval;  // missed ticks are skipped, not caught up
            }
        }
        changed.notify_all();
        return true;
    }

    Clock::SteadyTime nextDeadline() {
        std::lock_guard<std::mutex> lock(m);
        Clock::SteadyTime next = Clock::SteadyTime::max();
        if (shuttingDown) return next;
        // A running timer still carries its old due time; counting it would keep a nested pump
        // from sleeping.
        for (const auto& t : timers)
            if (t->active && !t->running) next = std::min(next, t->due);
        return next;
    }

    void pump(const std::function<bool()>& done) {
        for (;;) {
            if (done()) return;
            // Queued calls go before timers: a tick runs only when the queue was found empty, and
            // done() is asked again after each piece of work.
            if (runOneCall()) continue;
            if (runDueTimer()) continue;
            if (done()) return;
            Clock::SteadyTime deadline = nextDeadline();
            Clock::SteadyTime recheck = clock.steadyNow() + DispatcherCore::kRecheck;
            clock.sleepUntil(std::min(deadline, recheck), loopWake);
        }
    }
};

namespace {

class HeadlessTimer final : public MainThreadTimer {
public:
    HeadlessTimer(std::shared_ptr<HeadlessMainThread::Core> core, std::shared_ptr<HeadlessMainThread::Core::Timer> t)
        : core_(std::move(core)), t_(std::move(t)) {}

    // The timer leaves the list only after stop(). When a tick destroys its own timer, the loop's
    // shared pointer keeps the running function alive until it returns.
    ~HeadlessTimer() override {
        stop();
        std::lock_guard<std::mutex> lock(core_->m);
        auto& v = core_->timers;
        v.erase(std::remove(v.begin(), v.end(), t_), v.end());
    }

    void start(std::chrono::milliseconds interval) override {
        {
            std::lock_guard<std::mutex> lock(core_->m);
            // With a zero interval the timer would be due again as soon as its tick ended, and the
            // loop would never sleep.
            t_->interval = std::max(interval, std::chrono::milliseconds{1});
            t_->due = core_->clock.steadyNow() + t_->interval;
            t_->active = true;
            ++t_->generation;
        }
        core_->loopWake.wake();  // the loop may be sleeping towards a later deadline
    }

    void stop() override {
        std::unique_lock<std::mutex> lock(core_->m);
        t_->active = false;
        ++t_->generation;
        // On the main thread a running tick is further up this very stack.
        if (!core_->isMain()) core_->changed.wait(lock, [&] { return !t_->running; });
    }

    bool isActive() const override {
        std::lock_guard<std::mutex> lock(core_->m);
        return t_->active;
    }

private:
    std::shared_ptr<HeadlessMainThread::Core> core_;
    std::shared_ptr<HeadlessMainThread::Core::Timer> t_;
};

}  // namespace

HeadlessMainThread::HeadlessMainThread(Clock& clock) : core_(std::make_shared<Core>(clock)) {}

HeadlessMainThread::HeadlessMainThread() : HeadlessMainThread(Clock::system()) {}

// Timers share ownership of the core, so they may be destroyed after the dispatcher.
HeadlessMainThread::~HeadlessMainThread() {
    core_->beginShutdown();
    MainThreadLocator::release(this);
}

bool HeadlessMainThread::isMainThread() const { return core_->isMain(); }

void HeadlessMainThread::invokeBlocking(std::function<void()> call) {
    // Queued from the main thread, the call would wait for a loop that this very wait keeps from
    // running.
    if (core_->isMain()) {
        call();
        return;
    }
    // The queue holds a bare pointer to this local, so the wait below has no timeout: leaving
    // before done or cancelled is set would let the main thread write into a dead frame.
    Core::Pending pending;
    {
        std::lock_guard<std::mutex> lock(core_->m);
        if (core_->shuttingDown) throw MainThreadShutdown();
        core_->queue.push_back(Core::Item{std::move(call), &pending});
    }
    core_->loopWake.wake();
    {
        std::unique_lock<std::mutex> lock(core_->m);
        core_->changed.wait(lock, [&] { return pending.done || pending.cancelled; });
    }
    if (pending.cancelled) throw MainThreadShutdown();
    if (pending.error) std::rethrow_exception(pending.error);
}

void HeadlessMainThread::post(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> lock(core_->m);
        if (core_->shuttingDown) return;  // the call is destroyed outside the lock
        core_->queue.push_back(Core::Item{std::move(call), nullptr});
    }
    core_->loopWake.wake();
}

std::unique_ptr<MainThreadTimer> HeadlessMainThread::createTimer(std::function<void()> tick) {
    auto t = std::make_shared<Core::Timer>();
    t->tick = std::move(tick);
    {
        std::lock_guard<std::mutex> lock(core_->m);
        core_->timers.push_back(t);
    }
    return std::make_unique<HeadlessTimer>(core_, std::move(t));
}

void HeadlessMainThread::joinPumping(std::thread& thread) { core_->joinPumping(thread); }

void HeadlessMainThread::waitWhilePumping(const std::function<bool()>& done) { core_->waitWhilePumping(done); }

void HeadlessMainThread::wake() { core_->wakeAll(); }

void HeadlessMainThread::quit(int code) { core_->quit(code); }

bool HeadlessMainThread::isShuttingDown() const { return core_->shuttingDown; }

int HeadlessMainThread::run() {
    if (!core_->isMain()) throw std::logic_error("HeadlessMainThread::run must be called on the main thread");
    // The condition is checked before any work, so a quit() made before run() returns its code at
    // once.
    core_->pump([&] { return core_->quitRequested.load(); });
    return core_->exitCode();
}

size_t HeadlessMainThread::pendingCalls() const {
    std::lock_guard<std::mutex> lock(core_->m);
    return core_->queue.size();
}
