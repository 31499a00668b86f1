#pragma once
// The settings window's save runs on a thread the window owns: one at a time, never
// detached. The thread's body hands its control changes to the main thread with
// blocking invokes; the main thread never waits for the thread except by pumping, so
// a body waiting in a hand-back can always finish. At the end the thread asks the
// main thread (queued) to join it and run the end step; a pumping wait (close, stop)
// does the same when the queued call never comes because shutdown has begun.
#include "foundation/MainThread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace orvik::zk7300::gui {

class SettingsSaveTask {
public:
    explicit SettingsSaveTask(MainThread& mainThread) : mt_(mainThread) {}
    // Waits (pumping) for a running body and runs its end step.
    ~SettingsSaveTask();
    SettingsSaveTask(const SettingsSaveTask&) = delete;
    SettingsSaveTask& operator=(const SettingsSaveTask&) = delete;

    // Main thread. Runs body on a new thread; after it has returned and the thread is
    // joined, finished runs on the main thread. False (nothing started) while a task
    // runs. An exception escaping the body is swallowed: the body reports its own.
    bool start(std::function<void()> body, std::function<void()> finished);
    // True from start until finished has returned (any thread).
    bool running() const { return running_.load(); }
    // Main thread: pumps until the body has returned, then joins and runs finished
    // (once; a later queued request finds nothing to do). Returns at once when idle.
    void wait();

private:
    void finish();

    MainThread& mt_;
    std::thread thread_;
    std::function<void()> finished_;
    std::atomic<bool> running_{false};
    std::atomic<bool> bodyDone_{false};
    bool finishing_ = false;
    // The queued end request holds this weakly, so it does nothing after the task went.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvik::zk7300::gui
