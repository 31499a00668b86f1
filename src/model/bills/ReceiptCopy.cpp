/*
 * Prints copies of receipts and fetches receipt texts for the journal, choosing the way by the
 * printer line. fiscalOf() and chduLineOf() turn a missing or different driver into an exception,
 * so the functions behind them work with a valid reference. printLastReceiptCopy() takes the use
 * of the printer itself, while printStoredCopy() and receiptCopyText() rely on their caller
 * holding it.
 */
#include "model/bills/ReceiptCopy.h"

#include "devices/Fiscal6300.h"
#include "devices/Printer.h"
#include "ekasa/BillId.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "model/bills/Receipt7300.h"

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kNoPrinter = -1007;
const std::string kLastReceiptQuery("\x1BQ\x1B" "e", 4);
const std::string kNak("\x15", 1);

dal::IFiscal& fiscalOf(dal::IPrinter& printer) {
    dal::IFiscal* fiscal = printer.getFiscal();
    if (!fiscal) throw FmException(kNoPrinter, "Printer not initialized");
    return *fiscal;
}

// The stored document calls belong to Fiscal6300 alone, so a driver of another class ends in the
// same error as no driver.
dal::Fiscal6300& chduLineOf(dal::IPrinter& printer) {
    auto* chduLine = dynamic_cast<dal::Fiscal6300*>(&fiscalOf(printer));
    if (!chduLine) throw FmException(kNoPrinter, "Printer not initialized");
    return *chduLine;
}

FmException noPrintedCopy() {
    return FmException(kNoPrintedCopy, utf8ToCp1250("Tlačená kópia dokladu neexistuje v CHDU"));
}

}  // namespace

FmException copyNotPrinted() {
    return FmException(kNoPrintedCopy, utf8ToCp1250("Kópiu dokladu sa nepodarilo vytlačiť z CHDU"));
}

void printStoredCopy(dal::IPrinter& printer, const EKasa::BillId& receipt) {
    if (!chduLineOf(printer).printReceiptCopy(receipt)) throw copyNotPrinted();
}

std::string journalTextOfChduDocument(std::string document) {
    while (!document.empty() && document.back() == '\0') document.pop_back();
    return cp852ToAnsi(document);
}

std::string receiptCopyText(dal::IPrinter& printer, const std::string& receiptNumber) {
    dal::IFiscal& fiscal = fiscalOf(printer);
    // Type 1 takes the CHDU way, and only there does the receipt number matter.
    if (printer.getPrinterType(false) == 1) {
        std::string document = chduLineOf(printer).readChduDocument(EKasa::BillId::fromReceiptNumber(receiptNumber));
        // The driver answers NAK alone when the CHDU gives no document: that is a
        // failed read, not a receipt text for the journal.
        if (document == kNak) throw noPrintedCopy();
        return journalTextOfChduDocument(std::move(document));
    }
    // The printer keeps the text of its receipts; its answer goes to the journal as is.
    return fiscalRequest(fiscal, kLastReceiptQuery);
}

void printLastReceiptCopy(dal::IPrinter* printer) {
    if (!printer) throw FmException(kNoPrinter, "Printer not initialized");
    // The guard is created before the driver is touched and lasts until the function is left, also
    // when noPrintedCopy() is thrown.
    dal::PrinterGuard guard(printer);
    if (!fiscalOf(*printer).printLastCopy()) throw noPrintedCopy();
}

}  // namespace orvik::zk7300::bll
