/*
 * Assembles printer data as byte strings in which ESC sequences for style and alignment are mixed
 * with CP1250 text. The functions share two constants and no mutable state: they take the caller's
 * values and return the finished bytes, so sending them is left to the caller. The result can hold
 * zero bytes, so it has to be passed on with its length and not as a C string.
 */
#include "qr/QrSlips.h"

#include "qr/QrHelpers.h"

namespace qr {

namespace {
const std::string kRule(40, '=');
const std::string ESC = "\x1B";
}  // namespace

std::string qrPaymentSlip(const QrSlipState& s, const std::string& printerQrCommand, bool framing) {
    const std::string amountText = formatNumber(s.amount, "%0.2f");
    // Length field of the store command: the three bytes 1P0 plus the text, sent low byte first. A
    // text of 300 bytes gives 303, which goes out as 0x2F 0x01.
    const uint16_t n = static_cast<uint16_t>(s.qrText.size() + 3);
    const std::string& id = s.transactionId.empty() ? s.requestId : s.transactionId;
    std::string out;
    if (framing) out += ESC + "F";
    out += ESC + "!" + '\x08' + kRule + "\r\n";
    out += ESC + "a1" + ESC + "!8" + "K uhrade\r\n";
    out += amountText + " EUR\r\n\n";
    if (!s.qrText.empty()) {
        if (!printerQrCommand.empty()) {
            out += printerQrCommand;
        } else {
            // The explicit lengths keep the zero bytes, at which a plain C string would end. The
            // literals are split after \x00 because the hex escape would otherwise take in the
            // digits that follow.
            out += std::string("\x1D(k\x04\x00" "1A2\x00", 9);
            out += std::string("\x1D(k\x03\x00" "1C\x04", 8);
            out += std::string("\x1D(k\x03\x00" "1E0", 8);
            out += "\x1D(k";
            out += static_cast<char>(n & 0xFF);
            out += static_cast<char>(n >> 8);
            out += "1P0" + s.qrText;
            out += std::string("\x1D(k\x03\x00" "1Q0", 8);
        }
    }
    out += "\r\n" + ESC + "a1" + ESC + "!" + '\x08' + id + "\r\n";
    out += "ZOSNIMAJTE FOTOAPARATOM TELEFONU\r\n";
    out += ESC + "a0" + kRule + "\r\n";
    // The zero is added as a char; within the literal it would end the text and leave ESC !
    // without its parameter.
    out += ESC + "!" + '\0' + "\r\n\n\n\n\n\n" + ESC + "i";
    if (framing) out += "\x03" + ESC + "e";
    return out;
}

std::string qrErrorSlip(const QrSlipState& s, int32_t paymentCode) {
    const std::string amountText = formatNumber(s.amount, "%5.2f");
    std::string out;
    out += ESC + "b" + "^t========= Zamietnuta QR platba =========\r\n";
    out += "Err: " + std::to_string(s.statusCode) + " " + s.errorText + "\r\n";
    out += "^DQR platba dokladu^k^Q1^k ^Mx^k ^J0.00^k " + ESC + "3" + "NNN 0.00 EUR\r\n";
    out += ESC + "k " + amountText + "\r\n";
    // Tender index 3 becomes the character '3'; just 0 to 9 give a digit.
    out += ESC + "P" + static_cast<char>(48 + paymentCode) + " " + amountText;
    out += "\r\n\n\n\n\n\n\n" + ESC + "i" + ESC + "e";
    return out;
}

std::string paymentConfirmationSlip(const QrSlipState& s) {
    if (s.transactionId.empty()) return {};
    const std::string amountText = formatNumber(s.amount, "%0.2f");
    std::string out;
    out += ESC + "n^t";
    out += ESC + "!" + '\x08';
    out += "===== \x8EIADOST O VR\xC1TENIE QR PLATBY =====\r\n\n" + ESC + "a1";
    out += "D\xE1tum: " + s.transactionDate + " " + s.transactionTime + "\r\n";
    out += "\n" + ESC + "a1" + "QR platba - Doklad o nepotvrden\xED\r\n";
    out += "zrealizovanej platby\r\n\n";
    out += ESC + "!8" + "Suma: " + amountText + " EUR\r\n\n";
    out += ESC + "!" + '\x08' + ESC + "a0" + "IBAN: " + s.paymentIban + "\r\n";
    out += "ID: " + s.transactionId + "\r\n" + kRule + "\r\n";
    out += ESC + "!^0";
    out += "\r\n\n\n\n\n\n" + ESC + "i" + ESC + "e";
    return out;
}

}  // namespace qr
