#pragma once
// The QR payment printouts for the receipt printer, built byte for byte from the
// state of the current request: the payment request slip (amount, QR code,
// identifier), the failed-payment block appended to a fiscal printer's bill, and the
// refund request slip. Fixed texts are CP1250. Pure: the values come in.
#include <cstdint>
#include <string>

namespace qr {

struct QrSlipState {
    double amount = 0;
    std::string qrText;         // the data of the QR code
    std::string transactionId;
    std::string requestId;
    int32_t statusCode = 1;
    std::string errorText;      // CP1250
    std::string transactionDate;  // "dd.mm.yyyy"
    std::string transactionTime;  // "hh:nn:ss"
    std::string paymentIban;
};

// The payment request slip. `printerQrCommand` (may be empty) stands where the code
// belongs; when it is empty the slip carries its own GS ( k sequence (module size 4).
// With framing the slip is wrapped in ESC F ... ETX ESC e.
std::string qrPaymentSlip(const QrSlipState& s, const std::string& printerQrCommand, bool framing);

// The failed-payment block in the print data of the older printer line; the payment
// code is the tender index whose digit follows ESC P (48 + code).
std::string qrErrorSlip(const QrSlipState& s, int32_t paymentCode);

// The refund request slip; empty without a transaction identifier.
std::string paymentConfirmationSlip(const QrSlipState& s);

}  // namespace qr
