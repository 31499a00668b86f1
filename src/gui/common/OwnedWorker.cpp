#include "gui/common/OwnedWorker.h"

#include "foundation/Log.h"

namespace orvik::zk7300::gui {

OwnedWorker::OwnedWorker(MainThread& mainThread) : mt_(mainThread), state_(std::make_shared<State>()) {}

OwnedWorker::~OwnedWorker() {
    // Marked first: the join pumps the main thread, and a "finished" step queued by
    // then must not run against an owner that is being destroyed.
    state_->ownerGone = true;
    join();
}

bool OwnedWorker::start(std::function<void()> body, std::function<void()> finished) {
    if (state_->running) return false;
    join();  // a body that ended but whose "finished" is still queued
    state_->running = true;
    std::shared_ptr<State> state = state_;
    MainThread* mt = &mt_;
    state_->thread = std::thread([state, mt, body = std::move(body), finished = std::move(finished)]() mutable {
        try {
            body();
        } catch (const std::exception& e) {
            if (Log* log = LogLocator::get()) log->log(-999, std::string("Worker: ") + e.what());
        } catch (...) {
            if (Log* log = LogLocator::get()) log->log(-999, "Worker: unknown exception");
        }
        state->running = false;
        try {
            mt->post([state, finished = std::move(finished)] {
                if (state->thread.joinable() && !state->running) {
                    std::thread done = std::move(state->thread);
                    done.join();
                }
                if (finished && !state->ownerGone) finished();
            });
            mt->wake();
        } catch (...) {
            // The main thread has stopped: the owner's join takes the thread.
        }
    });
    return true;
}

void OwnedWorker::join() {
    if (!state_->thread.joinable()) return;
    std::thread done = std::move(state_->thread);
    mt_.joinPumping(done);
}

}  // namespace orvik::zk7300::gui
