#pragma once
// The program's model: made on the loader thread, read on the main thread (the
// windows, the user-interface callbacks), destroyed at the stop after the loader has
// been joined. Readers see null before it is published and once its destruction has
// begun, never a model that is half made or half gone.
#include "model/ModelPort.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace orvik::zk7300::app {

class ModelSlot {
public:
    void publish(std::unique_ptr<bll::ModelPort> model);
    bll::ModelPort* get() const { return current_.load(); }
    // Hides the model from readers, then destroys it (on the calling thread).
    void destroy();

private:
    std::mutex m_;
    std::unique_ptr<bll::ModelPort> owner_;
    std::atomic<bll::ModelPort*> current_{nullptr};
};

}  // namespace orvik::zk7300::app
