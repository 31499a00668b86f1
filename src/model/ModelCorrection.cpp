// The error receipt the CHDU holds from an unfinished bill, repaired with the model's
// registration steps before the next receipt goes on (see ChduPrintAndRepair).
#include "devices/Printer.h"
#include "ekasa/Bill.h"
#include "ekasa/Envelope.h"
#include "ekasa/RegistrationResult.h"
#include "foundation/FmException.h"
#include "foundation/UserInterface.h"
#include "model/OrvikModel.h"

#include <algorithm>

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kNoPrinter = -1007;

// The sending count a request went with (0 when it has none).
int32_t sentCount(const EKasa::Envelope& request) {
    const EKasa::XmlBody* body = request.body();
    return body ? body->headerNode.attribute("SendingCount").as_int() : 0;
}

}  // namespace

ReceiptRegistrationSteps OrvikModel::storedRequestSteps(std::function<void(int32_t count)> beforeSending) {
    ReceiptRegistrationSteps steps;
    steps.registerReceipt = [this, beforeSending = std::move(beforeSending)](be::Bill& b) {
        // The stored request goes again as a request built anew from its data, so a
        // receipt number or date set anew after a refusal gets its PKP computed for
        // it (unchanged data give the same PKP and OKP), signed now and counted as a
        // further sending of the one it was read from.
        if (b.request) {
            b.setSendingCount(std::max(b.sendingCount(), sentCount(*b.request) + 1));
            b.request.reset();
        }
        if (beforeSending) beforeSending(b.sendingCount());
        return viewOf(registerReceipt(b));
    };
    steps.adjustStoredRequest = [this](be::Bill& b, int code) {
        if (b.request) refreshStoredRequest(*b.request, static_cast<int16_t>(code));
    };
    steps.checkCertificate = [this] { checkCertificate(); };
    steps.storeEkasaExchange = [this](be::Bill& b) { storeEkasaExchange(b, false, -1); };
    return steps;
}

void OrvikModel::correctErrorReceipt(const std::string& receiptId) {
    if (!printer) throw FmException(kNoPrinter, "No printer");
    // Also reached outside a bill (the check of the windows): the poller waits.
    dal::PrinterGuard guard(printer.get());
    ChduPrintAndRepair store(
        printer->getChdu(), storedRequestSteps(), [](const std::string& q) { return UiLocator::get()->ask(q); },
        clock());
    store.repairErrorReceipt(receiptId);
}

}  // namespace orvik::zk7300::bll
