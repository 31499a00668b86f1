// The flows of a POS QR request on the QR data module: the dispatch by mode, the
// PAVRIX payment with its bank step and wait, the receipt payment, the PAYME, QRCODE
// and NOTIFY requests, the printed path's wait and the printouts.
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "qr/PaymeLink.h"
#include "qr/QrAnswers.h"
#include "qr/QrHelpers.h"
#include "qr/QrSlips.h"
#include "qr/TDMQ.h"

#include <algorithm>
#include <optional>

namespace qr {

namespace {
const std::string kRejectedText = "Zamietnutie transakcie";
const std::string kNegativeAmountText = "Zaporny obrat v platidle.";
const std::string kConfirmedLine = "Platba  POTVRDENA";
const std::string kRejectedLine = "Platba  ZAMIETNUTA";
// The result is worded separately for each output: the serial texts go to the display job and end
// in CR LF, the plain lines above go to the on-screen window.
const std::string kConfirmedSerial = " Platba  POTVRDENA\r\n";
const std::string kRejectedSerial = " Platba ZAMIETNUTA\r\n";
constexpr int32_t kResultSerialMs = 5000;
constexpr int32_t kResultWindowMs = 7000;
// Used here only as a log code for exceptions; it is never stored in statusCode, so it never
// reaches an answer.
constexpr int16_t kUnknownFailure = -999;

void logLine(int16_t code, const std::string& text) { LogLocator::get()->log(code, text); }

// Multiplies in 64 bits, because seconds from a request could overflow int32_t. 30 gives 30000, -5
// gives 0, and 3000000 (3000000000 ms) is capped at INT32_MAX.
int32_t displayMs(int32_t seconds) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{seconds} * 1000, 0, INT32_MAX));
}

// verifyNotification throws on a malformed payload, so a wait that brought nothing is passed on as
// an empty JSON object. The failure code already set then survives and an answer can still be
// built.
std::string payloadOrEmptyDocument(const std::string& text) { return text.empty() ? "{}" : text; }
}  // namespace

// Records the failure for the answer and the slips, then logs it with the step's name. The log
// takes an int16_t code; the codes passed here, -1500, -1502 and -1504, fit.
void TDMQ::failFromException(int32_t code, const char* step, const std::exception& e) {
    fail(code, e.what());
    logLine(static_cast<int16_t>(code), std::string("QR payment, ") + step + ": " + e.what());
}

// Returns an empty string both when the service gave no identifier and when it gave an unusable
// one, so callers need a single test. The identifier later extends an MQTT topic, which is why its
// form is checked here. Exceptions from the service call pass through to the caller.
std::string TDMQ::obtainTransactionId() {
    std::string id = generateNewTransactionId();
    if (!id.empty() && !isUsableTransactionId(id)) {
        logLine(kNoTransactionId, "QR payment: the payment service gave an unusable transaction identifier");
        id.clear();
    }
    return id;
}

std::string TDMQ::buildPaymeLink(const std::string& reference, double value, const BankAccount& bank, bool payme) {
    // The qr:: prefix is needed: inside the class the plain name finds this method, not the free
    // function of the namespace.
    return qr::buildPaymeLink(reference, value, bank, payme, clock_.now());
}

bool TDMQ::processQrRequest(const std::string& bill, std::string& answer, uint8_t& code, bool& notQrRequest,
                            bool& asReceipt) {
    // The lock must be recursive, since checkPaymentStatus and rejectTransaction, reached from
    // here, take it again on the same thread.
    const auto hold = lockOperations();
    // The outputs are reset before the enable test, so a caller that gets false because payments
    // are off finds no leftovers in them.
    answer.clear();
    code = 0;
    notQrRequest = false;
    asReceipt = false;
    if (!QrSettingsLocator::get()->qrEnable) return false;
    // The module outlives its requests; without this reset, the flag of an earlier PAYME or
    // DISPLAY request would still mark this one.
    paymeActive = false;
    displayActive = false;
    try {
        bool jsonReceipt = false;
        // A bill without a QR request may still be a receipt paid with the QR tender. If it has no
        // such amount, code stays 0 and the method returns false with notQrRequest set.
        if (!readQrRequest(bill, jsonReceipt)) {
            notQrRequest = true;
            code = static_cast<uint8_t>(receiptRequest(bill, false));
            return code != 0;
        }
        // 21 is the refusal code and stands for a mode that no case below handles.
        int32_t result = 21;
        switch (request.mode) {
        case QrModePavrix:
            // Must be set before the call: qrPavrix builds the link from its value argument, but
            // the bank step, the notification check and the answer read this field.
            amount = request.value;
            result = qrPavrix(request.id, request.value, answer, errorText);
            break;
        case QrModePayme:
            amount = request.value;
            paymeActive = true;
            result = paymeRequest(request.bank, request.id, request.value, answer, errorText);
            break;
        case QrModeQrCode:
            amount = request.value;
            result = qrCodeRequest(answer, errorText);
            break;
        case QrModeNotify:
            result = checkPaymentStatus(request.qrId, request.id, request.value, answer, errorText, request.bank.iban);
            break;
        case QrModeDisplay:
            displayActive = true;
            result = displayRequest();
            break;
        case QrModeOrvikJs:
            asReceipt = true;
            result = receiptRequest(bill, true);
            break;
        default:
            break;
        }
        // The results of the flows in these units, 0, 6 and 21, survive the narrowing to one byte.
        code = static_cast<uint8_t>(result);
    } catch (const std::exception& e) {
        // The handlers keep their own failures; what is left (the display seam) is a
        // refused request.
        logLine(kUnknownFailure, std::string("QR request: ") + e.what());
        errorText = e.what();
        answer.clear();
        code = 21;
    }
    return code != 0;
}

// statusCode steers the whole flow: each step runs only while it is pending, so the first failure
// skips the later steps and keeps its own code and text. The answer is built in either case,
// except when the code goes to the printer.
int32_t TDMQ::qrPavrix(const std::string& id, double value, std::string& answer, std::string& error) {
    const auto settings = QrSettingsLocator::get();
    answer.clear();
    statusCode = kStatusPending;
    errorText.clear();
    requestId = id;
    qrText.clear();
    // A stale identifier of an earlier payment must not be reported as this one's.
    transactionId.clear();
    // The bank hashes the account the link pays: the request's own when it names one.
    paymentIban = !request.bank.iban.empty() ? request.bank.iban : settings->payment.iban;
    // Stays empty when the payment fails before the link is built or when the check throws; the
    // answer is then made without a notification.
    std::optional<PaymentNotification> checked;

    if (value < 0) fail(kAmountTooSmall, kNegativeAmountText);
    if (statusCode == kStatusPending) {
        try {
            transactionId = obtainTransactionId();
        } catch (const std::exception& e) {
            failFromException(kNoTransactionId, "transaction identifier", e);
        }
    }
    // Covers an empty identifier that came without an exception. After an exception the status is
    // no longer pending, so the more exact message is not overwritten.
    if (statusCode == kStatusPending && transactionId.empty()) fail(kNoTransactionId, kNoTransactionIdText);
    if (statusCode == kStatusPending) {
        std::string notification;
        try {
            // The transaction identifier is the link's reference, and the same identifier names
            // the topic on which the notification is awaited.
            qrText = buildPaymeLink(transactionId, value, request.bank, false);
            showQrCode(qrText, value, settings->pd500.celkom, "", displayMs(request.timeout), request.showOnDsp);
            // The code went to the receipt printer: the caller prints it and waits.
            if (printQrSlip) return 6;
            // A rejection moves statusCode off pending, so the next line makes no subscription and
            // the check below reads the empty document. A confirmation leaves it pending, and the
            // wait still has to receive the notification.
            rejectTransaction();
            if (statusCode == kStatusPending) notification = subscribeAndWait(settings->nopServer.bankTimeout);
        } catch (const std::exception& e) {
            // This handler also catches failures of the link and the display, so it closes the
            // connection whichever step threw.
            disconnectMqtt();
            failFromException(kNoNotificationServer, "notification wait", e);
        }
        try {
            // Runs after a failed wait too, because the answer is built from the notification read
            // here. The comparison with the payment is made only while statusCode is 1.
            checked = verifyNotification(payloadOrEmptyDocument(notification), transactionId, amount);
        } catch (const std::exception& e) {
            failFromException(kWrongNotificationData, "notification check", e);
        }
        // Comes after the check, since a wrong hash or wrong data turns a received notification
        // into a rejected payment.
        showPaymentResult();
    }
    error = errorText;
    answer = pavrixResponse(checked ? &*checked : nullptr);
    // 6 means that an answer exists, not that the money came: a timed-out payment also returns 6,
    // with -1501 in its answer. 21 is left for an answer that could not be built.
    return answer.empty() ? 21 : 6;
}

// Display trouble is caught and logged here, so it cannot change the outcome of a payment already
// decided.
void TDMQ::showPaymentResult() {
    try {
        const auto settings = QrSettingsLocator::get();
        // The QR job ends now; the flag is cleared again so later jobs run their time.
        stopDisplay = true;
        // Waits for the job's thread, so it must stand between setting and clearing the flag;
        // cleared earlier, the flag could be missed by the running job.
        stopDisplayThread();
        stopDisplay = false;
        // Anything below 1 is shown as rejected, so a timeout (-1501) or a missing connection
        // (-1502) gives the same text as a refusal.
        const bool confirmed = statusCode.load() >= 1;
        if (settings->pd500.enable && !settings->pd500.port.empty())
            startDisplayThread(confirmed ? kConfirmedSerial : kRejectedSerial, "", kResultSerialMs);
        showOnDisplayForm(confirmed ? kConfirmedLine : kRejectedLine, "", kResultWindowMs);
    } catch (const std::exception& e) {
        logLine(kUnknownFailure, std::string("QR payment, result display: ") + e.what());
    }
}

// Fills the request fields from the settings as if the POS had sent them, then runs the ordinary
// PAVRIX payment.
int32_t TDMQ::receiptRequest(const std::string& bill, bool jsonReceipt) {
    const auto settings = QrSettingsLocator::get();
    std::string first, second;
    const double value =
        jsonReceipt ? readJsonReceiptAmount(bill, first, second) : readPrintDataAmount(bill, first, second);
    // The limit absorbs floating-point remainders: 0.0004 counts as no QR tender, 0.01 as a
    // payment. A negative amount also ends here, before any request field is changed.
    if (value < 0.001) return 0;
    amount = value;
    // The payment message is the invoice number, else the receipt identifier (JSON) or variable
    // symbol (print data), else the text from the settings.
    request.bank.msg = !first.empty() ? first : (!second.empty() ? second : settings->payment.message);
    request.showOnDsp = settings->pd500.enable;
    request.timeout = settings->pd500.timeWindow;
    request.bank.iban = settings->payment.iban;
    request.bank.name = settings->payment.company;
    request.bank.payVer = settings->payment.linkVersion;
    std::string answer, error;
    // The answer and error are dropped, because a receipt's outcome is read from the module's
    // fields, such as statusCode and errorText. Hence 6 is returned for a failed payment as well.
    qrPavrix("", value, answer, error);
    return 6;
}

// Asks the service for no transaction identifier: the link's reference is the account's vs.
// Nothing is awaited and statusCode is left alone.
int32_t TDMQ::paymeRequest(const BankAccount& bank, const std::string& id, double value, std::string& answer,
                           std::string& error) {
    const auto settings = QrSettingsLocator::get();
    error.clear();
    answer.clear();
    int32_t result = 21;
    const BankAccount account = bank;  // error may alias a field the display reads
    try {
        qrText = buildPaymeLink(account.vs, value, account, true);
        paymentIban = account.iban;
        result = 6;
        answer = paymeAnswer(id, value, account.iban);
    } catch (const std::exception& e) {
        logLine(kUnknownFailure, std::string("PAYME request: ") + e.what());
        error = e.what();
        answer.clear();
        result = 21;
    }
    // Kept apart from the first block, so a display failure is only logged and the answer already
    // built keeps its result.
    try {
        showQrCode(qrText, value, settings->pd500.celkom, "", displayMs(request.timeout), request.showOnDsp);
    } catch (const std::exception& e) {
        logLine(kUnknownFailure, std::string("PAYME request, display: ") + e.what());
    }
    return result;
}

// Only obtains an identifier and builds the link; nothing is shown or awaited, and a later NOTIFY
// can check the payment. A missing identifier or too small an amount is reported inside the answer
// with 6. An exception from the link or the answer itself gives 21.
int32_t TDMQ::qrCodeRequest(std::string& answer, std::string& error) {
    statusCode = kStatusPending;
    error.clear();
    errorText.clear();
    answer.clear();
    transactionId.clear();
    int32_t result = 6;
    try {
        if (request.value < 0.001) fail(kAmountTooSmall, kNegativeAmountText);
        if (statusCode == kStatusPending) {
            try {
                transactionId = obtainTransactionId();
            } catch (const std::exception& e) {
                failFromException(kNoTransactionId, "transaction identifier", e);
            }
        }
        if (statusCode == kStatusPending && transactionId.empty()) fail(kNoTransactionId, kNoTransactionIdText);
        if (statusCode == kStatusPending) qrText = buildPaymeLink(transactionId, amount, request.bank, false);
        answer = qrCodeAnswer(transactionId, request.id, qrText, request.value, request.bank.iban, statusCode.load(),
                              errorText);
        error = errorText;
    } catch (const std::exception& e) {
        logLine(kUnknownFailure, std::string("QRCODE request: ") + e.what());
        error = e.what();
        answer.clear();
        result = 21;
    }
    return result;
}

int32_t TDMQ::checkPaymentStatus(const std::string& qrIdArg, const std::string& idArg, double value,
                                 std::string& answer, std::string& message, const std::string& ibanArg) {
    const auto hold = lockOperations();
    // The arguments may be fields that the steps below overwrite.
    const std::string qrId = qrIdArg;
    const std::string id = idArg;
    // The account the checked payment pays: the one the NOTIFY names (its QRCODE
    // named the same), else BANK IBAN; never what an earlier request left.
    const std::string iban = !ibanArg.empty() ? ibanArg : QrSettingsLocator::get()->payment.iban;
    message.clear();
    answer.clear();
    int32_t result = 6;
    // Resets the status and error text but leaves transactionId, amount and qrText untouched, so
    // values of an earlier payment must not be taken for those of this check.
    statusCode = kStatusPending;
    errorText.clear();
    std::string text;
    if (!isUsableTransactionId(qrId)) {
        logLine(kNoTransactionId, "QR payment check: the QR identifier cannot be used in a topic");
        fail(kNoTransactionId, kNoTransactionIdText);
    } else {
        try {
            // mqttTopic throws when no certificate can be loaded; the handler below reports that
            // as -1502, like any other failure of the connection.
            const std::string topic = mqttTopic() + qrId;
            subscribeTopic(topic);
            text = waitMqttAnswer(QrSettingsLocator::get()->nopServer.connectTimeout);
            disconnectMqtt();
        } catch (const std::exception& e) {
            disconnectMqtt();
            failFromException(kNoNotificationServer, "payment check", e);
        }
    }
    PaymentNotification n;
    try {
        // Passes the account explicitly, because paymentIban may still belong to an earlier
        // payment and the hash covers the account.
        n = verifyNotification(payloadOrEmptyDocument(text), qrId, value, iban);
    } catch (const std::exception& e) {
        // notifyAnswer needs a notification even when the received one cannot be read, so one is
        // made from an empty document.
        n = readNotification("{}", request.qrId, clock_.now());
        failFromException(kWrongNotificationData, "payment check", e);
    }
    message = errorText;
    try {
        answer = notifyAnswer(n, id, value, statusCode.load(), errorText);
    } catch (const std::exception& e) {
        message = e.what();
        answer.clear();
        result = 21;
    }
    return result;
}

// Three outcomes: a plain return leaves statusCode pending and the caller goes on to wait, a
// confirmation sends the notification and also leaves it pending, and reaching the end sets -1503.
void TDMQ::rejectTransaction() {
    const auto hold = lockOperations();
    const auto settings = QrSettingsLocator::get();
    if (!settings->bankWindow) return;
    // Standing in for the bank is a test aid: against the production service the
    // payment stands or falls with the real bank's notification.
    if (settings->isProduct) {
        logLine(0, "Bank confirmation step not offered: the production service is set (transaction " +
                       transactionId + ")");
        return;
    }
    if (!bankConfirmation->available()) {
        logLine(0, "Bank confirmation step skipped: no window to ask in; waiting for the bank's notification "
                   "(transaction " + transactionId + ")");
        return;
    }
    try {
        // If the window is already on screen it is only brought forward; no second question is
        // asked and the wait for the notification follows.
        if (bankConfirmation->bringToFrontIfShown()) return;
        const BankConfirmationAnswer a = bankConfirmation->ask(transactionId, amount);
        if (a.confirmed) {
            logLine(0, "Bank confirmation step: the operator confirmed transaction " + a.transactionId +
                           " for " + formatNumber(a.amount, "%0.2f") + " EUR");
            // Sends the identifier and amount from the operator's answer, not the module's fields.
            // statusCode is not set here: the payment counts as confirmed only once the
            // notification arrives and passes the check.
            sendBankPayment(a.amount, a.transactionId);
            return;
        }
        logLine(0, "Bank confirmation step: the operator rejected transaction " + transactionId);
    } catch (const std::exception& e) {
        logLine(kTransactionRejected, std::string("Bank confirmation step failed: ") + e.what());
    }
    // Reached after a rejection and after an exception alike, so a failed step never passes as a
    // confirmation.
    fail(kTransactionRejected, kRejectedText);
}

// Turns an exception into an empty string, which qrPavrix reports as 21.
std::string TDMQ::pavrixResponse(const PaymentNotification* checked) const {
    try {
        PavrixAnswerState s;
        s.transactionId = transactionId;
        s.requestId = requestId;
        s.amount = amount;
        s.statusCode = statusCode.load();
        s.errorText = errorText;
        return pavrixAnswer(checked, s);
    } catch (const std::exception&) {
        return {};
    }
}

// Continues a qrPavrix that returned early for printing. It relies on the transactionId, amount
// and pending statusCode left there, so the caller must hold the operations lock from that call to
// this one. The result is not shown on the displays here.
std::string TDMQ::awaitPrintedPayment(int32_t waitMs) {
    const auto hold = lockOperations();
    std::string text;
    std::optional<PaymentNotification> checked;
    try {
        text = subscribeAndWait(waitMs);
    } catch (const std::exception& e) {
        disconnectMqtt();
        failFromException(kNoNotificationServer, "notification wait", e);
    }
    try {
        checked = verifyNotification(payloadOrEmptyDocument(text), transactionId, amount);
    } catch (const std::exception& e) {
        failFromException(kWrongNotificationData, "notification check", e);
    }
    return pavrixResponse(checked ? &*checked : nullptr);
}

namespace {
// Copies the fields into a plain structure, so the slip builders work on one snapshot and need no
// access to the module.
QrSlipState slipState(const TDMQ& m) {
    QrSlipState s;
    s.amount = m.amount;
    s.qrText = m.qrText;
    s.transactionId = m.transactionId;
    s.requestId = m.requestId;
    s.statusCode = m.statusCode.load();
    s.errorText = m.errorText;
    s.transactionDate = m.transactionDate;
    s.transactionTime = m.transactionTime;
    s.paymentIban = m.paymentIban;
    return s;
}
}  // namespace

std::string TDMQ::qrPaymentSlip(const std::string& printerQrCommand, bool framing) const {
    return qr::qrPaymentSlip(slipState(*this), printerQrCommand, framing);
}

std::string TDMQ::qrErrorSlip(int32_t paymentCode) const { return qr::qrErrorSlip(slipState(*this), paymentCode); }

std::string TDMQ::paymentConfirmationSlip() const { return qr::paymentConfirmationSlip(slipState(*this)); }

// Takes amount, data and Id from the request instead of the payment fields. The remaining slip
// fields keep their defaults, so nothing of an earlier payment is printed.
std::string TDMQ::displaySlip(const std::string& printerQrCommand, bool framing) const {
    if (request.data.empty()) return {};
    QrSlipState s;
    s.amount = request.value;
    s.qrText = request.data;
    s.requestId = request.id;
    return qr::qrPaymentSlip(s, printerQrCommand, framing);
}

}  // namespace qr
