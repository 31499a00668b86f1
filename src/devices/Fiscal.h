#pragma once
// The fiscal driver of a printer line: how a bill reaches the paper, the printer's
// state, the drawer, the copy of the last receipt and the device information; and the
// status codes all drivers share.
#include "config/BusinessEntities.h"
#include "ekasa/Bill.h"

#include <cstdint>
#include <string>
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

// Error codes of the fiscal drivers (after the CHDU handler's, CHDU::ErrorCode).
namespace FiscalError {
// The drawer kind (PRINTER drawerType) has no sequence to send.
constexpr int16_t NoDrawerSequence = -1267;
}  // namespace FiscalError

// A command bill made from bytes such as ESC '!' 'I' ESC 'e', loaded as the bill
// intake loads a bill text: classed by its first recognised escape sequence, kept
// up to and including its first ESC 'e'. The loader's refusals (FmException) pass
// through.
be::Bill commandBill(std::string bytes);

using DeviceInfo = std::tuple<be::FullInfo, bool, std::string>;

class IFiscal {
public:
    explicit IFiscal(IPrinter* printer) : printer(printer) {}
    IFiscal(const IFiscal&) = delete;
    IFiscal& operator=(const IFiscal&) = delete;
    virtual ~IFiscal() = default;

    // Hands the bill to the printer line; the answer of a command that has one.
    virtual std::string printReceipt(const be::Bill& bill) = 0;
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
