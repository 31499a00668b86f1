#pragma once
// The dispatcher of the windowed program: the main thread is Qt's GUI thread, calls
// from other threads travel as queued Qt events (in order, invokes and posts alike),
// and timers are main-thread QTimers. The rules are those of foundation/MainThread.h;
// the pumping waits run Qt's event loop without user input, so a handler that waits
// for a worker still serves that worker's questions, but the cashier cannot start a
// second command meanwhile.
#include "foundation/MainThread.h"

#include <memory>

class QtMainThread final : public MainThread {
public:
    // Constructed on the thread that owns the QApplication (or QCoreApplication).
    QtMainThread();
    // Begins shutdown (waiting invokers are released) and empties the locator when it
    // still holds this dispatcher.
    ~QtMainThread() override;
    QtMainThread(const QtMainThread&) = delete;
    QtMainThread& operator=(const QtMainThread&) = delete;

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
