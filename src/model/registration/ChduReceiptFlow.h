#pragma once
// One receipt on the CHDU line from its checks to its print, as one function that reads
// top to bottom in the order the system does it. Every step is a seam the model fills
// (checks, numbering, registration, exchange storage, print preparation, sales record,
// print or e-mail, device information), so the order, the refusals and what survives a
// failure are tested without devices.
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

struct ChduReceiptSteps {
    // The QR payment's result state (below zero stops the receipt) and its text.
    std::function<int()> qrResultState;
    std::function<std::string()> qrResultText;
    // The CHDU information, the cached record unless incomplete.
    std::function<CHDU::Info()> readChduInfo;
    // The checks before registration, in order: system date, CHDU (with correction),
    // certificate, fixed formatting (only when the setting is on), text conversion.
    std::function<void()> checkSystemDate;
    std::function<void()> checkChdu;
    std::function<void()> checkCertificate;
    std::function<void()> fixedFormatting;
    std::function<void()> convertBillText;
    // Gives the bill its unique number and the receipt its number, from the CHDU's last receipt.
    std::function<void(const std::string& lastReceipt)> numberReceipt;
    // Turns the bill into a test receipt (ND).
    std::function<void()> makeTestReceipt;
    // The device report: due now; its preparation (run while the receipt registers)
    // may give a deferred report, run after the sales record.
    std::function<bool()> deviceReportDue;
    std::function<std::function<void()>(const CHDU::Info&)> prepareDeviceReport;
    std::function<RegistrationView()> registerReceipt;
    std::function<void(const RegistrationView&)> handleEkasaResponse;
    // True when the CHDU holds the exchange; false when it waits in the outbox (the
    // receipt is registered all the same: recorded, printed when the printer takes
    // it, and the POS told that the CHDU store is pending).
    std::function<bool()> storeEkasaExchange;
    std::function<void(const RegistrationView&)> prepareReceiptOutput;
    // The fiscal driver's receipt operation (records the receipt in the device information).
    std::function<void()> fiscalReceipt;
    // The print text of the receipt (the print-data parser).
    std::function<std::string()> printText;
    // The sales record into the database (never throws: see SalesRecorder). Runs for
    // every valid stored receipt, also when the print preparation or the fiscal
    // driver's record failed.
    std::function<void(const CHDU::Info&)> recordSale;
    // The customer e-mail address, the PDF and e-mail output (false: failed), the print.
    std::function<std::string()> mailAddress;
    std::function<bool()> mailReceipt;
    std::function<PrintStorage(const std::string& printText)> printReceipt;
    // Marks the receipt as registered but neither printed nor mailed, before the
    // device information is published (the POS reads it there).
    std::function<void()> markUnprinted;
    // The receipt's paper is settled: printed or mailed, or the operator told it was
    // not (after the print and that warning). A stop after this asks for no copy.
    std::function<void()> printSettled;
    // The device information after the receipt, handed to the information callback.
    std::function<void()> publishDeviceInfo;
    // A warning: logged and shown without waiting.
    std::function<void(int16_t code, const std::string& text)> warn;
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
ChduReceiptOutcome runChduReceiptSteps(be::Bill& bill, const ChduReceiptSteps& steps,
                                      const ChduReceiptSettings& settings);

}  // namespace orvik::zk7300::bll
