#pragma once
// "Connect the printer" tried by the program itself while the printer does not work:
// every 30 s while its owner says it is needed, and at once when asked (a bill that
// begins to wait for the printer, a client's command). One thread runs both the
// interval and the attempts, so two attempts never run side by side and the main
// thread stays free: an attempt may take the connect time and the secure store's
// opening, while a waiting bill must still be refused at the end of its wait.
//
// Locks: `mutex_` guards `asked_`, `running_` and `stopping_`; no hook is called
// under it. The interval and the waits follow the injected clock.
#include "foundation/Clock.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

class MainThread;

namespace orvik::zk7300::bll {

class PrinterRetry {
public:
    static constexpr std::chrono::seconds kInterval{30};

    struct Hooks {
        // Whether the interval's attempt is due (on the retry thread; reads atomics).
        std::function<bool()> needed;
        // One attempt (on the retry thread). `asked`: it was asked for, not the
        // interval's. An exception is logged and ends only that attempt.
        std::function<void(bool asked)> attempt;
    };

    PrinterRetry(Clock& clock, Hooks hooks);
    // Stops as stop() does (without pumping).
    ~PrinterRetry();
    PrinterRetry(const PrinterRetry&) = delete;
    PrinterRetry& operator=(const PrinterRetry&) = delete;

    // Starts the thread; the first interval ends kInterval from now.
    void start();
    // An attempt as soon as possible, unless one runs now (that one answers the ask).
    // Any thread. False when it was not taken (one runs, or stopped).
    bool ask();
    // No attempt begins after this; the running one is waited for (pumping the main
    // thread when called on it, since an attempt may wait for the main thread).
    void stop(MainThread* pumping = nullptr);
    // An attempt runs now.
    bool attempting() const { return running_.load(); }
    // Attempts begun so far.
    int attempts() const { return attempts_.load(); }

private:
    void run();

    Clock& clock_;
    Hooks hooks_;
    SleepInterrupt interrupt_;
    std::mutex mutex_;
    bool asked_ = false;
    bool stopping_ = false;
    std::atomic<bool> running_{false};
    std::atomic<int> attempts_{0};
    std::thread thread_;
};

}  // namespace orvik::zk7300::bll
