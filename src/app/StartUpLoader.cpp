/*
 * Brings the program up in order: makes and publishes the model, hands it over, reads the printer
 * information, then runs the follow-up steps. A failure in the first part ends the start-up as
 * Failed; a failure in a later step is reported and the next one still runs. The stopping hook is
 * asked at a few points, and a stop seen there also gives Loaded.
 */
#include "app/StartUpLoader.h"

#include "foundation/Certificates.h"
#include "foundation/Clock.h"
#include "foundation/FmException.h"
#include "foundation/Languages.h"
#include "foundation/Log.h"
#include "model/StartUpTexts.h"

#include <chrono>

namespace orvik::zk7300::app {

namespace {

void showCaption(const StartUpSteps& steps, const char* key, const char* english) {
    if (steps.caption) steps.caption(Lang::translate(key, english));
}

bool stopping(const StartUpSteps& steps) { return steps.stopping && steps.stopping(); }

// Reports the exception being handled through the user interface.
void report(UserInterface& ui) {
    try {
        // Rethrows what the caller's catch block holds, so one chain of handlers serves both
        // callers; outside a catch block this would terminate the program.
        throw;
    } catch (const FmException& e) {
        ui.error(e);
    } catch (const std::exception& e) {
        ui.error(FmException(-999, e.what()));
    } catch (...) {
        ui.error(FmException(-999, "unknown exception"));
    }
}

// Without a signing identity there is nothing to check. The warning state is looked at only for a
// certificate still valid, so at most one notice appears.
void checkCertificate(const StartUpSteps& steps, bll::ModelPort& model, UserInterface& ui) {
    auto identity = model.getSigningIdentity();
    if (!identity) return;
    Clock& clock = steps.clock ? *steps.clock : ClockLocator::get();
    time_t now = std::chrono::system_clock::to_time_t(clock.now());
    if (!certificateIsValid(*identity, now))
        ui.notify(bll::certificateExpiredText(certificateNotAfter(*identity), steps.programFolder));
    else if (certificateExpiryState(*identity, now) == 1)
        ui.notify(model.certificateWarning(*identity));
}

}  // namespace

StartUpResult runStartUp(const StartUpSteps& steps, ModelSlot& slot, UserInterface& ui) {
    bll::ModelPort* model = nullptr;
    try {
        slot.publish(steps.makeModel());
        model = slot.get();
        if (steps.handOver) steps.handOver(*model);
        if (stopping(steps)) return StartUpResult::Loaded;
        model->loadPrinterInfo();
    } catch (...) {
        report(ui);
        return StartUpResult::Failed;
    }
    // The later steps report their failures and go on.
    auto step = [&](const std::function<void()>& body) {
        try {
            body();
        } catch (...) {
            report(ui);
        }
    };
    // Stays false when printerType() throws, so the CHDU steps are skipped while the result is
    // still Loaded.
    bool chduLine = false;
    step([&] {
        showCaption(steps, "loadVerCapt", "Loading printer version");
        chduLine = model->printerType() == 1;
    });
    if (!chduLine || stopping(steps)) return StartUpResult::Loaded;
    step([&] {
        showCaption(steps, "certCheckCapt", "Checking certificate");
        checkCertificate(steps, *model, ui);
    });
    step([&] {
        showCaption(steps, "authCheckCapt", "Checking auth data");
        if (steps.loadAuth) steps.loadAuth(*model);
    });
    step([&] {
        showCaption(steps, "offlineCheckCapt", "Checking offline receipts");
        // Asked again here because a stop may have come during the two steps before.
        if (!stopping(steps) && model->canSendOffline()) {
            showCaption(steps, "sendingOffline", "Sending offline receipts");
            model->sendOfflineReceipts(0);
        }
    });
    return StartUpResult::Loaded;
}

}  // namespace orvik::zk7300::app
