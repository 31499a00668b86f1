#include "gui/settings/SettingsSaveTask.h"

namespace orvik::zk7300::gui {

SettingsSaveTask::~SettingsSaveTask() {
    wait();
    alive_.reset();
}

bool SettingsSaveTask::start(std::function<void()> body, std::function<void()> finished) {
    if (running_.load()) return false;
    running_ = true;
    bodyDone_ = false;
    finished_ = std::move(finished);
    std::weak_ptr<int> alive = alive_;
    thread_ = std::thread([this, alive, body = std::move(body)] {
        try {
            body();
        } catch (...) {
        }
        bodyDone_ = true;
        // Queued before wake, so a pumping wait may also see the request first; finish
        // runs only once either way.
        mt_.post([this, alive] {
            if (alive.lock()) finish();
        });
        mt_.wake();
    });
    return true;
}

void SettingsSaveTask::wait() {
    if (!running_.load()) return;
    mt_.waitWhilePumping([this] { return bodyDone_.load() || !running_.load(); });
    finish();
}

void SettingsSaveTask::finish() {
    if (!thread_.joinable() || finishing_) return;
    finishing_ = true;
    thread_.join();
    auto finished = std::move(finished_);
    finished_ = nullptr;
    try {
        if (finished) finished();
    } catch (...) {
    }
    finishing_ = false;
    running_ = false;
    mt_.wake();
}

}  // namespace orvik::zk7300::gui
