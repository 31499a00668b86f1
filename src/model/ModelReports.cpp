// Report printing: on the fiscal printer the printer makes the report from a report
// bill; on the CHDU line the summary service computes it from the sales database and
// the CHDU prints its text. Also the model's other CHDU printouts (slips).
#include "config/Configuration.h"
#include "ekasa/Identity.h"
#include "foundation/CodePage.h"
#include "foundation/Log.h"
#include "model/ConfigText.h"
#include "model/OrvikModel.h"
#include "model/QrProcessing.h"
#include "model/answers/ReportCommands.h"

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kNoPrinter = -1007;
constexpr int16_t kPrinterNotReady = -510;

// What a failure names: the daily close is no mere overview.
constexpr const char* kOverviewNotPrinted = "Prehľad sa nevytlačil";
constexpr const char* kDailyCloseNotPrinted = "Denná uzávierka sa nevytlačila";

// On the fiscal printer a report is a bill of its own. One not taken (a bill runs, or
// the model is not ready) is not printed, and whoever asked for it is told.
void handOverReport(OrvikModel& model, const std::string& command, const std::string& what) {
    if (!model.onBillText(command))
        throw FmException(kPrinterNotReady,
                          utf8ToCp1250(what + ": pokladnica spracúva iný doklad alebo nie je pripravená."));
}

}  // namespace

void OrvikModel::printDailyReport() {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (printerType() == 2) {
        handOverReport(*this, dailyReportCommand(), kDailyCloseNotPrinted);
        return;
    }
    runReport(
        [this](const char* chduId) { return summaryService()->makeSummaryText(chduId, SummaryKind::Daily, Interval{}); },
        kDailyCloseNotPrinted);
}

void OrvikModel::printIntermediateReport() {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (printerType() == 2) {
        handOverReport(*this, intermediateReportCommand(), kOverviewNotPrinted);
        return;
    }
    runReport([this](const char* chduId) {
        return summaryService()->makeSummaryText(chduId, SummaryKind::Intermediate, Interval{});
    }, kOverviewNotPrinted);
}

void OrvikModel::printMonthlyReport() {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (printerType() == 2) {
        handOverReport(*this, monthlyReportCommand(), kOverviewNotPrinted);
        return;
    }
    runReport([this](const char* chduId) {
        return summaryService()->makeSummaryText(chduId, SummaryKind::Monthly, Interval{});
    }, kOverviewNotPrinted);
}

void OrvikModel::printReport(const Interval& range) {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (printerType() == 2) {
        handOverReport(*this, rangeReportCommand(range), kOverviewNotPrinted);
        return;
    }
    runReport([this, range](const char* chduId) {
        return summaryService()->makeSummaryText(chduId, SummaryKind::Filtered, range);
    }, kOverviewNotPrinted);
}

void OrvikModel::runReport(const ReportCallback& report, const std::string& what) {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    const CHDU::Info info = readChduInfo();
    // No answer at all: a printer that cannot be reached is told as such, not as a
    // CHDU without its serial number.
    if (!info.isValid() && !printerReachable()) {
        printerDown_ = true;
        throw printerUnreachable(what);
    }
    const int32_t length = report(info.serialNumber.c_str());
    // The summary is made only for a CHDU that gives its serial number.
    if (length <= 0)
        throw FmException(CHDU::ErrorCode::NotPrinted, utf8ToCp1250(what + ": CHDU neoznámilo svoje sériové číslo."));
    printReportText(summaryService()->getText().substr(0, static_cast<std::size_t>(length)));
}

bool OrvikModel::printerReachable() {
    if (!printer) return false;
    try {
        // With a socket per use the guard connects (and fails when it cannot).
        dal::PrinterGuard guard(printer.get());
        return printer->isConnected();
    } catch (const FmException&) {
        return false;
    }
}

FmException OrvikModel::printerUnreachable(const std::string& what) {
    return FmException(CHDU::ErrorCode::LinkFailure,
                       utf8ToCp1250(what + ": tlačiareň nie je dostupná (skontrolujte jej pripojenie a napájanie)."));
}

void OrvikModel::usePrinterOrTellUnreachable(const std::string& what, const std::function<void()>& use) {
    try {
        dal::PrinterGuard guard(printer.get());
        use();
    } catch (const FmException& e) {
        // No answer at all: a printer that cannot be reached is told as such, and so
        // is a read that got no answer though the link came up for the check after it.
        if (e.code() == CHDU::ErrorCode::LinkFailure || !printerReachable()) {
            printerDown_ = true;
            throw printerUnreachable(what);
        }
        throw;
    }
    printerDown_ = false;  // it answered
}

void OrvikModel::printReportText(const std::string& text) {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (!printer) throw FmException(kNoPrinter, "Printer not initialized on summary request");
    dal::PrinterGuard guard(printer.get());
    CHDU::IHandler& chdu = printer->getChdu();
    std::string data;
    if (const EKasa::Identity* identity = ekasaClient.isReady() ? ekasaClient.identity() : nullptr)
        data = ansiToCp852(utf8ToCp1250(identity->headerText()));
    else
        data = chdu.readReceiptHeader();
    const auto cfg = settings();
    data += expandHexEscapes(cfg->header);
    data += parser.convertCommands(ansiToCp852(text));
    data += expandHexEscapes(cfg->footer);
    CHDU::printOrFail(chdu, std::move(data), utf8ToCp1250("prehľad"));
    printerDown_ = false;  // it answered
}

void OrvikModel::storeChduRecord(std::string text) {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (!printer) return;
    dal::PrinterGuard guard(printer.get());
    printSlip(printer.get(), 1, text, clock().now());
}

}  // namespace orvik::zk7300::bll
