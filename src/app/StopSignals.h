#pragma once
// SIGTERM and SIGINT for both programs: blocked in every thread from the start of
// main, and taken by one waiting thread that turns the first of them into the
// program's own stop (run on the caller's terms, e.g. posted to the main thread).
#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

namespace orvik::zk7300::app {

// SIGTERM and SIGINT.
sigset_t stopSignalSet();

// SIGTERM and SIGINT blocked in the calling thread (and so in every thread it
// starts); call first thing in main, before any thread exists.
void blockStopSignals();

// The thread that waits for SIGTERM/SIGINT. `onStop` runs on it once, after the
// "Stopping (SIGTERM)" line is logged, unless finish() came first.
class StopSignalWaiter {
public:
    explicit StopSignalWaiter(std::function<void()> onStop);
    // Ends the waiting thread (a signal of its own releases it) and joins it; the
    // thread may still be inside onStop when the event loop has already ended.
    void finish();
    ~StopSignalWaiter() { finish(); }
    StopSignalWaiter(const StopSignalWaiter&) = delete;
    StopSignalWaiter& operator=(const StopSignalWaiter&) = delete;

private:
    std::function<void()> onStop_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace orvik::zk7300::app
