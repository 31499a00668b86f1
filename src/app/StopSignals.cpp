/*
 * Takes SIGTERM and SIGINT with sigwait on one thread, which inherits the blocked mask from its
 * creator, so the stop callback runs as ordinary code and not under a signal handler's limits.
 */
#include "app/StopSignals.h"

#include "foundation/Log.h"

#include <pthread.h>

namespace orvik::zk7300::app {

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

void blockStopSignals() {
    sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalWaiter::StopSignalWaiter(std::function<void()> onStop) : onStop_(std::move(onStop)) {
    thread_ = std::thread([this] {
        sigset_t set = stopSignalSet();
        int signal = 0;
        if (sigwait(&set, &signal) == 0 && signal != 0 && !finished_) {
            LogLocator::get()->log(0, std::string("Stopping (") + (signal == SIGTERM ? "SIGTERM" : "SIGINT") + ")");
            onStop_();
        }
    });
}

void StopSignalWaiter::finish() {
    if (!thread_.joinable()) return;
    // Set before the signal is sent, so the woken thread sees it and leaves without calling
    // onStop_.
    finished_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}

}  // namespace orvik::zk7300::app
