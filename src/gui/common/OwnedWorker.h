#pragma once
// One worker thread of a window, owned and joined, never detached: at most one runs;
// when its body ends it hands a "finished" step to the main thread, which joins it
// there and then runs the step. The owner's destruction (or join) waits for a body
// still running while serving the main thread.
#include "foundation/MainThread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace orvik::zk7300::gui {

class OwnedWorker {
public:
    explicit OwnedWorker(MainThread& mainThread);
    ~OwnedWorker();
    OwnedWorker(const OwnedWorker&) = delete;
    OwnedWorker& operator=(const OwnedWorker&) = delete;

    // Main thread. Starts the body unless one runs (false then); `finished` runs on
    // the main thread after the join (not when the owner is gone by then).
    bool start(std::function<void()> body, std::function<void()> finished = {});
    bool running() const { return state_->running.load(); }
    // Main thread: waits for a running body (pumping) and joins it.
    void join();

private:
    struct State {
        std::thread thread;
        std::atomic<bool> running{false};
        bool ownerGone = false;  // main thread only
    };
    MainThread& mt_;
    std::shared_ptr<State> state_;
};

}  // namespace orvik::zk7300::gui
