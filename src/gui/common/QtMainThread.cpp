#include "gui/common/QtMainThread.h"

#include "foundation/DispatcherCore.h"
#include "foundation/Log.h"
#include "gui/common/EventHandOver.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
// In the runtime, not in GCC 12's header.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace {

const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());


// A call queued through QMetaObject::invokeMethod: Qt copies it, posts it and drops
// its reference from both threads, each side of that hand-over inside Qt. The posting
// thread's part of it is kept out of ThreadSanitizer's sight for the same reason.
class QtQueueing {
public:
    QtQueueing() {
#if defined(__SANITIZE_THREAD__)
        __tsan_ignore_thread_begin();
#endif
    }
    ~QtQueueing() {
#if defined(__SANITIZE_THREAD__)
        __tsan_ignore_thread_end();
#endif
    }
    QtQueueing(const QtQueueing&) = delete;
    QtQueueing& operator=(const QtQueueing&) = delete;
};

}  // namespace

struct QtMainThread::Core final : DispatcherCore {
    // One queued call: an invoke (someone waits for it) or a post.
    struct Call {
        std::function<void()> fn;
        bool invoke = false;
        bool cancelled = false;  // dropped before it started
        bool done = false;
        std::exception_ptr error;
    };

    class CallEvent final : public QEvent {
    public:
        explicit CallEvent(std::shared_ptr<Call> c) : QEvent(kCallEvent), call(std::move(c)) {}
        std::shared_ptr<Call> call;
    };

    // Lives on the main thread; receives the queued calls.
    class Receiver final : public QObject {
    public:
        explicit Receiver(Core& core) : core_(core) {}
        bool event(QEvent* e) override {
            eventTaken(e);
            if (e->type() != kCallEvent) return QObject::event(e);
            core_.runCall(static_cast<CallEvent*>(e)->call);
            return true;
        }

    private:
        Core& core_;
    };

    Core() : mainQThread(QThread::currentThread()) {}

    QThread* const mainQThread;
    std::unique_ptr<Receiver> receiver;
    std::list<std::shared_ptr<Call>> queued;  // posted to Qt, not started (under m)

    void wakeLoop() override {
        if (auto* d = QAbstractEventDispatcher::instance(mainQThread)) d->wakeUp();
    }
    void pumpUntil(const std::function<bool()>& done) override { pump(done, false); }

    // False when shutdown has begun (the call is not queued).
    bool enqueue(const std::shared_ptr<Call>& call) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (shuttingDown || !receiver) return false;
            queued.push_back(call);
        }
        auto* event = new CallEvent(call);
        eventPosted(event);
        QCoreApplication::postEvent(receiver.get(), event);
        return true;
    }

    void beginShutdown() override {
        std::list<std::shared_ptr<Call>> dropped;
        {
            std::lock_guard<std::mutex> lock(m);
            shuttingDown = true;
            dropped.swap(queued);
            for (auto& c : dropped) c->cancelled = true;
        }
        changed.notify_all();
        wakeLoop();
        // The dropped calls' captures go with the events that still carry them.
        for (auto& c : dropped) c->fn = nullptr;
    }

    void runCall(const std::shared_ptr<Call>& call) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (call->cancelled) return;
            queued.remove(call);
        }
        if (call->invoke) {
            std::exception_ptr error;
            try {
                call->fn();
            } catch (...) {
                error = std::current_exception();
            }
            call->fn = nullptr;  // the caller's captures go before the caller moves on
            {
                std::lock_guard<std::mutex> lock(m);
                call->error = std::move(error);
                call->done = true;
            }
            changed.notify_all();
        } else {
            try {
                call->fn();
            } catch (...) {
                logDispatcherFailure("Posted call failed");
            }
            call->fn = nullptr;
        }
    }

    // Runs Qt's event loop on the main thread until done(). A pumping wait takes no
    // user input and re-checks its condition now and then (a short timer wakes the
    // loop); the main loop takes everything and is woken by quit.
    void pump(const std::function<bool()>& done, bool mainLoop) {
        if (done()) return;
        QTimer recheck;
        if (!mainLoop) recheck.start(kRecheck);
        QEventLoop::ProcessEventsFlags flags = QEventLoop::WaitForMoreEvents;
        if (!mainLoop) flags |= QEventLoop::ExcludeUserInputEvents;
        while (!done()) QCoreApplication::processEvents(flags);
    }
};

namespace {

class QtTimer final : public MainThreadTimer {
public:
    QtTimer(std::shared_ptr<QtMainThread::Core> core, std::function<void()> tick)
        : state_(std::make_shared<State>()) {
        state_->core = std::move(core);
        state_->tick = std::move(tick);
        state_->timer = new QTimer();
        if (!state_->core->isMain()) state_->timer->moveToThread(state_->core->mainQThread);
        std::shared_ptr<State> s = state_;
        QObject::connect(state_->timer, &QTimer::timeout, state_->timer, [s] { s->fire(); });
    }

    ~QtTimer() override {
        stop();
        QTimer* t = state_->timer;
        if (state_->core->isMain())
            delete t;
        else
            t->deleteLater();
    }

    void start(std::chrono::milliseconds interval) override {
        int ms = static_cast<int>(std::max<long long>(1, interval.count()));
        {
            std::lock_guard<std::mutex> lock(state_->m);
            state_->active = true;
        }
        onMain([ms](QTimer* t) { t->start(ms); });
    }

    void stop() override {
        {
            std::lock_guard<std::mutex> lock(state_->m);
            state_->active = false;
        }
        onMain([](QTimer* t) { t->stop(); });
        if (state_->core->isMain()) return;  // a tick running now is this thread's caller
        std::unique_lock<std::mutex> lock(state_->m);
        state_->ended.wait(lock, [&] { return !state_->running; });
    }

    bool isActive() const override {
        std::lock_guard<std::mutex> lock(state_->m);
        return state_->active;
    }

private:
    struct State {
        std::shared_ptr<QtMainThread::Core> core;
        std::function<void()> tick;
        QTimer* timer = nullptr;
        mutable std::mutex m;
        std::condition_variable ended;
        bool active = false;
        bool running = false;

        void fire() {
            {
                std::lock_guard<std::mutex> lock(m);
                // A tick that pumps sees its own timer fire again: skipped, not nested.
                if (!active || running || core->shuttingDown) return;
                running = true;
            }
            try {
                tick();
            } catch (...) {
                logDispatcherFailure("Timer tick failed");
            }
            {
                std::lock_guard<std::mutex> lock(m);
                running = false;
            }
            ended.notify_all();
        }
    };

    template <class F>
    void onMain(F f) {
        QTimer* t = state_->timer;
        if (state_->core->isMain())
            f(t);
        else {
            QtQueueing unseen;
            QMetaObject::invokeMethod(t, [t, f] { f(t); }, Qt::QueuedConnection);
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace

QtMainThread::QtMainThread() : core_(std::make_shared<Core>()) {
    core_->receiver = std::make_unique<Core::Receiver>(*core_);
}

QtMainThread::~QtMainThread() {
    core_->beginShutdown();
    MainThreadLocator::release(this);
    std::unique_ptr<Core::Receiver> receiver;
    {
        std::lock_guard<std::mutex> lock(core_->m);
        receiver = std::move(core_->receiver);
    }
    // Deleting the receiver removes the events still queued for it.
}

bool QtMainThread::isMainThread() const { return core_->isMain(); }

void QtMainThread::invokeBlocking(std::function<void()> call) {
    if (core_->isMain()) {
        call();
        return;
    }
    auto c = std::make_shared<Core::Call>();
    c->fn = std::move(call);
    c->invoke = true;
    if (!core_->enqueue(c)) throw MainThreadShutdown();
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(core_->m);
        core_->changed.wait(lock, [&] { return c->done || c->cancelled; });
        if (!c->done) throw MainThreadShutdown();
        error = std::move(c->error);
    }
    if (error) std::rethrow_exception(error);
}

void QtMainThread::post(std::function<void()> call) {
    auto c = std::make_shared<Core::Call>();
    c->fn = std::move(call);
    core_->enqueue(c);
}

std::unique_ptr<MainThreadTimer> QtMainThread::createTimer(std::function<void()> tick) {
    return std::make_unique<QtTimer>(core_, std::move(tick));
}

void QtMainThread::joinPumping(std::thread& thread) { core_->joinPumping(thread); }

void QtMainThread::waitWhilePumping(const std::function<bool()>& done) { core_->waitWhilePumping(done); }

void QtMainThread::wake() { core_->wakeAll(); }

void QtMainThread::quit(int code) { core_->quit(code); }

bool QtMainThread::isShuttingDown() const { return core_->shuttingDown; }

int QtMainThread::run() {
    if (!core_->isMain()) throw std::logic_error("QtMainThread::run must be called on the main thread");
    core_->pump([&] { return core_->quitRequested.load(); }, true);
    return core_->exitCode();
}

size_t QtMainThread::pendingCalls() const {
    std::lock_guard<std::mutex> lock(core_->m);
    return core_->queued.size();
}
