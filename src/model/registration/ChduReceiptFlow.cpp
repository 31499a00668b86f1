#include "model/registration/ChduReceiptFlow.h"

#include "ekasa/Bill.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"

#include <future>

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kIncompleteInfo = -1006;
constexpr int16_t kNotInTestMode = -504;
constexpr int16_t kNoCorrectionOffline = -1232;
constexpr int16_t kUnknownFailure = -999;

bool complete(const CHDU::Info& info) {
    return !info.model.empty() && !info.serialNumber.empty() && !info.chduVersion.empty() &&
           !info.lastReceipt.empty();
}

// A running device report is waited for however the receipt ends.
struct ReportTask {
    std::future<void> future;
    ~ReportTask() {
        if (future.valid()) future.wait();
    }
};

}  // namespace

bool ChduReceiptOutcome::unprinted() const {
    return (stored || kept) && result.outcome != RegistrationOutcome::Refused && !mailed && print != PrintStorage::Printed;
}

ChduReceiptOutcome runChduReceiptSteps(be::Bill& bill, ChduReceiptSteps& steps, const ChduReceiptSettings& settings) {
    ChduReceiptOutcome outcome;
    // What the report task reads and writes outlives it: declared before it.
    CHDU::Info info;
    std::function<void()> deferredReport;
    ReportTask report;

    // 1. A failed or refused QR payment stops the receipt before anything else.
    if (const int state = steps.qrResultState(); state < 0)
        throw FmException(static_cast<int16_t>(state), steps.qrResultText());
    // 2. The CHDU information, kept for the later steps.
    info = steps.readChduInfo();
    if (!complete(info))
        throw FmException(kIncompleteInfo, utf8ToCp1250("Chyba vyčítania info stavu - processReceipt6300()"));
    // 3.-4. Checks and the text conversion.
    steps.checkSystemDate();
    steps.checkChdu();
    steps.checkCertificate();
    if (settings.fixedFormatting) steps.fixedFormatting();
    steps.convertBillText();
    // 5. Numbering.
    steps.numberReceipt(info.lastReceipt);
    // 6. Test mode: PD goes as ND, other types are refused.
    if (settings.testMode) {
        const int type = bill.receiptData->receiptType();
        if (type != EKasa::PD && type != EKasa::ND)
            throw FmException(kNotInTestMode, utf8ToCp1250("Tento typ bločku nie je možne tlačit v TEST móde"));
        bill.receiptData->setReceiptType(EKasa::ND);
        steps.makeTestReceipt();
    }
    // 7.-9. The device report is prepared while the receipt registers.
    if (steps.deviceReportDue())
        report.future = std::async(std::launch::async, [&] { deferredReport = steps.prepareDeviceReport(info); });
    outcome.result = steps.registerReceipt();
    if (report.future.valid()) report.future.get();
    // 10. An error receipt is corrected only while the service answers.
    if (info.hasLastErrorReceipt() && outcome.result.outcome == RegistrationOutcome::Offline)
        throw FmException(kNoCorrectionOffline, utf8ToCp1250("Oprava dokladu nie je možná v offline režime"));
    // 11. The exchange into the CHDU; from here on the receipt is fiscal.
    steps.handleEkasaResponse(outcome.result);
    outcome.stored = steps.storeEkasaExchange();
    outcome.kept = !outcome.stored;

    auto warned = [&](const char* step, auto&& fn) {
        try {
            fn();
            return true;
        } catch (const FmException& e) {
            ++outcome.warnings;
            steps.warn(static_cast<int16_t>(e.code()), std::string(step) + ": " + e.what());
        } catch (const std::exception& e) {
            ++outcome.warnings;
            steps.warn(kUnknownFailure, std::string(step) + ": " + e.what());
        }
        return false;
    };

    // 12.-13. Print preparation and the fiscal driver's record.
    const bool prepared = warned("prepareReceiptOutput", [&] { steps.prepareReceiptOutput(outcome.result); }) &&
                          warned("printReceipt", [&] { steps.fiscalReceipt(); });
    // 14. Only a valid receipt is recorded, printed or mailed. The sale is recorded
    // whatever failed since the storage (it is fiscal and counts in the summaries);
    // only a prepared receipt is printed or mailed.
    if (outcome.result.outcome != RegistrationOutcome::Refused) {
        std::string text;
        warned("receiptPrintText", [&] { text = steps.printText(); });
        if (!settings.testMode) warned("recordSale", [&] { steps.recordSale(info); });
        if (deferredReport)
            warned("output", [&] { report.future = std::async(std::launch::async, deferredReport); });
        if (prepared) {
            warned("output", [&] {
                if (!steps.mailAddress().empty()) {
                    outcome.mailed = steps.mailReceipt();
                    if (outcome.mailed) return;
                }
                outcome.print = steps.printReceipt(text);
            });
        }
    }
    if (outcome.unprinted()) {
        steps.markUnprinted();
        steps.warn(kUnknownFailure, utf8ToCp1250("Doklad bol zaregistrovaný, ale nebol vytlačený"));
    }
    if ((outcome.stored || outcome.kept) && outcome.result.outcome != RegistrationOutcome::Refused)
        warned("printSettled", [&] { steps.printSettled(); });
    // 15.-16. Device information and the certificate once more: warnings only.
    warned("getPrinterInfo", [&] { steps.publishDeviceInfo(); });
    warned("checkCertificate", [&] { steps.checkCertificate(); });
    return outcome;
}

}  // namespace orvik::zk7300::bll
