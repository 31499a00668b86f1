#pragma once
// The QR payment module as the model holds it: the bill check that tells a QR
// payment request from a receipt, the identifier of the last request that the bill
// result reports, and the steps of a POS QR request that the model runs on its bill
// worker (the request by its mode; for a QR code left to the receipt printer, the
// slip, the bank step and the wait; the printouts). NullQrPayments is the module
// with QR payments off; QrPaymentsModule (QrPaymentsModule.h) is the real one.
#include <cstdint>
#include <mutex>
#include <string>

namespace orvik::zk7300::qr {

// What running a POS QR request gives the model.
struct QrRequestOutcome {
    bool handled = false;       // the code is not 0
    std::string answer;         // the JSON answer for the POS (CP1250); may be empty
    uint8_t code = 0;           // 6 carried out, 21 failed, 0 nothing done
    bool notQrRequest = false;  // a receipt paying with the QR tender
    bool asReceipt = false;     // an ORVIK_JS request: a JSON receipt paying with it
};

// The module's state of the current request after it ran.
struct QrRequestState {
    bool printQrSlip = false;   // the QR code goes to the receipt printer
    bool paymeActive = false;   // a PAYME request: no notification wait follows
    bool displayActive = false; // a DISPLAY request: its own slip, no wait follows
    std::string displayQrText;  // the DISPLAY request's QR data
    int32_t statusCode = 1;     // 1, or -1500..-1506 (and the codes of failed steps)
    std::string errorText;      // CP1250
    double amount = 0;
    std::string transactionId;
    std::string qrText;         // the data of the QR code
};

class IQrPayments {
public:
    virtual ~IQrPayments() = default;
    // Whether the bill text is a QR payment request for the module; jsonReceipt is
    // set when it is a POS JSON receipt request instead.
    virtual bool checkQrRequest(const std::string& billText, bool& jsonReceipt) = 0;
    // The identifier of the last QR payment request (empty before the first).
    virtual std::string lastRequestId() const = 0;
    // Whether QR payments are taken at all: switched on (QR_CODE QR_ENABLE) and the
    // payment service's client certificate loaded. A request found by checkQrRequest
    // is processed as a payment only then.
    virtual bool acceptsPayments() const { return true; }

    // The lock that keeps QR operations apart: a POS request with the model's steps
    // after it, the bank step and a payment check never run over one another. Taken
    // again by the same thread it nests. An empty lock where nothing needs keeping apart.
    virtual std::unique_lock<std::recursive_mutex> lockOperations() { return {}; }

    // Runs the POS request of the bill by its mode. Never throws.
    virtual QrRequestOutcome processQrRequest(const std::string& billText) = 0;
    virtual QrRequestState state() const = 0;
    // The payment request slip (see qr::qrPaymentSlip).
    virtual std::string qrPaymentSlip(const std::string& printerQrCommand, bool framing) = 0;
    // The failed-payment block for a fiscal printer's bill; paymentCode is the QR
    // tender index (QR_CODE CURRENCY).
    virtual std::string qrErrorSlip(int32_t paymentCode) = 0;
    // The refund request slip; empty without a transaction identifier.
    virtual std::string paymentConfirmationSlip() = 0;
    // The slip of a DISPLAY request's own QR data; empty without data.
    virtual std::string displaySlip(const std::string& printerQrCommand, bool framing) = 0;
    // The bank-confirmation step (a rejection sets -1503).
    virtual void rejectTransaction() = 0;
    // Waits up to waitMs for the notification of the current payment, checks it and
    // gives the PAVRIX answer. Never throws.
    virtual std::string awaitPrintedPayment(int32_t waitMs) = 0;
    // Two lines on the on-screen customer display for timeMs.
    virtual void showOnDisplayForm(const std::string& line1, const std::string& line2, int32_t timeMs) = 0;
};

class NullQrPayments : public IQrPayments {
public:
    bool checkQrRequest(const std::string&, bool& jsonReceipt) override {
        jsonReceipt = false;
        return false;
    }
    std::string lastRequestId() const override { return {}; }
    bool acceptsPayments() const override { return false; }
    QrRequestOutcome processQrRequest(const std::string&) override { return {}; }
    QrRequestState state() const override { return {}; }
    std::string qrPaymentSlip(const std::string&, bool) override { return {}; }
    std::string qrErrorSlip(int32_t) override { return {}; }
    std::string paymentConfirmationSlip() override { return {}; }
    std::string displaySlip(const std::string&, bool) override { return {}; }
    void rejectTransaction() override {}
    std::string awaitPrintedPayment(int32_t) override { return {}; }
    void showOnDisplayForm(const std::string&, const std::string&, int32_t) override {}
};

}  // namespace orvik::zk7300::qr
