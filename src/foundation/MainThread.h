#pragma once
// The main-thread dispatcher: work that must run on the main thread (the windows,
// the model's notifications) reaches it from other threads through blocking
// invokes, queued posts and timers. Two implementations: HeadlessMainThread (an
// event loop of its own, for tests and the windowless run) and a Qt one in the GUI.
//
// Rules every implementation keeps:
// - invokeBlocking runs the call inline on the main thread; from other threads it
//   queues the call, waits for it and carries its exception back. Once shutdown
//   has begun (quit) it fails at once with MainThreadShutdown, and a thread that
//   waits in it is released with the same failure, so that the main thread can
//   join workers during shutdown without a deadlock.
// - posted calls run in the order of posting, interleaved in order with invokes;
//   an exception from a posted call or a timer tick is logged, never passed on.
// - timer ticks run on the main thread, never overlap (a tick that pumps does not
//   re-enter its own timer) and never run after stop() returns.
// - joinPumping / waitWhilePumping keep running queued calls and timers while the
//   main thread waits, so a worker that invokes can still finish.
#include "foundation/FmException.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class MainThreadShutdown : public FmException {
public:
    static constexpr int16_t Code = -1191;
    MainThreadShutdown() : FmException(Code, "The program is shutting down; the main thread takes no more calls") {}
};

class MainThreadTimer {
public:
    // Stops the timer.
    virtual ~MainThreadTimer() = default;
    // (Re)starts: the first tick after one interval, then every interval (at least 1 ms).
    virtual void start(std::chrono::milliseconds interval) = 0;
    // No tick runs after this returns. Called off the main thread while a tick runs,
    // it waits for that tick to end, so a tick must not wait for the thread that
    // stops its timer.
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class MainThread {
public:
    virtual ~MainThread() = default;

    virtual bool isMainThread() const = 0;
    virtual void invokeBlocking(std::function<void()> call) = 0;
    // Queues the call; dropped once shutdown has begun.
    virtual void post(std::function<void()> call) = 0;
    virtual std::unique_ptr<MainThreadTimer> createTimer(std::function<void()> tick) = 0;

    // Joins the thread; on the main thread queued calls and timers keep running
    // meanwhile. Does nothing for a thread that is not joinable.
    virtual void joinPumping(std::thread& thread) = 0;
    // Runs queued calls and timers until done() is true. done() is checked after
    // every call and tick and after wake(); a state that changes by itself should
    // be followed by wake() (a real-time re-check also happens now and then).
    virtual void waitWhilePumping(const std::function<bool()>& done) = 0;
    // Makes a pumping wait check its condition again.
    virtual void wake() = 0;

    // Ends run() with the code and begins shutdown.
    virtual void quit(int code) = 0;
    virtual bool isShuttingDown() const = 0;
    // Runs the event loop on the main thread until quit(); returns quit's code.
    virtual int run() = 0;
};

// The program's dispatcher. Does not take ownership; nullptr until installed.
class MainThreadLocator {
public:
    static void set(MainThread* mainThread) noexcept;
    static MainThread* get() noexcept;
    // Empties the slot when it still holds this dispatcher.
    static void release(MainThread* mainThread) noexcept;

private:
    static std::atomic<MainThread*> slot_;
};

class Clock;

class HeadlessMainThread final : public MainThread {
public:
    // The constructing thread is the main thread. Timers follow the given clock.
    explicit HeadlessMainThread(Clock& clock);
    HeadlessMainThread();
    // Begins shutdown (waiting invokers are released).
    ~HeadlessMainThread() override;
    HeadlessMainThread(const HeadlessMainThread&) = delete;
    HeadlessMainThread& operator=(const HeadlessMainThread&) = delete;

    bool isMainThread() const override;
    void invokeBlocking(std::function<void()> call) override;
    void post(std::function<void()> call) override;
    std::unique_ptr<MainThreadTimer> createTimer(std::function<void()> tick) override;
    void joinPumping(std::thread& thread) override;
    void waitWhilePumping(const std::function<bool()>& done) override;
    void wake() override;
    void quit(int code) override;
    bool isShuttingDown() const override;
    int run() override;

    // Calls queued and not yet started (for diagnostics and tests).
    size_t pendingCalls() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};
