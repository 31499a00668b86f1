// A receipt on the CHDU line: the steps of runChduReceiptSteps filled from the model's
// operations (checks, numbering, registration and storage, print text, sales record,
// print through the CHDU or the PDF by e-mail, device information and the device
// report).
#include "devices/Fiscal.h"
#include "devices/Printer.h"
#include "devices/StoredRequest.h"
#include "ekasa/Bill.h"
#include "ekasa/Envelope.h"
#include "ekasa/Identifiers.h"
#include "ekasa/Identity.h"
#include "ekasa/ReceiptData.h"
#include "ekasa/RegistrationResult.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Utils.h"
#include "foundation/UserInterface.h"
#include "model/answers/DeviceReport.h"
#include "model/OrvikModel.h"
#include "model/bills/ReceiptChecks.h"
#include "model/bills/ReceiptDelivery.h"
#include "model/registration/ChduExchangeStore.h"
#include "model/registration/Registration.h"
#include "qr/QrPayments.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kNoPrinter = -1007;
constexpr int16_t kUnknownFailure = -999;

void logError(int16_t code, const std::string& text) { LogLocator::get()->log(code, text); }

// The answer of a receipt whose real answer is unknown: a transport fault, so the
// receipt is offline (stored with its request only).
std::shared_ptr<EKasa::Envelope> unknownAnswer(const EKasa::Envelope& request) {
    std::shared_ptr<EKasa::Envelope> answer = EKasa::Envelope::create(request.responseKind());
    const std::string text = EKasa::faultText(-1, "The answer could not be read");
    if (!answer->document.load_buffer(text.data(), text.size())) return nullptr;
    answer->head()->read();
    answer->body()->read();
    return answer;
}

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
        refuseNumberHeldElsewhere(number.text);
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
    // Write-ahead: the signed request with its number is in the outbox (as the
    // offline record it would be) before it goes to the service; the answer joins it;
    // it goes once the CHDU holds the exchange and the sale is recorded. Whatever
    // stops the program meanwhile, the next start stores it before any numbering.
    ExchangeOutbox outbox = exchangeOutbox();
    std::filesystem::path entry;
    // `stored`: the CHDU holds the exchange (and the sale is recorded, or the receipt
    // was refused): the removal needs no sync of its own (see ExchangeOutbox::remove).
    auto settled = [&](bool stored) {
        if (!entry.empty() && outbox.remove(entry, !stored)) entry.clear();
        receiptEntryInFlight_ = false;
    };
    // The entry of a receipt the CHDU holds goes once its sale is durable (in the
    // database or the pending file; or none is recorded) and its print or mail was
    // tried: a stop before that leaves the entry, and the next start tells the
    // operator to print a copy. A sale that nothing could keep leaves the entry
    // waiting, so the sale is recorded from it later and its number stays taken.
    bool saleDone = false;
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } removeWhenDone{[&] {
        try {
            // Synced: the POS has its answer by now (info.json), and the spare this
            // makes is then reused by the next receipt without a sync of its own.
            if (saleDone && !exchangeKept_ && !entry.empty() && outbox.remove(entry, true)) entry.clear();
            receiptEntryInFlight_ = false;
            // The listing was this receipt's: the next one lists the folder again.
            outboxListing_.reset();
        } catch (const std::exception& e) {
            logError(kUnknownFailure, e.what());
        }
    }};
    exchangeKept_ = false;
    steps.registerReceipt = [&, this] {
        try {
            result = registerReceipt(current, [&] {
                entry = outbox.keep(offlineExchangeRecord(current), outboxListing_ ? &*outboxListing_ : nullptr);
                receiptEntryInFlight_ = true;
            });
        } catch (const std::exception& e) {
            const auto* own = dynamic_cast<const FmException*>(&e);
            // Nothing sent: before the entry, or the exchange folder refused before the post.
            if (entry.empty() || (own && own->code() == registration::kNoXmlAccess)) {
                settled(false);
                throw;
            }
            // Sent, and the answer is unknown: the service may hold the receipt, so its
            // number is used up. It goes on as the offline receipt it would have been;
            // the offline sending resends it and the service's answer decides.
            logError(own ? own->code() : kUnknownFailure,
                     "The answer to receipt " + current.receiptNumberText() + " is unknown (" + e.what() +
                         "); the receipt goes on as offline");
            current.response = unknownAnswer(*current.request);
            result = current.registrationResult();
        }
        view = viewOf(*result);
        return view;
    };
    steps.handleEkasaResponse = [&, this](const RegistrationView&) { handleEkasaResponse(*result); };
    bool linkLost = false;
    steps.storeEkasaExchange = [&, this] {
        const bool stored = entry.empty() ? (storeEkasaExchange(current, false, -1), true)
                                          : storeReceiptExchange(current, entry, &linkLost);
        exchangeKept_ = !stored;
        if (!stored) receiptEntryInFlight_ = false;  // it waits now
        // A receipt without a sales record or print to come is done with its entry once
        // stored; a test receipt still prints.
        if (stored && view.outcome == RegistrationOutcome::Refused) settled(true);
        if (stored && cfg->printer.test) saleDone = true;
        return stored;
    };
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
            saleDone = true;
            return;
        }
        sale.receiptDate = receiptDateText(current);
        bool durable = true;
        salesRecorder().record(sale, &durable);
        // Recorded (or kept as pending): an exchange the CHDU holds is done once the
        // receipt is printed; one that waits in the outbox stays there.
        saleDone = durable;
        if (!durable) {
            receiptEntryInFlight_ = false;  // it waits for its sale now
            logError(registration::kExchangesWaiting, "The sale of receipt " + current.receiptNumberText() +
                                                          " is kept only in its outbox entry " +
                                                          entry.filename().string() + " until it can be recorded");
        }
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
        // The printer is gone: its print would only wait for the link again.
        if (linkLost) return PrintStorage::NotPrinted;
        ReceiptRegistrationSteps registration;
        registration.registerReceipt = [this](be::Bill& b) { return viewOf(registerReceipt(b)); };
        registration.checkCertificate = [this] { checkCertificate(); };
        registration.storeEkasaExchange = [this](be::Bill& b) { storeEkasaExchange(b, false, -1); };
        ChduPrintAndRepair store(
            chdu, std::move(registration), [](const std::string& q) { return UiLocator::get()->ask(q); }, clock());
        PrintStoreSettings print;
        print.testMode = cfg->printer.test;
        if (!cfg->printer.init.empty()) print.initSequence = cfg->printer.init;
        return store.writeReceipt(current, text, print);
    };
    receiptUnprinted_ = false;
    steps.markUnprinted = [this] { receiptUnprinted_ = true; };
    // Marked on the entry, so that whoever stores it later (this run, or the next
    // start after a stop) asks the operator for no copy of a receipt whose print was
    // tried: synced when the entry stays (its exchange or its sale waits), else only
    // for a kill before its removal at the end.
    steps.printSettled = [&] {
        if (entry.empty()) return;
        const bool stays = exchangeKept_ || !saleDone;
        if (!outbox.markPrinted(entry, stays) && stays)
            logError(kDamagedOutboxEntry, "The eKasa exchange " + entry.filename().string() +
                                              " could not be marked as printed; its receipt will be told as "
                                              "not printed when it is stored");
    };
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
    runChduReceiptSteps(current, steps, flow);
}

bool OrvikModel::recordRecoveredSale(const ExchangeRecord& record, const std::filesystem::path& entry) {
    // Receipts only: a location is no sale.
    if (record.command != "XO" && record.command != "XN" && record.command != "Xw") return true;
    if (record.number == 0 || record.number >= registration::kLocationBase) return true;
    auto cfg = settings();
    if (cfg->printer.test) return true;
    // The unique number as the receipt had it: the day it was made (its request's
    // CreateDate; the record's own time may be the service's later processing date)
    // and the number in the month.
    std::tm made = record.time;
    try {
        made = EKasa::Envelope(record.request.c_str()).createDate();
    } catch (const std::exception&) {
        // Not a request that parses: the extraction below says so.
    }
    char date[32];
    std::snprintf(date, sizeof date, "%02d%02d%02d", made.tm_year % 100, made.tm_mon + 1, made.tm_mday);
    const std::string id = uniqueNumberText(date, record.number);
    be::Bill recovered = dal::extractReceipt(record.request + (record.withAnswer ? record.answer : std::string()), id);
    if (!recovered.receiptData || !recovered.request || recovered.receiptNumberText().empty()) {
        logError(kUnknownFailure, "The receipt " + id + " the CHDU holds cannot be read from its "
                                  "exchange; its sale is not recorded");
        return true;
    }
    // Stored without an answer: the offline receipt it is.
    if (!recovered.response || record.command == "XN") recovered.response = unknownAnswer(*recovered.request);
    const RegistrationView registered = viewOf(recovered.registrationResult());
    if (registered.outcome == RegistrationOutcome::Refused) return true;
    const std::string number = recovered.receiptNumberText();
    const std::string shownId = registered.idText.empty() ? "OFFLINE" : registered.idText;
    // Found by its number and the OKP of its signed request: a later sending of the
    // same request may have given the sale another identifier.
    // Told at most once: the entry is marked (synced) before the operator is told, so
    // a stop before its removal does not tell it again at the next start. An entry
    // marked when its receipt's print was tried (its exchange or its sale waited, the
    // receipt was printed or the operator told) asks for no copy.
    ExchangeOutbox outbox = exchangeOutbox();
    const bool printTried = outbox.printed(entry);
    auto tellOnce = [&](const std::string& text) {
        if (!outbox.markPrinted(entry, true))
            logError(kDamagedOutboxEntry, "The eKasa exchange " + entry.filename().string() +
                                              " could not be marked as told; it may be told again");
        logError(kUnknownFailure, text);
        UiLocator::get()->asyncNotify(text);
    };
    if (summaryService()->hasReceipt(number, recovered.okp())) {
        // Its entry goes only after the print: the program stopped before it ended.
        if (!printTried)
            tellOnce("Doklad " + number + " (" + shownId +
                     ") was registered, stored and recorded before the program stopped, and may not "
                     "have been printed: print a copy for the customer");
        return true;
    }

    // The program stopped after the CHDU took the receipt and before its sale was
    // recorded (and so before its print): the row comes from what the CHDU holds.
    ReceiptRecordInputs inputs;
    inputs.uid = registered.idText;
    inputs.errCode = 1;
    if (auto identity = EKasa::parseIdentity(getChduIdentity())) inputs.vatPayer = identity->hasIcDph();
    // The POS's VAT-payer mark is not in the request: an item at a VAT level shows it
    // (the pre-check refuses such an item otherwise).
    for (const auto& item : recovered.receiptData->items())
        if (item.vatRateIndex() != 2 && !isNearlyZero(item.price())) inputs.vatPayer = true;
    recovered.vatPayer = inputs.vatPayer;
    inputs.vatRates = cfg->vatRates;
    inputs.tax = EKasa::taxSettings(*cfg);
    PendingSale sale;
    sale.chduId = readChduInfo().serialNumber;
    sale.vatPayer = inputs.vatPayer;
    sale.record = makeReceiptRecord(recovered, inputs, clock());
    const auto& r = cfg->vatRates;
    sale.vatRates = {r[0], r[1], r[3], r[4], r[5], r[6]};
    sale.transactionId = recovered.receiptData->lastText();
    sale.receiptDate = receiptDateText(recovered);
    bool durable = true;
    salesRecorder().record(sale, &durable);
    if (!durable) return false;
    if (printTried) {
        logError(0, "The sale of receipt " + number + " (" + shownId + ") is recorded now from its eKasa exchange " +
                        entry.filename().string());
        return true;
    }
    tellOnce("Doklad " + number + " (" + shownId +
             ") was registered and stored before the program stopped; its sale is recorded now and "
             "it was not printed: print a copy for the customer");
    return true;
}

void OrvikModel::refuseNumberHeldElsewhere(const std::string& uniqueNumber) {
    // The month and the number in it: YYMM and the counter after the day.
    if (uniqueNumber.size() < 11) return;
    const std::string month = uniqueNumber.substr(0, 4);
    const std::string counter = uniqueNumber.substr(6);
    auto refuse = [&](const std::string& holder) {
        throw FmException(registration::kExchangesWaiting,
                          utf8ToCp1250("Nevyriešená chyba s CHDU, zastavujem komunikáciu") + " (the receipt number " +
                              uniqueNumber + " is held by " + holder + "; receipts are refused until it is resolved)");
    };
    if (!std::all_of(counter.begin(), counter.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
    const unsigned long number = std::stoul(counter);
    // The receipt's own listing, taken when the waiting entries were settled; listed
    // here only when there was none (it throws kExchangesWaiting when it cannot be).
    const ExchangeOutbox outbox = exchangeOutbox();
    const ExchangeOutbox::Listing listing = outboxListing_ ? *outboxListing_ : outbox.list();
    for (const auto& held : listing.held)
        if (held.month == month && held.number == number)
            refuse("the eKasa exchange " + held.file.filename().string() + " in " + outbox.folder().string());
    const auto pending = salesRecorder().pendingRegistrations();
    if (!pending)
        throw FmException(registration::kExchangesWaiting,
                          utf8ToCp1250("Nevyriešená chyba s CHDU, zastavujem komunikáciu") + " (the pending registrations "
                              "cannot be read: one may hold the receipt number " + uniqueNumber +
                              "; receipts are refused until it can be read)");
    for (const auto& registration : *pending)
        if (registration.first == uniqueNumber) refuse("a pending registration");
}

}  // namespace orvik::zk7300::bll
