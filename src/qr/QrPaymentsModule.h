#pragma once
// The real QR payment module behind the model's seam: the QR data module of the
// program folder, its POS request flows and printouts. The windows reach the data
// module only through its port (port()): they install the customer display window
// and the bank-confirmation window there; without them the display shows nothing and
// the bank step rejects.
#include "qr/QrPayments.h"
#include "qr/TDMQ.h"

#include <memory>

namespace orvik::zk7300::qr {

class QrPaymentsModule final : public IQrPayments {
public:
    explicit QrPaymentsModule(std::string programFolder, Clock& clock = ClockLocator::get(),
                              RandomSource& random = RandomLocator::get());

    bool checkQrRequest(const std::string& billText, bool& jsonReceipt) override;
    std::string lastRequestId() const override;
    // QR_ENABLE set and the payment service's client certificate loaded.
    bool acceptsPayments() const override;
    std::unique_lock<std::recursive_mutex> lockOperations() override { return module_->lockOperations(); }
    QrRequestOutcome processQrRequest(const std::string& billText) override;
    QrRequestState state() const override;
    std::string qrPaymentSlip(const std::string& printerQrCommand, bool framing) override;
    std::string qrErrorSlip(int32_t paymentCode) override;
    std::string paymentConfirmationSlip() override;
    std::string displaySlip(const std::string& printerQrCommand, bool framing) override;
    void rejectTransaction() override;
    std::string awaitPrintedPayment(int32_t waitMs) override;
    void showOnDisplayForm(const std::string& line1, const std::string& line2, int32_t timeMs) override;

    ::qr::QrPort& port() noexcept { return *module_; }

private:
    std::unique_ptr<::qr::TDMQ> module_;
};

}  // namespace orvik::zk7300::qr
