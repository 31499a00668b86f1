// Offline receipts on the CHDU line: listing, sending one record and all of them with
// progress, the resend after a bill and at the printer's request (as a job on the
// bill worker), and the printout of the records not sent yet.
#include "devices/ChduHandler.h"
#include "devices/Printer.h"
#include "devices/StoredRequest.h"
#include "ekasa/Bill.h"
#include "ekasa/Envelope.h"
#include "ekasa/Identity.h"
#include "ekasa/RegistrationResult.h"
#include "ekasa/UnsentReport.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/UserInterface.h"
#include "model/registration/ChduPrintAndRepair.h"
#include "model/registration/OfflineReceipts.h"
#include "model/OrvikModel.h"
#include "model/registration/ChduExchangeStore.h"
#include "model/registration/Registration.h"
#include "model/registration/UnansweredSendings.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kUnknownFailure = -999;
// Told when the printer asks for the offline receipts and they cannot be sent now.
const char* const kNotReadyToSendOffline = "Prostredie nie je pripravené na odoslanie offline dokladov";

void logError(int16_t code, const std::string& text) { LogLocator::get()->log(code, text); }

std::string ansi(const char* utf8) { return utf8ToCp1250(utf8); }

// The slip of a location registration still waiting in the CHDU (CP1250).
std::string locationSlip(const EKasa::Envelope& request, const EKasa::Location& location) {
    std::tm created = request.createDate();
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M:%S", &created);
    std::ostringstream out;
    out << ansi("REGISTRÁCIA POLOHY") << "\r\n" << stamp << "\r\n";
    location.print(out);
    return out.str();
}

}  // namespace

bool OrvikModel::queueWorkerJob(std::function<void()> job) {
    // In message mode the model is never "ready": bills come announced straight into
    // the worker's slot, and so does a job, when the worker is idle.
    return !closing_ && worker_.queueJob(std::move(job), messageMode());
}

bool OrvikModel::runWorkerJob() {
    if (!BillWorker::isJob(loader.get())) return false;
    // Framed like a bill by the user interface's start and end: what counts per bill
    // (the windowless program's yes answers) counts afresh for every job too.
    UserInterface* ui = UiLocator::get();
    ui->start();
    BillWorker::runJob(*loader);
    ui->end();
    return true;
}

// ---- listing -------------------------------------------------------------------------

std::vector<std::string> OrvikModel::listOfflineReceipts(const EKasa::BillFilter& filter) {
    BillWorker::ReadinessHold hold(worker_);
    offlineFilter = filter;
    applyDefaultBounds(offlineFilter);
    std::vector<std::string> names;
    DeviceUse use(*this, true);
    if (printer) {
        dal::PrinterGuard guard(printer.get());
        names = printer->getChdu().readOfflineList(offlineFilter, true);
    }
    hold.restore();
    return names;
}

bool OrvikModel::canSendOffline() {
    DeviceUse use(*this, true);
    if (!printer) return false;
    dal::PrinterGuard guard(printer.get());
    CHDU::IHandler& chdu = printer->getChdu();
    // Counted afresh: a receipt stored offline since the last listing counts too.
    chdu.forgetOfflineCount();
    if (chdu.cachedOfflineCount() <= 0) return false;
    return ekasaClient.isOnline(EKasa::serviceAddress(*settings())).first;
}

int OrvikModel::offlineReceiptCount() {
    DeviceUse use(*this, true);
    if (!printer) return 0;
    dal::PrinterGuard guard(printer.get());
    return std::max(0, printer->getChdu().cachedOfflineCount());
}

// ---- sending -------------------------------------------------------------------------

OfflineSteps OrvikModel::offlineSteps() {
    OfflineSteps steps;
    steps.checkSystemDate = [this] { return checkSystemDate(); };
    steps.checkChdu = [this] { checkChdu(false); };
    steps.checkCertificate = [this] { checkCertificate(); };
    steps.restampRequest = offlineRestamp();
    // Kept in the data folder, so a restart counts on too; this run's memory holds a
    // count the file could not take.
    steps.unansweredSending = [this](const std::string& name) {
        std::lock_guard<std::mutex> l(unansweredMutex_);
        const auto it = unansweredSendings_.find(name);
        return std::max(it == unansweredSendings_.end() ? 0 : it->second, unansweredSendings().count(name));
    };
    steps.keepUnansweredSending = [this](const std::string& name, int32_t count) {
        std::lock_guard<std::mutex> l(unansweredMutex_);
        if (count > 0)
            unansweredSendings_[name] = count;
        else
            unansweredSendings_.erase(name);
        unansweredSendings().keep(name, count);
    };
    steps.registerReceipt = [this](be::Bill& b) { return registerReceipt(b); };
    steps.resend = [this](be::Bill& b, const EKasa::RegistrationResult& first, const std::function<void()>& onDone,
                          const std::function<void(int32_t)>& beforeSending) {
        // Every further attempt is a sending of its own, built anew from its data (a
        // receipt number or date set anew after a refusal gets its own PKP).
        ReceiptRegistrationSteps registration = storedRequestSteps(beforeSending);
        ChduPrintAndRepair store(
            printer->getChdu(), std::move(registration),
            [](const std::string& q) { return UiLocator::get()->ask(q); }, clock());
        if (store.resendStoredReceipt(b, false, viewOf(first), onDone, {})) return OfflineSteps::ResendEnd::Registered;
        return store.endedAtCap() ? OfflineSteps::ResendEnd::Capped : OfflineSteps::ResendEnd::Refused;
    };
    steps.storeExchange = [this](be::Bill& b, int16_t locationNumber) { storeEkasaExchange(b, true, locationNumber); };
    steps.updateRegistration = [this](const std::string& uniqueNumber, const std::string& uid) {
        // After the XW is stored the registration is fiscal: a failing database keeps
        // it for later, like a sale, instead of failing the run.
        settleResentEntry(salesRecorder().updateRegistration(uniqueNumber, uid));
    };
    steps.reportRefusal = [](const EKasa::RegistrationResult& result, const std::string& name) {
        std::string text = ansi("Chyba spracovania správy: ") + std::to_string(result.errorCode()) + "\r\n" +
                           utf8ToCp1250(result.errorText()) + "\r\nOffline record " + name +
                           " is stored in the CHDU as refused";
        UiLocator::get()->error(FmException(static_cast<int16_t>(result.errorCode()), text));
    };
    steps.notify = [](const std::string& text) { UiLocator::get()->asyncNotify(text); };
    if (adjustOfflineSteps) adjustOfflineSteps(steps);
    return steps;
}

UnansweredSendings OrvikModel::unansweredSendings() const {
    // A damaged file names at once every record waiting in the CHDU it cannot vouch for.
    return UnansweredSendings(std::filesystem::path(applicationDirectory()) / UnansweredSendings::kFileName, [this] {
        return printer ? printer->getChdu().readFullOfflineList() : std::vector<std::string>();
    });
}

std::function<void(EKasa::Envelope&)> OrvikModel::offlineRestamp() {
    return [this](EKasa::Envelope& request) {
        std::shared_ptr<const Pkcs12Identity> signer;
        {
            std::lock_guard<std::mutex> l(cacheMutex_);
            signer = certificate;
        }
        // Not the record's fault: it must not be closed for it (no FmException).
        if (!signer) throw std::runtime_error("No certificate to sign the offline record with");
        EKasa::writeRequestHeader(ekasaClient, request, *signer);
    };
}

void OrvikModel::sendOffline(const std::string& name) {
    if (name.empty()) return;
    DeviceUse use(*this, true);
    if (!printer) throw FmException(offline::kNoPrinter, "Printer not initialized on Offline sending");
    dal::PrinterGuard guard(printer.get());
    OfflineSteps steps = offlineSteps();
    sendOfflineRecord(name, printer->getChdu(), steps, *ProgressNotifierLocator::get());
}

void OrvikModel::storeResentExchange(const be::Bill& resent, int16_t locationNumber) {
    DeviceUse use(*this, true);
    if (!printer) throw FmException(offline::kNoPrinter, "Printer not initialized on Offline sending");
    dal::PrinterGuard guard(printer.get());
    bll::storeResentExchange(printer->getChdu(), resent, locationNumber);
}

void OrvikModel::sendOfflineReceipts(int limit) {
    DeviceUse use(*this, true);
    if (printerType() != 1) return;
    dal::PrinterGuard guard(printer.get());
    ProgressNotifier& progress = *ProgressNotifierLocator::get();
    BillWorker::ReadinessHold hold(worker_);
    // Once a record was sent, the CHDU's offline count is another: chduInfo.json tells
    // it at once, also when a later record fails.
    bool sent = false;
    struct Refresh {
        OrvikModel& model;
        const bool& sent;
        ~Refresh() {
            if (sent) model.refreshDeviceStatusFile();
        }
    } refresh{*this, sent};
    sendOfflineBatches([this] { return listOfflineReceipts(EKasa::BillFilter()); },
                       [&](const std::string& name) {
                           sent = true;
                           sendOffline(name);
                       },
                       progress, limit, [&] { return limit >= 1 ? limit : readChduInfo().offlineCount; });
    hold.restore();
}

void OrvikModel::resendAfterBill() {
    try {
        if (printerType() != 1 || !bill) return;
        if (!bill->registrationResult().hasEkasaError() || !canSendOffline()) return;
        UiLocator::get()->asyncNotify(ansi("Pripojenie na Ekasu obnovené,odosielam ") +
                                      std::to_string(offlineReceiptCount()) + " offline dokladov");
        sendOfflineReceipts(10);
    } catch (const std::exception& e) {
        // The bill before it is done and answered: a failed resend is told, never
        // turned into that bill's failure. The records stay for the next run.
        const auto* own = dynamic_cast<const FmException*>(&e);
        const int16_t code = own ? own->code() : kUnknownFailure;
        logError(code, std::string("Sending the offline receipts after the bill failed: ") + e.what());
        try {
            UiLocator::get()->error(FmException(code, e.what()));
        } catch (const std::exception& failure) {
            logError(kUnknownFailure, failure.what());
        }
    }
}

void OrvikModel::onPrinterRequest(dal::PrinterRequest request) {
    if (request != dal::PrinterRequest::SendOffline) return;
    // On the status poller's thread: the work goes to the bill worker, in a bill's
    // place, so it never runs beside a bill or changes readiness behind its back.
    const auto job = [this] {
        UserInterface* ui = UiLocator::get();
        try {
            if (canSendOffline())
                sendOfflineReceipts(0);
            else
                ui->notify(ansi(kNotReadyToSendOffline));
        } catch (const FmException& e) {
            logError(e.code(), e.what());
            ui->error(e);
        } catch (const std::exception& e) {
            logError(kUnknownFailure, e.what());
            ui->error(FmException(kUnknownFailure, e.what()));
        }
    };
    // Refused while a bill runs, the request is left for the bill's end, which takes it
    // in the same step that ends the bill: a request is either left before that step
    // (and run by that end) or sees no bill and is offered again, the model being ready
    // again after a completed bill. The poller often reads the printer's request just
    // as a bill lets the printer go.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (queueWorkerJob(job)) return;
        if (afterPrinterRequestRefused) afterPrinterRequestRefused();
        if (worker_.leaveForBillEnd([this] { onPrinterRequest(dal::PrinterRequest::SendOffline); })) {
            logError(0, "The printer asks to send the offline receipts during a bill; they are sent after it");
            return;
        }
        // In message mode a job is refused without a bill only while the model closes.
        if (messageMode() || !isReady()) break;
    }
    logError(0, "The printer asks to send the offline receipts while no bill is taken; left for later");
    UiLocator::get()->notify(ansi(kNotReadyToSendOffline));
}

// ---- the printout of unsent records --------------------------------------------------

std::string OrvikModel::offlineQrPayload(const EKasa::ReceiptData& receipt) {
    const EKasa::Identity* identity = ekasaClient.identity();
    return bll::offlineQrPayload(receipt, identity ? identity->organizationUnit().cashRegisterCode() : std::string());
}

std::string OrvikModel::offlineRecordText(const std::string& name) {
    if (!printer) return {};
    dal::PrinterGuard guard(printer.get());
    const std::string data = printer->getChdu().readOfflineReceipt(name);
    if (data.empty()) return {};
    try {
        be::Bill record = dal::extractReceipt(data, name);
        if (record.receiptNumberText().empty()) return {};
        if (record.isLocation()) {
            if (!record.request || !record.location) return {};
            return ansiToCp852(locationSlip(*record.request, *record.location));
        }
        if (!record.receiptData) return {};
        std::string text = ansiToCp852(EKasa::offlineReceiptText(*record.receiptData));
        const int32_t type = record.receiptData->receiptType();
        if (type == EKasa::PD || type == EKasa::UF || type == EKasa::PPD || type == EKasa::PUF)
            text += printer->makeQrCommand(offlineQrPayload(*record.receiptData));
        return text;
    } catch (const FmException& e) {
        logError(e.code(), e.what());
        return {};
    }
}

void OrvikModel::sendAllOffline(const EKasa::BillFilter& filter) {
    // The devices before the printer guard, as every user takes them.
    DeviceUse use(*this, true);
    const int type = printerType();
    if (type == 1) {
        dal::PrinterGuard guard(printer.get());
        setupEkasaClient(true);
        const std::vector<std::string> names = listOfflineReceipts(filter);
        const std::string header = EKasa::unsentReportHeader(ekasaClient, offlineFilter, clock());
        std::vector<std::string> blocks;
        for (const auto& name : names) blocks.push_back(offlineRecordText(name));
        CHDU::printOrFail(printer->getChdu(), unsentPrintout(header, blocks),
                          utf8ToCp1250("zoznam neodoslaných dokladov"));
    } else if (type == 2) {
        const std::string command = filter.reportCommand();
        {
            dal::PrinterGuard guard(printer.get());
            printer->write(command.data(), static_cast<int>(command.size()));
        }
        if (settings()->printer.releaseSocket) printer->disconnect();
    }
}

}  // namespace orvik::zk7300::bll
