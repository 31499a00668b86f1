#pragma once
// The stop both programs run on the main thread once their event loop has ended, in
// this order: no further bill (the model made not ready unless it is still being
// loaded) and the running bill waited for while the main thread keeps pumping;
// device pauses ended (StoppableClock) so nothing holds the stop up; progress
// cancelled; the loader and every registered worker joined pumping; the printer's
// read time-out shortened; the model destroyed. Settings are not written here.
#include "app/ModelSlot.h"
#include "foundation/MainThread.h"

#include <functional>
#include <thread>
#include <vector>

class StoppableClock;

namespace orvik::zk7300::app {

struct StopSteps {
    MainThread* mainThread = nullptr;
    StoppableClock* clock = nullptr;       // may be null
    std::function<void()> cancelProgress;  // may be empty
    std::function<bool()> loading;         // the loader still runs; may be empty
    std::vector<std::thread*> threads;     // the loader and the registered workers
};

// A printer that has nothing more to say must not keep the stop waiting for a full
// read time-out while the link closes.
constexpr int kClosingReadTimeoutMs = 250;

void stopModel(const StopSteps& steps, ModelSlot& model);

}  // namespace orvik::zk7300::app
