#pragma once
// The model's side of a POS QR request, run on the bill worker: the request handed
// to the QR payment module; for a QR code left to the receipt printer the payment
// slip, the bank-confirmation step, the wait for the bank's notification and the
// result on the customer display; the answer written to the fiscal status file and
// sent to the POS. Also the refund-request slip that a failed payment leaves for the
// receipt that follows, and the printing of both slips on either printer line.
#include "devices/Printer.h"
#include "foundation/Clock.h"
#include "qr/QrPayments.h"

#include <cstdint>
#include <functional>
#include <string>

namespace orvik::zk7300::bll {

struct QrProcessingContext {
    qr::IQrPayments& qr;
    dal::IPrinter* printer = nullptr;  // null without a printer
    int printerType = 0;               // 1 the CHDU device, 2 the fiscal printer
    Clock& clock;
    std::function<void(const std::string&)> writeFiscalStatus;  // Fm_sts.bin
    std::function<void(const std::string&)> reply;              // to the POS
};

// Runs the QR request of the bill. True when the bill was a QR request answered
// here; false when the module did nothing or the bill is a receipt paying with the
// QR tender (then jsonReceipt tells whether it is a JSON receipt). The module's
// failures end in its answer; printer failures pass on.
bool processQr7300(const std::string& billText, QrProcessingContext& ctx, bool& jsonReceipt);

// Whether a QR result code leaves a payment that may have been made unconfirmed
// (no notification, no notification server, rejected): the receipt is then preceded
// by the refund-request slip.
bool needsRefundSlip(int32_t statusCode) noexcept;

// The refund-request slip: the module's own slip on the fiscal printer (type 2);
// otherwise this one in CP852 with the current local time, the amount, BANK IBAN and
// the transaction identifier, empty without a transaction identifier.
std::string buildRefundSlip(qr::IQrPayments& qr, int printerType, Clock::SystemTime now);

// Prints a slip: stored in the CHDU as print data on the CHDU device (type 1), sent
// as it is through the fiscal driver otherwise. A slip the CHDU does not take raises
// CHDU::ErrorCode::NotPrinted.
void printSlip(dal::IPrinter* printer, int printerType, const std::string& text, Clock::SystemTime now);

// Runs a print step of a POS bill that must not end the bill when its document does
// not print (CHDU::ErrorCode::NotPrinted): that is logged and told to the cashier
// (asyncNotify), and the bill goes on. Other failures pass on.
void tellCashierIfNotPrinted(const std::function<void()>& print);

// Hands the QR print commands to the printer link (IPrinter::makeQrCommand).
void installQrPrintCommands();

// The lines of the payment result on the customer display.
extern const char* const kPaymentConfirmedLine;
extern const char* const kPaymentRejectedLine;
// The wait for the notification after a rejected bank step.
inline constexpr int32_t kRejectedWaitMs = 3000;

}  // namespace orvik::zk7300::bll
