/*
 * Swaps ownership under a mutex while readers load the pointer without locking.
 */
#include "app/ModelSlot.h"

namespace orvik::zk7300::app {

void ModelSlot::publish(std::unique_ptr<bll::ModelPort> model) {
    // Outlives the lock, so the old model is destroyed with the mutex released.
    std::unique_ptr<bll::ModelPort> old;
    {
        std::lock_guard<std::mutex> lock(m_);
        old = std::move(owner_);
        owner_ = std::move(model);
        current_ = owner_.get();
    }
}

void ModelSlot::destroy() {
    std::unique_ptr<bll::ModelPort> gone;
    {
        std::lock_guard<std::mutex> lock(m_);
        current_ = nullptr;
        gone = std::move(owner_);
    }
}

}  // namespace orvik::zk7300::app
