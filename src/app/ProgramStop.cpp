#include "app/ProgramStop.h"

#include "app/StoppableClock.h"
#include "devices/Printer.h"
#include "foundation/Log.h"

#include <algorithm>

namespace orvik::zk7300::app {

void stopModel(const StopSteps& steps, ModelSlot& slot) {
    MainThread& mt = *steps.mainThread;
    // A POS that connects from now on is told that the program is not ready.
    if (bll::ModelPort* model = slot.get()) model->beginStop();
    // A printer that is gone keeps neither the running bill nor the loader waiting for
    // its link: those waits end at once (the device's own pauses are kept below).
    dal::IPrinter::linkWaits().stop();
    bool loading = steps.loading && steps.loading();
    if (bll::ModelPort* model = slot.get(); model && !loading) {
        try {
            model->setReady(false);
        } catch (const std::exception& e) {
            LogLocator::get()->log(-999, e.what());
        }
        mt.waitWhilePumping([model] { return !model->isProcessing(); });
    }
    if (steps.clock) steps.clock->stop();
    if (steps.cancelProgress) steps.cancelProgress();
    for (std::thread* t : steps.threads)
        if (t) mt.joinPumping(*t);
    if (bll::ModelPort* model = slot.get(); model && model->currentPrinter()) {
        try {
            dal::IPrinter& printer = *model->currentPrinter();
            dal::IPrinter::UseScope use(printer);
            printer.setReadTimeout(std::min(printer.getReadTimeout(), kClosingReadTimeoutMs));
        } catch (const std::exception& e) {
            LogLocator::get()->log(-999, e.what());
        }
    }
    slot.destroy();  // closes the channel and the printer
}

}  // namespace orvik::zk7300::app
