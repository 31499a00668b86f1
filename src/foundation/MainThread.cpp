#include "foundation/MainThread.h"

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
    slot_.compare_exchange_strong(mainThread, nullptr, std::memory_order_acq_rel);
}

namespace {

// How often a pumping wait re-checks its condition without being woken.
constexpr std::chrono::milliseconds kRecheck{10};

void logFailure(const char* where) noexcept {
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

}  // namespace

struct HeadlessMainThread::Core {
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

    explicit Core(Clock& c) : clock(c), mainId(std::this_thread::get_id()) {}

    Clock& clock;
    const std::thread::id mainId;
    SleepInterrupt loopWake;

    std::mutex m;
    std::condition_variable changed;  // a call finished, a tick ended, wake(), shutdown
    std::deque<Item> queue;
    std::vector<std::shared_ptr<Timer>> timers;
    std::atomic<bool> shuttingDown{false};
    std::atomic<bool> quitRequested{false};
    int exitCode = 0;
    uint64_t wakeSeq = 0;

    bool isMain() const { return std::this_thread::get_id() == mainId; }

    void beginShutdown() {
        std::deque<Item> dropped;
        {
            std::lock_guard<std::mutex> lock(m);
            shuttingDown = true;
            dropped.swap(queue);
            for (Item& it : dropped)
                if (it.pending) it.pending->cancelled = true;
        }
        changed.notify_all();
        loopWake.wake();
        // The dropped calls are destroyed here, outside the lock.
    }

    void wakeAll() {
        {
            std::lock_guard<std::mutex> lock(m);
            ++wakeSeq;
        }
        changed.notify_all();
        loopWake.wake();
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
                logFailure("Posted call failed");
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
            for (const auto& c : timers)
                if (c->active && !c->running && c->due <= now && (!t || c->due < t->due)) t = c;
            if (!t) return false;
            t->running = true;
            generation = t->generation;
        }
        try {
            t->tick();
        } catch (...) {
            logFailure("Timer tick failed");
        }
        {
            std::lock_guard<std::mutex> lock(m);
            t->running = false;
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
        for (const auto& t : timers)
            if (t->active && !t->running) next = std::min(next, t->due);
        return next;
    }

    void pump(const std::function<bool()>& done) {
        for (;;) {
            if (done()) return;
            if (runOneCall()) continue;
            if (runDueTimer()) continue;
            if (done()) return;
            Clock::SteadyTime deadline = nextDeadline();
            Clock::SteadyTime recheck = clock.steadyNow() + kRecheck;
            clock.sleepUntil(std::min(deadline, recheck), loopWake);
        }
    }
};

namespace {

class HeadlessTimer final : public MainThreadTimer {
public:
    HeadlessTimer(std::shared_ptr<HeadlessMainThread::Core> core, std::shared_ptr<HeadlessMainThread::Core::Timer> t)
        : core_(std::move(core)), t_(std::move(t)) {}

    ~HeadlessTimer() override {
        stop();
        std::lock_guard<std::mutex> lock(core_->m);
        auto& v = core_->timers;
        v.erase(std::remove(v.begin(), v.end(), t_), v.end());
    }

    void start(std::chrono::milliseconds interval) override {
        {
            std::lock_guard<std::mutex> lock(core_->m);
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

HeadlessMainThread::~HeadlessMainThread() {
    core_->beginShutdown();
    MainThreadLocator::release(this);
}

bool HeadlessMainThread::isMainThread() const { return core_->isMain(); }

void HeadlessMainThread::invokeBlocking(std::function<void()> call) {
    if (core_->isMain()) {
        call();
        return;
    }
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

void HeadlessMainThread::joinPumping(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur), "joinPumping");
    if (!core_->isMain()) {
        thread.join();
        return;
    }
    // A helper joins the worker and wakes the loop, so the main thread never blocks
    // while the worker may be waiting for it.
    std::atomic<bool> finished{false};
    std::exception_ptr joinError;
    std::shared_ptr<Core> core = core_;
    std::thread joiner([&thread, &finished, &joinError, core] {
        try {
            thread.join();
        } catch (...) {
            joinError = std::current_exception();
        }
        finished = true;
        core->loopWake.wake();
    });
    try {
        core_->pump([&] { return finished.load(); });
    } catch (...) {
        joiner.join();
        throw;
    }
    joiner.join();
    if (joinError) std::rethrow_exception(joinError);
}

void HeadlessMainThread::waitWhilePumping(const std::function<bool()>& done) {
    if (core_->isMain()) {
        core_->pump(done);
        return;
    }
    for (;;) {
        if (done()) return;
        std::unique_lock<std::mutex> lock(core_->m);
        uint64_t seen = core_->wakeSeq;
        core_->changed.wait_for(lock, kRecheck, [&] { return core_->wakeSeq != seen; });
    }
}

void HeadlessMainThread::wake() { core_->wakeAll(); }

void HeadlessMainThread::quit(int code) {
    {
        std::lock_guard<std::mutex> lock(core_->m);
        if (!core_->quitRequested) core_->exitCode = code;
        core_->quitRequested = true;
    }
    core_->beginShutdown();
}

bool HeadlessMainThread::isShuttingDown() const { return core_->shuttingDown; }

int HeadlessMainThread::run() {
    if (!core_->isMain()) throw std::logic_error("HeadlessMainThread::run must be called on the main thread");
    core_->pump([&] { return core_->quitRequested.load(); });
    std::lock_guard<std::mutex> lock(core_->m);
    return core_->exitCode;
}

size_t HeadlessMainThread::pendingCalls() const {
    std::lock_guard<std::mutex> lock(core_->m);
    return core_->queue.size();
}
