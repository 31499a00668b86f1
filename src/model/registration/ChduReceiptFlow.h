#pragma once
// One receipt on the CHDU line from its checks to its print, as one function that reads
// top to bottom in the order the system does it. Every step is a method of
// ChduReceiptSteps the model's receipt implements (checks, numbering, registration,
// exchange storage, print preparation, sales record, print or e-mail, device
// information), so the order, the refusals and what survives a failure are tested
// without devices.
//
// Once the exchange is stored in the CHDU the receipt is fiscal: a later failure (the
// final certificate check, the device information) is a warning, never a failed bill,
// since the POS would send the receipt again. A receipt that is registered but not
// printed ends with a status the POS and the operator can read.
#include "devices/ChduInfo.h"
#include "model/registration/ChduPrintAndRepair.h"
#include "model/bills/ReceiptOutput.h"

#include <functional>
#include <string>

namespace orvik::zk7300::be {
struct Bill;
}

namespace orvik::zk7300::bll {

// The steps of one receipt, in the order runChduReceiptSteps calls them. The model's
// receipt (ChduReceipt) is the one implementation the program runs; a test scripts
// them. The steps with a body here may be left out.
class ChduReceiptSteps {
public:
    virtual ~ChduReceiptSteps() = default;

    // The QR payment's result state (below zero stops the receipt) and its text.
    virtual int qrResultState() { return 0; }
    virtual std::string qrResultText() { return {}; }
    // The CHDU information, the cached record unless incomplete.
    virtual CHDU::Info readChduInfo() = 0;
    // The checks before registration, in order: system date, CHDU (with correction),
    // certificate, fixed formatting (only when the setting is on), text conversion.
    virtual void checkSystemDate() = 0;
    virtual void checkChdu() = 0;
    virtual void checkCertificate() = 0;
    virtual void fixedFormatting() = 0;
    virtual void convertBillText() = 0;
    // Gives the bill its unique number and the receipt its number, from the CHDU's last receipt.
    virtual void numberReceipt(const std::string& lastReceipt) = 0;
    // Turns the bill into a test receipt (ND).
    virtual void makeTestReceipt() = 0;
    // The device report: due now; its preparation (run while the receipt registers,
    // on a thread of its own) may give a deferred report, run after the sales record.
    virtual bool deviceReportDue() { return false; }
    virtual std::function<void()> prepareDeviceReport(const CHDU::Info&) { return {}; }
    virtual RegistrationView registerReceipt() = 0;
    virtual void handleEkasaResponse(const RegistrationView& registered) = 0;
    // True when the CHDU holds the exchange; false when it waits in the outbox (the
    // receipt is registered all the same: recorded, printed when the printer takes
    // it, and the POS told that the CHDU store is pending).
    virtual bool storeEkasaExchange() = 0;
    virtual void prepareReceiptOutput(const RegistrationView& registered) = 0;
    // The fiscal driver's receipt operation (records the receipt in the device information).
    virtual void fiscalReceipt() = 0;
    // The print text of the receipt (the print-data parser).
    virtual std::string printText() = 0;
    // The sales record into the database (never throws: see SalesRecorder). Runs for
    // every valid stored receipt, also when the print preparation or the fiscal
    // driver's record failed.
    virtual void recordSale(const CHDU::Info& used) = 0;
    // The customer e-mail address, the PDF and e-mail output (false: failed), the print.
    virtual std::string mailAddress() = 0;
    virtual bool mailReceipt() = 0;
    virtual PrintStorage printReceipt(const std::string& printText) = 0;
    // Marks the receipt as registered but neither printed nor mailed, before the
    // device information is published (the POS reads it there).
    virtual void markUnprinted() {}
    // The receipt's paper is settled: printed or mailed, or the operator told it was
    // not (after the print and that warning). A stop after this asks for no copy.
    virtual void printSettled() {}
    // The device information after the receipt, handed to the information callback.
    virtual void publishDeviceInfo() {}
    // A warning: logged and shown without waiting.
    virtual void warn(int16_t /*code*/, const std::string& /*text*/) {}
};

struct ChduReceiptSettings {
    bool testMode = false;
    bool fixedFormatting = true;
};

// How the receipt ended (a refusal before the exchange is stored is an FmException).
struct ChduReceiptOutcome {
    RegistrationView result;
    bool stored = false;   // the exchange is in the CHDU
    bool kept = false;     // the exchange waits in the outbox for the CHDU
    PrintStorage print = PrintStorage::NotForPrint;
    bool mailed = false;
    int warnings = 0;      // failures after the exchange was stored, reported as warnings
    // Registered (or offline) and stored, but neither printed nor mailed.
    bool unprinted() const;
};

// Raises FmException: the QR state, -1006 incomplete CHDU information, -504 a type
// other than PD/ND in test mode, -1232 an offline result while the CHDU holds an error
// receipt, and whatever a step before the exchange's storage raises.
ChduReceiptOutcome runChduReceiptSteps(be::Bill& bill, ChduReceiptSteps& steps, const ChduReceiptSettings& settings);

}  // namespace orvik::zk7300::bll
