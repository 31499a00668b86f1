#include "model/ChduReceipt.h"

#include "devices/Fiscal.h"
#include "devices/Printer.h"
#include "ekasa/Bill.h"
#include "ekasa/Envelope.h"
#include "ekasa/Identifiers.h"
#include "ekasa/Identity.h"
#include "ekasa/ReceiptData.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/UserInterface.h"
#include "model/OrvikModel.h"
#include "model/bills/ReceiptChecks.h"
#include "model/bills/ReceiptDelivery.h"
#include "model/registration/ChduExchangeStore.h"
#include "model/registration/Registration.h"
#include "model/registration/SalesRecord.h"
#include "qr/QrPayments.h"

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kUnknownFailure = -999;

void logError(int16_t code, const std::string& text) { LogLocator::get()->log(code, text); }

}  // namespace

std::shared_ptr<EKasa::Envelope> unknownAnswer(const EKasa::Envelope& request) {
    std::shared_ptr<EKasa::Envelope> answer = EKasa::Envelope::create(request.responseKind());
    const std::string text = EKasa::faultText(-1, "The answer could not be read");
    if (!answer->document.load_buffer(text.data(), text.size())) return nullptr;
    answer->head()->read();
    answer->body()->read();
    return answer;
}

ChduReceipt::ChduReceipt(OrvikModel& model)
    : model_(model),
      cfg_(model.settings()),
      bill_(*model.bill),
      chdu_(model.printer->getChdu()),
      outbox_(model.exchangeOutbox()) {
    // The last receipt's results are this receipt's from here on.
    enter(Entry::None);
    model_.receiptUnprinted_ = false;
}

ChduReceipt::~ChduReceipt() { finish(); }

ChduReceiptSettings ChduReceipt::flowSettings() const {
    ChduReceiptSettings flow;
    flow.testMode = cfg_->printer.test;
    flow.fixedFormatting = cfg_->fixedFormatting;
    return flow;
}

// --- the write-ahead entry -------------------------------------------------------------

void ChduReceipt::enter(Entry next) {
    state_ = next;
    if (next == Entry::None) entry_.clear();
    // Read by whichever thread writes the device status, and by the bill result.
    model_.receiptEntryInFlight_ = next == Entry::Sent || next == Entry::Done;
    model_.exchangeKept_ = next == Entry::Kept;
}

void ChduReceipt::removeEntry(bool synced, Entry otherwise) {
    enter(outbox_.remove(entry_, synced) ? Entry::None : otherwise);
}

void ChduReceipt::finish() {
    try {
        // Synced: the POS has its answer by now (info.json), and the spare this makes
        // is then reused by the next receipt without a sync of its own.
        if (state_ == Entry::Done)
            removeEntry(true, Entry::Waiting);
        else if (state_ == Entry::Sent)
            enter(Entry::Waiting);  // the receipt stopped on its way: the entry is left
        // The listing was this receipt's: the next one lists the folder again.
        model_.outboxListing_.reset();
    } catch (const std::exception& e) {
        logError(kUnknownFailure, e.what());
        if (state_ == Entry::Sent || state_ == Entry::Done) enter(Entry::Waiting);
    }
}

// --- the steps, in the flow's order ----------------------------------------------------

int ChduReceipt::qrResultState() { return static_cast<int>(model_.services_.qrPayments->state().statusCode); }

std::string ChduReceipt::qrResultText() { return model_.services_.qrPayments->state().errorText; }

CHDU::Info ChduReceipt::readChduInfo() {
    taken_ = chdu_.readInfo(false);
    return taken_;
}

void ChduReceipt::checkSystemDate() { model_.checkSystemDate(); }

void ChduReceipt::checkChdu() { model_.checkChdu(true); }

void ChduReceipt::checkCertificate() { model_.checkCertificate(); }

void ChduReceipt::fixedFormatting() { model_.checkFixedFormatting(bill_); }

void ChduReceipt::convertBillText() { bill_.text = bll::convertBillText(bill_.text); }

void ChduReceipt::numberReceipt(const std::string& lastReceipt) {
    // A receipt has one date: the number carries the day of its CreateDate, taken when
    // the bill was read, however long the checks before took (a bill read before
    // midnight and numbered after it is still the old day's, and month's).
    const UniqueNumber number = model_.makeUniqueNumber(lastReceipt, bill_.receiptData->createDateText(model_.clock()));
    model_.refuseNumberHeldElsewhere(number.text);
    number_ = number;
    bill_.insertFormatResets(number.text);
    bill_.receiptData->setReceiptNumber(static_cast<uint32_t>(number.counter));
}

void ChduReceipt::makeTestReceipt() { bill_.insertFormatReset(); }

bool ChduReceipt::deviceReportDue() {
    // A report never stops a receipt.
    try {
        report_ = model_.startDeviceReport(taken_);
    } catch (const std::exception& e) {
        logError(kUnknownFailure, e.what());
    }
    return report_ != nullptr;
}

// The report reads the CHDU on the flow's task thread until waitPrepared returns; the
// registration meanwhile talks only to the service.
std::function<void()> ChduReceipt::prepareDeviceReport(const CHDU::Info&) {
    report_->waitPrepared();
    return [this] { report_->post(); };
}

RegistrationView ChduReceipt::registerReceipt() {
    try {
        result_ = model_.registerReceipt(bill_, [this] {
            entry_ = outbox_.keep(offlineExchangeRecord(bill_),
                                  model_.outboxListing_ ? &*model_.outboxListing_ : nullptr);
            // The month's note is begun before its first request goes out (a read
            // when it is there): from then on it counts every refused receipt.
            model_.beginMonthNote(number_);
            enter(Entry::Sent);
        });
    } catch (const std::exception& e) {
        const auto* own = dynamic_cast<const FmException*>(&e);
        // Nothing sent: before the entry, or the exchange folder refused before the post.
        // An entry never sent goes with a sync, or a power loss could bring it back to be
        // sent later.
        if (state_ == Entry::None || (own && own->code() == registration::kNoXmlAccess)) {
            if (state_ == Entry::Sent) removeEntry(true, Entry::Waiting);
            throw;
        }
        // Sent, and the answer is unknown: the service may hold the receipt, so its
        // number is used up. It goes on as the offline receipt it would have been;
        // the offline sending resends it and the service's answer decides.
        logError(own ? own->code() : kUnknownFailure, "The answer to receipt " + bill_.receiptNumberText() +
                                                          " is unknown (" + e.what() +
                                                          "); the receipt goes on as offline");
        bill_.response = unknownAnswer(*bill_.request);
        result_ = bill_.registrationResult();
    }
    // A refused receipt gets no sales row: its number is noted before the CHDU stores
    // it, so the program's record of the month still holds it.
    if (!result_->isValid()) model_.noteNumberGiven(number_);
    view_ = viewOf(*result_);
    return view_;
}

void ChduReceipt::handleEkasaResponse(const RegistrationView&) { model_.handleEkasaResponse(*result_); }

bool ChduReceipt::storeEkasaExchange() {
    if (state_ == Entry::None) {
        model_.storeEkasaExchange(bill_, false, -1);
        return true;
    }
    if (!model_.storeReceiptExchange(bill_, entry_, &linkLost_)) {
        enter(Entry::Kept);
        return false;
    }
    // A receipt without a sales record or print to come is done with its entry once
    // stored (a removal the CHDU's copy makes safe without a sync); a test receipt
    // still prints, and its entry goes at the end.
    if (view_.outcome == RegistrationOutcome::Refused)
        removeEntry(false, cfg_->printer.test ? Entry::Done : Entry::Waiting);
    else if (cfg_->printer.test)
        enter(Entry::Done);
    return true;
}

void ChduReceipt::prepareReceiptOutput(const RegistrationView& registered) {
    if (auto identity = EKasa::parseIdentity(model_.getChduIdentity())) {
        output_.vatPayer = identity->hasIcDph();
        output_.cashRegisterCode = identity->organizationUnit().cashRegisterCode();
    }
    model_.hasIcDph = output_.vatPayer;
    output_.testMode = cfg_->printer.test;
    std::tie(output_.centre, output_.left) = model_.printer->alignmentSequences();
    dal::IPrinter* device = model_.printer.get();
    output_.qrCommand = [device](const std::string& payload) { return device->makeQrCommand(payload); };
    output_.emailUsable = [this] { return receiptMailUsable(bill_.receiptData->text(), model_.email.get()); };
    output_.notify = [](const std::string& text) { UiLocator::get()->asyncNotify(text); };
    output_.amount = bill_.receiptData->amount(true, EKasa::taxSettings(*cfg_), model_.clock());
    bll::prepareReceiptOutput(bill_, registered, output_);
}

void ChduReceipt::fiscalReceipt() {
    if (dal::IFiscal* fiscal = model_.printer->getFiscal()) fiscal->printReceipt(bill_);
    fiscalRecorded_ = true;
}

std::string ChduReceipt::printText() {
    model_.receiptPrintText =
        model_.parser.parse(bill_.text, bill_.registrationBlock, bill_.receiptData->createDate());
    parsed_ = true;
    return model_.receiptPrintText;
}

int16_t ChduReceipt::receiptStatusCode() const {
    if (!fiscalRecorded_) return 1;
    try {
        return model_.getPrinterInfo(false, false, std::string()).errCode;
    } catch (const std::exception& e) {
        logError(kUnknownFailure, e.what());
        return 1;
    }
}

void ChduReceipt::recordSale(const CHDU::Info& used) {
    // The sale is done with the entry once durable; an exchange that waits for the
    // CHDU keeps its entry whatever becomes of the sale.
    auto saleDone = [this] {
        if (state_ == Entry::Sent) enter(Entry::Done);
    };
    ReceiptRecordInputs inputs;
    PendingSale sale;
    try {
        inputs.uid = view_.idText;
        inputs.errCode = receiptStatusCode();
        inputs.vatPayer = model_.hasIcDph;
        inputs.vatRates = cfg_->vatRates;
        if (parsed_) inputs.tenders = model_.parser.tenderAmounts();
        inputs.tax = EKasa::taxSettings(*cfg_);
        sale.chduId = used.serialNumber;
        sale.vatPayer = model_.hasIcDph;
        // DPH1, DPH2, DPH4 to DPH7: the third rate is not the database's.
        const auto& r = cfg_->vatRates;
        sale.vatRates = {r[0], r[1], r[3], r[4], r[5], r[6]};
        sale.transactionId = bill_.receiptData->lastText();
        sale.record = makeReceiptRecord(bill_, inputs, model_.clock());
    } catch (const std::exception& e) {
        // The receipt is fiscal already: what the record would be made of is kept in
        // the log, so the sale can be entered by hand; the print goes on.
        logError(kUnknownFailure, std::string("Zapis predaja do db zlyhal\n") + e.what() + "\n" +
                                      describeSaleInputs(bill_, inputs, sale));
        saleDone();
        return;
    }
    sale.receiptDate = receiptDateText(bill_);
    bool durable = true;
    model_.salesRecorder().record(sale, &durable);
    // Recorded (or kept as pending): an exchange the CHDU holds is done once the
    // receipt is printed; one that waits in the outbox stays there.
    if (durable) {
        saleDone();
        return;
    }
    if (state_ == Entry::Sent) enter(Entry::Waiting);  // it waits for its sale now
    logError(registration::kExchangesWaiting, "The sale of receipt " + bill_.receiptNumberText() +
                                                  " is kept only in its outbox entry " +
                                                  entry_.filename().string() + " until it can be recorded");
}

std::string ChduReceipt::mailAddress() { return bill_.receiptData->text(); }

bool ChduReceipt::mailReceipt() {
    ReceiptMailSources sources;
    sources.printText = model_.receiptPrintText;
    sources.identityHeader = [this] {
        if (const EKasa::Identity* held = model_.ekasaClient.identity()) return held->headerText();
        auto identity = EKasa::parseIdentity(model_.getChduIdentity());
        return identity ? identity->headerText() : std::string();
    };
    sources.bodySetting = cfg_->email.body;
    sources.programFolder = applicationDirectory();
    sources.cashRegisterCode = output_.cashRegisterCode;
    sources.amount = output_.amount;
    return outputReceipt(bill_, view_, sources, model_.email.get());
}

PrintStorage ChduReceipt::printReceipt(const std::string& text) {
    // The printer is gone: its print would only wait for the link again.
    if (linkLost_) return PrintStorage::NotPrinted;
    OrvikModel& model = model_;
    ReceiptRegistrationSteps registration;
    registration.registerReceipt = [&model](be::Bill& b) { return viewOf(model.registerReceipt(b)); };
    registration.checkCertificate = [&model] { model.checkCertificate(); };
    registration.storeEkasaExchange = [&model](be::Bill& b) { model.storeEkasaExchange(b, false, -1); };
    ChduPrintAndRepair store(
        chdu_, std::move(registration), [](const std::string& q) { return UiLocator::get()->ask(q); },
        model_.clock());
    PrintStoreSettings print;
    print.testMode = cfg_->printer.test;
    if (!cfg_->printer.init.empty()) print.initSequence = cfg_->printer.init;
    return store.writeReceipt(bill_, text, print);
}

void ChduReceipt::markUnprinted() { model_.receiptUnprinted_ = true; }

// Marked on the entry, so that whoever stores it later (this run, or the next start
// after a stop) asks the operator for no copy of a receipt whose print was tried:
// synced when the entry stays (its exchange or its sale waits), else only for a kill
// before its removal at the end.
void ChduReceipt::printSettled() {
    if (state_ == Entry::None) return;
    const bool stays = state_ != Entry::Done;
    if (!outbox_.markPrinted(entry_, stays) && stays)
        logError(kDamagedOutboxEntry, "The eKasa exchange " + entry_.filename().string() +
                                          " could not be marked as printed; its receipt will be told as "
                                          "not printed when it is stored");
}

void ChduReceipt::publishDeviceInfo() {
    if (model_.infoCallback) model_.infoCallback(model_.getPrinterInfo(true, true, std::string()));
}

void ChduReceipt::warn(int16_t code, const std::string& text) {
    logError(code, text);
    UiLocator::get()->asyncNotify(text);
}

}  // namespace orvik::zk7300::bll
