/*
 * Runs printer connect attempts on one background thread, either when an interval ends and the
 * owner needs one or when one is asked for. ask() and stop() only set flags under the mutex and
 * interrupt the sleep; run() reads those flags and does the work. Once stop() has been called, the
 * object cannot be started again.
 */
#include "model/PrinterRetry.h"

#include "foundation/Log.h"
#include "foundation/MainThread.h"

#include <string>
#include <utility>

namespace orvik::zk7300::bll {

PrinterRetry::PrinterRetry(Clock& clock, Hooks hooks) : clock_(clock), hooks_(std::move(hooks)) {}

PrinterRetry::~PrinterRetry() { stop(); }

void PrinterRetry::start() {
    std::lock_guard<std::mutex> l(mutex_);
    if (stopping_ || thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

bool PrinterRetry::ask() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        // An ask is refused without a live thread, so true means that run() will find the flag
        // unless stop() comes first.
        if (stopping_ || running_ || !thread_.joinable()) return false;
        asked_ = true;
    }
    interrupt_.wake();
    return true;
}

void PrinterRetry::stop(MainThread* pumping) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        stopping_ = true;
    }
    interrupt_.stop();
    if (!thread_.joinable()) return;
    if (pumping && pumping->isMainThread())
        pumping->joinPumping(thread_);
    else
        thread_.join();
}

void PrinterRetry::run() {
    Clock::SteadyTime due = clock_.steadyNow() + kInterval;
    for (;;) {
        bool asked = false;
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (stopping_) return;
            asked = std::exchange(asked_, false);
        }
        // An ask already pending skips the sleep.
        if (!asked) {
            clock_.sleepUntil(due, interrupt_);
            std::lock_guard<std::mutex> l(mutex_);
            if (stopping_) return;
            asked = std::exchange(asked_, false);
        }
        const bool intervalEnded = clock_.steadyNow() >= due;
        // Moved on even when no attempt is needed; a past due time would make the loop spin.
        if (intervalEnded) due = clock_.steadyNow() + kInterval;
        if (!asked && !(intervalEnded && hooks_.needed && hooks_.needed())) continue;
        {
            std::lock_guard<std::mutex> l(mutex_);
            // Checked again because needed() ran without the lock.
            if (stopping_) return;
            running_ = true;
        }
        ++attempts_;
        try {
            if (hooks_.attempt) hooks_.attempt(asked);
        } catch (const std::exception& e) {
            LogLocator::get()->log(-999, std::string("Connect the printer: ") + e.what());
        } catch (...) {
            LogLocator::get()->log(-999, "Connect the printer: unknown failure");
        }
        {
            // An ask made while the attempt ran was answered by it.
            std::lock_guard<std::mutex> l(mutex_);
            running_ = false;
            asked_ = false;
        }
        // Counted from the attempt's end: begun at 30 s and lasting 12 s, the next falls due at 72
        // s.
        due = clock_.steadyNow() + kInterval;
    }
}

}  // namespace orvik::zk7300::bll
