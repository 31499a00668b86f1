#pragma once
// The receipt's print preparation once its registration is known: the VAT-payer mark,
// whether the receipt may still go out by e-mail, the refusal's edit of the e-mail
// field, and the eKasa text block (verification QR code, UID, OKP and PKP lines).
// Pure text work: the printer's sequences, the e-mail check and the notice come in
// as values and functions, so every byte of the block is tested without a device.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <utility>

namespace EKasa {
class RegistrationResult;
}

namespace orvik::zk7300::be {
struct Bill;
}

namespace orvik::zk7300::bll {

// How the service took a receipt: registered (code 0), kept offline (no answer from
// the service) or refused with the service's own code.
enum class RegistrationOutcome { Registered, Offline, Refused };

// What the print preparation reads of a registration result.
struct RegistrationView {
    RegistrationOutcome outcome = RegistrationOutcome::Refused;
    // The receipt identifier (registered), the error code in decimal (refused).
    std::string idText;
    int code = 0;             // the service's code; 200, 500, 502, -1 and the like offline
    std::tm processDate{};    // the answer's ProcessDate (local time)
};

RegistrationView viewOf(const EKasa::RegistrationResult& result);

// Everything the preparation needs besides the bill.
struct ReceiptOutputSettings {
    bool vatPayer = false;       // the identity carries an IC DPH
    bool testMode = false;       // PRINTER test
    std::string cashRegisterCode;
    std::string centre, left;    // the printer's alignment sequences
    // The printer's QR command for a payload.
    std::function<std::string(const std::string& payload)> qrCommand;
    // The e-mail sender is configured and its connection test passes (asked only for
    // a receipt with an address).
    std::function<bool()> emailUsable;
    // Shown without waiting (the user interface's asynchronous notice).
    std::function<void(const std::string& text)> notify;
    // The receipt amount with recomputation, for the offline QR payload.
    double amount = 0;
};

// The caption under the verification QR code, code page 852.
const std::string& verificationQrCaption();

// The text encoded in the verification QR code: the receipt identifier of a
// registered receipt; for an offline one OKP:cash-register code:yymmddhhmmss of
// CreateDate:receipt number:amount with two decimals.
std::string verificationQrPayload(const RegistrationView& result, const std::string& okp,
                                  const std::string& cashRegisterCode, const std::string& createDate,
                                  uint32_t receiptNumber, double amount);

// The block's verification QR part: left, the QR command, the caption; empty unless
// the receipt kind is ESC b or ESC B.
std::string verificationQrPart(const std::string& escCode, const std::string& payload,
                               const ReceiptOutputSettings& settings);

// The eKasa text block and whether the print range covers it (0 to its length).
struct EkasaTextBlock {
    std::string text;
    bool setsPrintRange = false;
};

// For a refused receipt the code, "^k" and CR LF; for a valid one the QR part
// (outside test mode) and the code lines.
EkasaTextBlock buildEkasaTextBlock(const RegistrationView& result, const std::string& okp, const std::string& pkp,
                                   const std::string& qrPart, bool testMode, const std::string& centre);

// A refused receipt's e-mail field: the first "^t" becomes "^e^k".
void markRefusedMailField(std::string& billText);

// The whole preparation on the bill: VAT-payer mark, e-mail decision (an offline
// receipt is never mailed; an unusable sender is told once and the receipt printed),
// the refused receipt's field edit, and the eKasa text block with its print range.
void prepareReceiptOutput(be::Bill& bill, const RegistrationView& result, const ReceiptOutputSettings& settings);

}  // namespace orvik::zk7300::bll
