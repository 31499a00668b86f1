#pragma once
// What both dispatchers (HeadlessMainThread and the windowed program's QtMainThread)
// keep beneath their own event loops: the quit and shutdown state, the wake sequence
// a waiting thread watches, the pumping join, and the log line of a posted call or a
// timer tick that failed. Each dispatcher's core derives from it and supplies the
// loop: how it is woken, how a pumping wait runs it, and how shutdown drops the calls
// still queued.
#include "foundation/MainThread.h"

#include <condition_variable>
#include <mutex>

class DispatcherCore : public std::enable_shared_from_this<DispatcherCore> {
public:
    // The constructing thread is the main thread.
    DispatcherCore() : mainId(std::this_thread::get_id()) {}
    virtual ~DispatcherCore() = default;
    DispatcherCore(const DispatcherCore&) = delete;
    DispatcherCore& operator=(const DispatcherCore&) = delete;

    bool isMain() const { return std::this_thread::get_id() == mainId; }

    // Wakes the event loop (from any thread).
    virtual void wakeLoop() = 0;
    // Runs the loop on the main thread until done() is true, as a pumping wait.
    virtual void pumpUntil(const std::function<bool()>& done) = 0;
    // Marks shutdown, drops the queued calls (their waiting invokers fail) and wakes
    // every waiter.
    virtual void beginShutdown() = 0;

    // MainThread::wake, joinPumping, waitWhilePumping and quit.
    void wakeAll();
    void joinPumping(std::thread& thread);
    void waitWhilePumping(const std::function<bool()>& done);
    void quit(int code);
    // The code of the first quit.
    int exitCode() const;

    const std::thread::id mainId;
    mutable std::mutex m;
    std::condition_variable changed;  // a call finished, a tick ended, wake(), shutdown
    std::atomic<bool> shuttingDown{false};
    std::atomic<bool> quitRequested{false};
    int firstExitCode = 0;  // under m
    uint64_t wakeSeq = 0;   // under m

    // How often a pumping wait re-checks its condition without being woken.
    static constexpr std::chrono::milliseconds kRecheck{10};
};

// Logs the exception being handled as "<where>: <what>" (a posted call or a tick
// that failed: such failures are logged, never passed on).
void logDispatcherFailure(const char* where) noexcept;
