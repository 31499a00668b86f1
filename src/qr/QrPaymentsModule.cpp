/*
 * Turns calls on the IQrPayments interface into calls on one TDMQ, which this object owns and
 * whose fields keep the data of the current request. processQrRequest gives its outcome back as a
 * value, state() copies the module's fields out, and the slip methods pass their text straight
 * through. Only processQrRequest and showOnDisplayForm catch std::exception here; what the other
 * calls throw reaches the caller.
 */
#include "qr/QrPaymentsModule.h"

#include "foundation/Log.h"
#include "qr/QrSettings.h"

namespace orvik::zk7300::qr {

QrPaymentsModule::QrPaymentsModule(std::string programFolder, Clock& clock, RandomSource& random)
    : module_(std::make_unique<::qr::TDMQ>(std::move(programFolder), clock, random)) {}

bool QrPaymentsModule::checkQrRequest(const std::string& billText, bool& jsonReceipt) {
    return module_->checkQrRequest(billText, jsonReceipt);
}

std::string QrPaymentsModule::lastRequestId() const { return module_->requestId; }

bool QrPaymentsModule::acceptsPayments() const { return module_->paymentsOn(); }

QrRequestOutcome QrPaymentsModule::processQrRequest(const std::string& billText) {
    QrRequestOutcome out;
    try {
        // handled is assigned only once the call returns; the other four are filled by reference,
        // so they may already hold values when it throws.
        out.handled = module_->processQrRequest(billText, out.answer, out.code, out.notQrRequest, out.asReceipt);
    } catch (const std::exception& e) {
        // processQrRequest keeps its handlers' failures; this is the last guard of the
        // bill worker.
        LogLocator::get()->log(-999, std::string("QR request: ") + e.what());
        // Drops an answer that was partly written; notQrRequest and asReceipt keep whatever the
        // call had set.
        out.answer.clear();
        out.code = 21;
        out.handled = true;
    }
    return out;
}

// Takes no lock itself: lockOperations() lets a caller hold the module over this copy and the
// calls around it.
QrRequestState QrPaymentsModule::state() const {
    QrRequestState s;
    s.printQrSlip = module_->printQrSlip;
    s.paymeActive = module_->paymeActive;
    s.displayActive = module_->displayActive;
    s.displayQrText = module_->request.data;
    s.statusCode = module_->statusCode.load();
    s.errorText = module_->errorText;
    s.amount = module_->amount;
    s.transactionId = module_->transactionId;
    s.qrText = module_->qrText;
    return s;
}

std::string QrPaymentsModule::qrPaymentSlip(const std::string& printerQrCommand, bool framing) {
    return module_->qrPaymentSlip(printerQrCommand, framing);
}

std::string QrPaymentsModule::qrErrorSlip(int32_t paymentCode) { return module_->qrErrorSlip(paymentCode); }

std::string QrPaymentsModule::paymentConfirmationSlip() { return module_->paymentConfirmationSlip(); }

std::string QrPaymentsModule::displaySlip(const std::string& printerQrCommand, bool framing) {
    return module_->displaySlip(printerQrCommand, framing);
}

void QrPaymentsModule::rejectTransaction() { module_->rejectTransaction(); }

std::string QrPaymentsModule::awaitPrintedPayment(int32_t waitMs) { return module_->awaitPrintedPayment(waitMs); }

void QrPaymentsModule::showOnDisplayForm(const std::string& line1, const std::string& line2, int32_t timeMs) {
    try {
        module_->showOnDisplayForm(line1, line2, timeMs);
    } catch (const std::exception& e) {
        LogLocator::get()->log(-999, std::string("QR result display: ") + e.what());
    }
}

}  // namespace orvik::zk7300::qr
