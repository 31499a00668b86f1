/*
 * Picks the bill channel by the runtime type of the settings, and looks up the main thread and
 * clock at each call, a given one winning over the locator's.
 */
#include "intake/BillListener.h"

#include "config/Configuration.h"
#include "foundation/Clock.h"
#include "foundation/MainThread.h"
#include "intake/TcpBillListener.h"
#include "intake/TimerBillListener.h"

namespace orvik::zk7300::dal {

IBillListener::~IBillListener() = default;

MainThread& ListenerServices::main() const {
    MainThread* m = mainThread ? mainThread : MainThreadLocator::get();
    // The result is a reference, so a null dispatcher has to stop here, before the dereference.
    if (!m) throw FmException(-1240, "LISTENER: no main-thread dispatcher installed");
    return *m;
}

Clock& ListenerServices::time() const { return clock ? *clock : ClockLocator::get(); }

std::unique_ptr<IBillListener> createBillListener(const ListenerConfig* config, ListenerServices services) {
    if (auto* timer = dynamic_cast<const TimerListenerConfig*>(config)) {
        // The input path comes from the global configuration, not from `config`, so the locator
        // must already hold one.
        auto listener = std::make_unique<TimerBillListener>(ConfigLocator::get()->paths.inputPath, timer->interval,
                                                            timer->prefix, timer->deas, services);
        return listener;
    }
    if (auto* tcp = dynamic_cast<const TcpListenerConfig*>(config))
        return std::make_unique<TcpBillListener>(*tcp, services);
    // A null `config` ends here too, since dynamic_cast of a null pointer gives null.
    throw FmException(-1240, "LISTENER: no bill channel is configured (LISTENER type must be 0 or 1)");
}

}  // namespace orvik::zk7300::dal
