#pragma once
// The JSON answers of the QR module to the POS and their framing on the bill
// channel. Every answer is one compact object (no blanks, no line breaks) whose
// members stand in a fixed order; strings escape the quotation mark, the backslash
// and control characters and keep every other byte, so CP1250 texts go out as CP1250.
// Pure: the values come in.
#include "qr/PaymentNotification.h"

#include <cstdint>
#include <string>

namespace qr {

// What the PAVRIX answer reads of the module besides the notification.
struct PavrixAnswerState {
    std::string transactionId;
    std::string requestId;
    double amount = 0;
    int32_t statusCode = 1;
    std::string errorText;
};

// The PAVRIX answer: ReceiptFormat, Version, ReceiptType, type, QrId, Id, Value, Date,
// Time, IBAN, errorCode (number), errorMsg. `checked` is the notification the check
// read, or null when the flow ended before the check: then Value is the amount in
// general form ("12.5"), Date and Time the zero of the date scale (1899-12-30
// 00:00:00) and IBAN empty. An empty QrId falls back to the transaction identifier;
// a Value of exactly "0" to the amount in general form.
std::string pavrixAnswer(const PaymentNotification* checked, const PavrixAnswerState& state);

// The PAYME answer: ReceiptFormat, Version, ReceiptType, type, Id, Value ("%0.2f"), IBAN.
std::string paymeAnswer(const std::string& id, double amount, const std::string& iban);

// The QRCODE answer: ..., type, QrId, Id, QrCode, Value, IBAN, errCode (number), errMsg.
std::string qrCodeAnswer(const std::string& transactionId, const std::string& id, const std::string& qrCode,
                         double value, const std::string& iban, int32_t statusCode, const std::string& errorText);

// The NOTIFY answer: ..., type, QrId, Id, Value, Date, Time (local time of the
// notification's reception), IBAN, errCode (number), errMsg.
std::string notifyAnswer(const PaymentNotification& n, const std::string& id, double amount, int32_t statusCode,
                         const std::string& errorText);

// What goes to the POS: the code byte alone for an empty answer, else ACK, the
// answer's length (modulo 65536) high byte first, and the answer.
std::string framePosAnswer(const std::string& answer, uint8_t code);

// The amount in the general decimal form: at most 15 significant digits, no
// trailing zeros ("12.5", "10").
std::string generalAmountText(double amount);

}  // namespace qr
