#pragma once
// The settings window's save runs on the window's one owned worker (OwnedWorker): one
// at a time, never detached. The body hands its control changes to the main thread
// with blocking invokes; the main thread never waits for the worker except by
// pumping, so a body waiting in a hand-back can always finish. At the end the worker
// asks the main thread (queued) to join it and run the end step; a pumping wait
// (close, stop) does the same when the queued call never comes because shutdown has
// begun.
#include "foundation/MainThread.h"
#include "gui/common/OwnedWorker.h"

#include <atomic>
#include <functional>

namespace orvik::zk7300::gui {

class SettingsSaveTask {
public:
    explicit SettingsSaveTask(MainThread& mainThread) : mt_(mainThread), worker_(mainThread) {}
    // Waits (pumping) for a running body and runs its end step.
    ~SettingsSaveTask();
    SettingsSaveTask(const SettingsSaveTask&) = delete;
    SettingsSaveTask& operator=(const SettingsSaveTask&) = delete;

    // Main thread. Runs body on the worker; after it has returned and the worker is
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
    std::function<void()> finished_;
    std::atomic<bool> running_{false};
    bool finishing_ = false;
    // Last: destroyed first, so a queued end request of it never reaches this task.
    OwnedWorker worker_;
};

}  // namespace orvik::zk7300::gui
