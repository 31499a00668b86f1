// A receipt on the CHDU line: the steps of processChduReceipt filled from the model's
// operations (checks, numbering, registration and storage, print text, sales record,
// print through the CHDU or the PDF by e-mail, device information and the device
// report).
#include "devices/Fiscal.h"
#include "devices/Printer.h"
#include "ekasa/Bill.h"
#include "ekasa/Identity.h"
#include "ekasa/ReceiptData.h"
#include "ekasa/RegistrationResult.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/UserInterface.h"
#include "model/DeviceReport.h"
#include "model/OrvikModel.h"
#include "model/ReceiptChecks.h"
#include "model/ReceiptDelivery.h"
#include "qr/QrPayments.h"

#include <optional>

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kNoPrinter = -1007;
constexpr int16_t kUnknownFailure = -999;

void logError(int16_t code, const std::string& text) { LogLocator::get()->log(code, text); }

}  // namespace

void OrvikModel::processReceiptChdu() {
    if (!printer) throw FmException(kNoPrinter, "No printer");
    if (!bill || !bill->receiptData) throw FmException(kUnknownFailure, "The bill holds no receipt data");
    auto cfg = settings();
    be::Bill& current = *bill;
    CHDU::IHandler& chdu = printer->getChdu();

    // What the steps share; the device report outlives the flow, which waits for
    // its tasks before it returns.
    CHDU::Info taken;
    std::optional<EKasa::RegistrationResult> result;
    RegistrationView view;
    std::unique_ptr<DeviceReport> report;
    ReceiptOutputSettings output;

    ChduReceiptSteps steps;
    steps.qrResultState = [this] { return static_cast<int>(services_.qrPayments->state().statusCode); };
    steps.qrResultText = [this] { return services_.qrPayments->state().errorText; };
    steps.readChduInfo = [&] {
        taken = chdu.readInfo(false);
        return taken;
    };
    steps.checkSystemDate = [this] { checkSystemDate(); };
    steps.checkChdu = [this] { checkChdu(true); };
    steps.checkCertificate = [this] { checkCertificate(); };
    steps.fixedFormatting = [this, &current] { checkFixedFormatting(current); };
    steps.convertBillText = [&current] { current.text = convertBillText(current.text); };
    steps.numberReceipt = [this, &current](const std::string& lastReceipt) {
        const UniqueNumber number = makeUniqueNumber(lastReceipt);
        current.insertFormatResets(number.text);
        current.receiptData->setReceiptNumber(static_cast<uint32_t>(number.counter));
    };
    steps.makeTestReceipt = [&current] { current.insertFormatReset(); };
    // The report reads the CHDU on its own thread until waitPrepared returns; the
    // registration meanwhile talks only to the service.
    steps.deviceReportDue = [&, this] {
        // A report never stops a receipt.
        try {
            report = startDeviceReport(taken);
        } catch (const std::exception& e) {
            logError(kUnknownFailure, e.what());
        }
        return report != nullptr;
    };
    steps.prepareDeviceReport = [&](const CHDU::Info&) -> std::function<void()> {
        report->waitPrepared();
        return [&report] { report->post(); };
    };
    steps.registerReceipt = [&, this] {
        result = registerReceipt(current);
        view = viewOf(*result);
        return view;
    };
    steps.handleEkasaResponse = [&, this](const RegistrationView&) { handleEkasaResponse(*result); };
    steps.storeEkasaExchange = [this, &current] { storeEkasaExchange(current, false, -1); };
    steps.prepareReceiptOutput = [&, this](const RegistrationView& registered) {
        if (auto identity = EKasa::parseIdentity(getChduIdentity())) {
            output.vatPayer = identity->hasIcDph();
            output.cashRegisterCode = identity->organizationUnit().cashRegisterCode();
        }
        hasIcDph = output.vatPayer;
        output.testMode = cfg->printer.test;
        std::tie(output.centre, output.left) = printer->alignmentSequences();
        dal::IPrinter* device = printer.get();
        output.qrCommand = [device](const std::string& payload) { return device->makeQrCommand(payload); };
        output.emailUsable = [this, &current] { return receiptMailUsable(current.receiptData->text(), email.get()); };
        output.notify = [](const std::string& text) { UiLocator::get()->asyncNotify(text); };
        output.amount = current.receiptData->amount(true, EKasa::taxSettings(*cfg), clock());
        bll::prepareReceiptOutput(current, registered, output);
    };
    // Whether this receipt's fiscal record and print text were made: the device
    // information and the parser's tenders are this receipt's only then.
    bool fiscalRecorded = false;
    bool parsed = false;
    steps.fiscalReceipt = [this, &current, &fiscalRecorded] {
        if (dal::IFiscal* fiscal = printer->getFiscal()) fiscal->printReceipt(current);
        fiscalRecorded = true;
    };
    steps.printText = [this, &current, &parsed] {
        receiptPrintText = parser.parse(current.text, current.registrationBlock, current.receiptData->createDate());
        parsed = true;
        return receiptPrintText;
    };
    // The status of this receipt's own device read (1: read without error), never
    // what the model recorded last (a failed or refused bill before it). Without the
    // fiscal record the device information is an earlier bill's: the receipt was
    // read whole from the CHDU before it was registered, so it counts as read.
    auto receiptStatusCode = [this](bool recorded) -> int16_t {
        if (!recorded) return 1;
        try {
            return getPrinterInfo(false, false, std::string()).errCode;
        } catch (const std::exception& e) {
            logError(kUnknownFailure, e.what());
            return 1;
        }
    };
    steps.recordSale = [&, this](const CHDU::Info& used) {
        ReceiptRecordInputs inputs;
        PendingSale sale;
        try {
            inputs.uid = view.idText;
            inputs.errCode = receiptStatusCode(fiscalRecorded);
            inputs.vatPayer = hasIcDph;
            inputs.vatRates = cfg->vatRates;
            if (parsed) inputs.tenders = parser.tenderAmounts();
            inputs.tax = EKasa::taxSettings(*cfg);
            sale.chduId = used.serialNumber;
            sale.vatPayer = hasIcDph;
            // DPH1, DPH2, DPH4 to DPH7: the third rate is not the database's.
            const auto& r = cfg->vatRates;
            sale.vatRates = {r[0], r[1], r[3], r[4], r[5], r[6]};
            sale.transactionId = current.receiptData->lastText();
            sale.record = makeReceiptRecord(current, inputs, clock());
        } catch (const std::exception& e) {
            // The receipt is fiscal already: what the record would be made of is kept
            // in the log, so the sale can be entered by hand; the print goes on.
            logError(kUnknownFailure, std::string("Zapis predaja do db zlyhal\n") + e.what() + "\n" +
                                          describeSaleInputs(current, inputs, sale));
            return;
        }
        sale.receiptDate = receiptDateText(current);
        salesRecorder().record(sale);
    };
    steps.mailAddress = [&current] { return current.receiptData->text(); };
    steps.mailReceipt = [&, this] {
        ReceiptMailSources sources;
        sources.printText = receiptPrintText;
        sources.identityHeader = [this] {
            if (const EKasa::Identity* held = ekasaClient.identity()) return held->headerText();
            auto identity = EKasa::parseIdentity(getChduIdentity());
            return identity ? identity->headerText() : std::string();
        };
        sources.bodySetting = cfg->email.body;
        sources.programFolder = applicationDirectory();
        sources.cashRegisterCode = output.cashRegisterCode;
        sources.amount = output.amount;
        return outputReceipt(current, view, sources, email.get());
    };
    steps.printReceipt = [&, this](const std::string& text) {
        ReceiptRegistrationSteps registration;
        registration.registerReceipt = [this](be::Bill& b) { return viewOf(registerReceipt(b)); };
        registration.checkCertificate = [this] { checkCertificate(); };
        registration.storeEkasaExchange = [this](be::Bill& b) { storeEkasaExchange(b, false, -1); };
        ChduReceiptStore store(
            chdu, std::move(registration), [](const std::string& q) { return UiLocator::get()->ask(q); }, clock());
        PrintStoreSettings print;
        print.testMode = cfg->printer.test;
        if (!cfg->printer.init.empty()) print.initSequence = cfg->printer.init;
        return store.writeReceipt(current, text, print);
    };
    receiptUnprinted_ = false;
    steps.markUnprinted = [this] { receiptUnprinted_ = true; };
    steps.publishDeviceInfo = [this] {
        if (infoCallback) infoCallback(getPrinterInfo(true, true, std::string()));
    };
    steps.warn = [](int16_t code, const std::string& text) {
        logError(code, text);
        UiLocator::get()->asyncNotify(text);
    };
    if (adjustReceiptSteps) adjustReceiptSteps(steps);

    ChduReceiptSettings flow;
    flow.testMode = cfg->printer.test;
    flow.fixedFormatting = cfg->fixedFormatting;
    processChduReceipt(current, steps, flow);
}

}  // namespace orvik::zk7300::bll
