#pragma once
// The fiscal driver of a printer line: how a bill reaches the paper, the printer's
// state, the drawer, the copy of the last receipt and the device information; the
// status codes all drivers share; and what a driver reads of a bill.
#include "config/BusinessEntities.h"
#include "ekasa/ReceiptData.h"

#include <memory>
#include <string>
#include <string_view>
#include <tuple>

namespace orvik::zk7300::dal {

class IPrinter;

// Status codes of the fiscal drivers (texts: be::printerStatusTexts()).
namespace FiscalStatus {
constexpr int ServiceNeeded = 0;
constexpr int DailyCloseNeeded = 1;
constexpr int ConfirmKey = 2;
constexpr int ReceiptOpen = 3;
constexpr int PrinterError = 4;
constexpr int DisplayError = 5;
constexpr int Busy = 6;
constexpr int NoResponse = 7;
constexpr int ChduFull = 8;
constexpr int ChduError = 9;
constexpr int DailyCloseDone = 10;
constexpr int InfoSequence = 11;
constexpr int IdentificationUnread = 12;
constexpr int Ready = 13;
constexpr int NoCommunication = 14;
constexpr int SecureChannel = 15;
constexpr int NoPrinter = 16;
}  // namespace FiscalStatus

// The outcome of a bill's eKasa registration as the drivers judge it.
struct Registration {
    int code = -1;              // 0 registered; 200, 500, 502, -1 kept offline; else eKasa's error
    std::string receiptId;      // the receipt id of a registered receipt
    std::string errorText;      // eKasa's error text

    // 0, 200, 500, 502 and -1.
    bool isValid() const { return code == 0 || code == 200 || code == 500 || code == 502 || code == -1; }
    // A code other than 200, -1, 500 and 502.
    bool hasEkasaError() const { return code != 200 && code != -1 && code != 500 && code != 502; }
    // The receipt id when valid, the error text for an eKasa error, else "NONE".
    std::string idText() const;
};

// What the fiscal drivers read of one bill: the print data with the class of its
// leading escape sequence, and for a processed receipt its registration, numbers and
// receipt record. The bill record of the intake fills one for each bill it hands to a
// driver.
struct FiscalBill {
    std::string text;           // print data, sent as given
    std::string escSequence;    // the leading sequence: ESC and its code ("\x1B!", "\x1BXS")
    bool firstFlag = false;     // a command that expects an answer
    bool anyFlag = false;       // a command of any class (not a receipt)

    Registration registration;
    bool location = false;                 // a location registration
    std::string okp = "err";               // OKP of the stored request
    std::string receiptNumberText;         // "YYMMDD" + serial
    bool paragonMark = false;              // marked as a VAT payer's receipt
    std::shared_ptr<const EKasa::ReceiptData> receiptData;

    // A command bill made from bytes such as ESC '!' 'I' ESC 'e': the sequence is the
    // first ESC and its code (ESC 'X' with its third byte), classed by that code.
    static FiscalBill command(std::string bytes);
};

// The codes after ESC of commands that expect an answer.
bool isAnswerCommand(char code);

using DeviceInfo = std::tuple<be::FullInfo, bool, std::string>;

class IFiscal {
public:
    explicit IFiscal(IPrinter* printer) : printer(printer) {}
    IFiscal(const IFiscal&) = delete;
    IFiscal& operator=(const IFiscal&) = delete;
    virtual ~IFiscal() = default;

    // Hands the bill to the printer line; the answer of a command that has one.
    virtual std::string printReceipt(const FiscalBill& bill) = 0;
    // Sends a text (a slip outside the receipt flow) as it is.
    virtual void sendCommand(const std::string& text) = 0;
    virtual int connect() = 0;
    virtual void openDrawer(int kind, const std::string& sequence) = 0;
    virtual DeviceInfo readDeviceInfo(bool force) = 0;
    virtual int queryState(short* detail) = 0;
    virtual bool printLastCopy() = 0;
    // 1 the 6300 line, 2 the 7300 line.
    virtual int deviceLine() = 0;
    virtual std::string identificationText() = 0;
    virtual int getStatus() { return status; }
    virtual void initialize() = 0;

protected:
    IPrinter* printer;
    int status = FiscalStatus::NoCommunication;
    std::string identification;
};

}  // namespace orvik::zk7300::dal
