#include "gui/settings/SettingsSaveTask.h"

namespace orvik::zk7300::gui {

SettingsSaveTask::~SettingsSaveTask() { wait(); }

bool SettingsSaveTask::start(std::function<void()> body, std::function<void()> finished) {
    if (running_.load()) return false;
    running_ = true;
    finished_ = std::move(finished);
    const bool started = worker_.start(
        [body = std::move(body)] {
            try {
                body();
            } catch (...) {
            }
        },
        [this] { finish(); });
    if (!started) {
        finished_ = nullptr;
        running_ = false;
    }
    return started;
}

void SettingsSaveTask::wait() {
    if (!running_.load()) return;
    worker_.join();
    finish();
}

void SettingsSaveTask::finish() {
    // The queued request and a pumping wait may both arrive; the end step runs once.
    if (!running_.load() || finishing_) return;
    finishing_ = true;
    auto finished = std::move(finished_);
    finished_ = nullptr;
    try {
        if (finished) finished();
    } catch (...) {
    }
    finishing_ = false;
    running_ = false;
    // A pumping wait for the end of the save looks again.
    mt_.wake();
}

}  // namespace orvik::zk7300::gui
