#include "model/OrvikModel.h"

#include "config/Configuration.h"
#include "config/Constants.h"
#include "db/ReceiptDatabase.h"
#include "delivery/SmtpEmail.h"
#include "devices/Fiscal6300.h"
#include "devices/Fiscal7300.h"
#include "ekasa/Bill.h"
#include "ekasa/Identifiers.h"
#include "ekasa/RequestRefresh.h"
#include "ekasa/Identity.h"
#include "ekasa/RequestBody.h"
#include "ekasa/SwId.h"
#include "foundation/Base64.h"
#include "foundation/Certificates.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/JsonReader.h"
#include "foundation/Log.h"
#include "foundation/LogNews.h"
#include "foundation/MainThread.h"
#include "foundation/UserInterface.h"
#include "foundation/TimeUtil.h"
#include "foundation/TrustedPrograms.h"
#include "foundation/Utils.h"
#include "foundation/Version.h"
#include "intake/ItemPrintLine.h"
#include "model/bills/BillPreCheck.h"
#include "model/bills/BillTimes.h"
#include "model/ConfigText.h"
#include "model/ChduIdText.h"
#include "model/answers/JsonAnswers.h"
#include "model/QrProcessing.h"
#include "model/bills/Receipt7300.h"
#include "model/bills/ReceiptChecks.h"
#include "model/bills/ReceiptCopy.h"
#include "model/registration/ChduExchangeStore.h"
#include "model/registration/Registration.h"
#include "qr/QrPaymentsModule.h"
#include "qr/QrSettings.h"

#include <sys/statvfs.h>
#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <tuple>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kUnknownFailure = -999;
constexpr int16_t kLibraryMissing = -1102;
constexpr int16_t kListenerStop = -1103;
constexpr int16_t kSocketError = -1240;
constexpr int16_t kPrinterNotReady = -510;
constexpr int16_t kNoPrinter = -1007;
// The cashier asked for a refund slip, and no QR payment is there to make one of.
constexpr int16_t kNoRefundSlip = -1283;
constexpr const char* kProgramName = "QK7300WS";
// What the cashier is told of a sale refused because the printer did not work (UTF-8).
constexpr const char* kRefusedWhilePrinterDown =
    "Doklad nebol spracovaný: tlačiareň nepracuje (skontrolujte jej pripojenie a napájanie). "
    "Predaj zopakujte, keď bude tlačiareň opäť pripojená.";
// The same refusal where the folder of the POS's results is refused (its path follows).
constexpr const char* kRefusedWithoutResultFolder =
    "Doklad nebol spracovaný: výsledok dokladu nemožno zapísať, priečinok výsledkov (infoPath) sa nepoužíva "
    "(podrobnosti v zázname chýb): ";

void logError(int16_t code, const std::string& text) { LogLocator::get()->log(code, text); }

std::string ansi(const char* utf8) { return utf8ToCp1250(utf8); }

// The printer state as the debug record names it.
const char* debugStateText(int state) {
    switch (state) {
    case be::printerStatusReady: return " PRN: OK ";
    case be::printerStatusBusy: return " PRN: BUSY ";
    case be::printerStatusNotConnected: return " PRN: NOT CONNECTED ";
    default: return " STS: UNKNOWN ";
    }
}

// Days since 30 December 1899 of the local date.
int daySerial(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    using namespace std::chrono;
    sys_days day = year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                   std::chrono::day{static_cast<unsigned>(local.tm_mday)};
    return static_cast<int>((day - sys_days{year{1899} / December / 30}).count());
}

std::string printerStateText(int state) {
    const auto& texts = be::printerStatusTexts();
    auto it = texts.find(state);
    return it != texts.end() ? it->second : "Printer state " + std::to_string(state);
}

bool dlopenLoads(const std::string& soname) {
    // Loaded for the rest of the run, as the program keeps its libraries.
    return ::dlopen(soname.c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr;
}

}  // namespace

const std::vector<RequiredLibrary>& requiredLibraries() {
    // The barcode library is loaded by the delivery module once it exists; the serial
    // helper library has no counterpart; OpenSSL is the one this program runs on.
    static const std::vector<RequiredLibrary> list = {
        {"zint", ""},
        {"IPSerial", ""},
        {"libcrypto.so.3", "libcrypto.so.3"},
        {"libssl.so.3", "libssl.so.3"},
    };
    return list;
}

OrvikModel::OrvikModel(InfoCallback infoCallback, ModelServices services)
    : services_(std::move(services)),
      streams(services_.clock),
      parser(std::array<uint16_t, 7>{20, 10, 0, 0, 0, 0, 0}),
      infoCallback(std::move(infoCallback)),
      worker_(BillWorker::Hooks{
          [this](std::unique_ptr<IBillLoader> next, bool refuse) { return runBill(std::move(next), refuse); },
          [this](bool ready) { applyReady(ready); },
          [this] {
              if (MainThread* main = mainThread()) main->wake();
          }}) {
    if (!services_.createPrinter)
        services_.createPrinter = [](const PrinterConfig* c, Clock& clk) { return dal::IPrinter::create(c, clk); };
    if (!services_.createListener)
        services_.createListener = [](const ListenerConfig* c, dal::ListenerServices s) {
            return dal::createBillListener(c, s);
        };
    if (!services_.createEmail)
        services_.createEmail = [](const EmailSettings& s) { return std::make_unique<dal::SmtpEmail>(s); };
    if (!services_.createSummaryService)
        services_.createSummaryService = [] {
            auto width = ConfigLocator::get()->outWidth;
            return std::make_unique<SummaryService>(salesDatabasePath(applicationDirectory()).string(), width);
        };
    if (!services_.qrPayments)
        services_.qrPayments = std::make_shared<qr::QrPaymentsModule>(applicationDirectory(), clock());
    installQrPrintCommands();
    if (!services_.deviceReporter) services_.deviceReporter = std::make_shared<RdmReporter>();
    if (!services_.libraryLoads) services_.libraryLoads = dlopenLoads;
    if (!services_.freeDiskSpace)
        services_.freeDiskSpace = [](const std::filesystem::path& folder) -> std::optional<uint64_t> {
            struct statvfs st {};
            if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
            return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
        };
    // A location registers as a receipt does: the clock (an unreachable service does
    // not stop it, a wrong clock does), the CHDU and the certificate, then the
    // registration, its report and the exchange stored as a location record.
    locationSteps.checkBeforeRegistration = [this] {
        checkSystemDate();
        checkChdu(true);
        checkCertificate();
    };
    locationSteps.registerAndStore = [this](be::Bill& location) {
        handleEkasaResponse(registerReceipt(location));
        storeEkasaExchange(location, false, -1);
    };

    auto cfg = settings();
    info = be::DefaultFullInfo(std::chrono::system_clock::to_time_t(clock().now()));
    parser.setSumText(ansi("Suma celkom:"), 32);
    email = services_.createEmail(cfg->email);
    parser.buildItemCodes(cfg->vatRates);
    setupEkasaClient(true);
    try {
        checkLibraries();
    } catch (const FmException& e) {
        logError(e.code(), e.what());
        throw;
    }
    applyParserSettings();
    startUpReadDone_ = !services_.startUpRead;
    registerWindowMessage(nullptr, nullptr);
    if (cfg->appDelay > 0) clock().sleepFor(std::chrono::milliseconds(cfg->appDelay));

    worker_.start();

    try {
        auto listenerSettings = cfg->listenerConfig();
        listener = services_.createListener(listenerSettings.get(), dal::ListenerServices{mainThread(), &clock()});
        listener->onBill = [this](std::unique_ptr<IBillLoader> l) { return onBill(std::move(l), true); };
        listener->onError = [this](const FmException& e) { onListenerError(e); };
        listener->onBillWaiting = [this] { onBillWaiting(); };
        listener->onStopRefusal = [this] { refuseBillAtStop(); };
        {
            std::lock_guard<std::mutex> l(listenerMutex_);
            showChannel(true);
        }
        startListener();
    } catch (const FmException& e) {
        logError(e.code(), e.what());
        std::lock_guard<std::mutex> l(messageMutex_);
        channelFailure_ = std::string("the bill channel did not start (") + std::to_string(e.code()) + " " + e.what() + ")";
    } catch (const std::exception& e) {
        // Not a failure of construction; the model lives without a running channel.
        logError(kSocketError, e.what());
        std::lock_guard<std::mutex> l(messageMutex_);
        channelFailure_ = std::string("the bill channel did not start (") + e.what() + ")";
    }
}

OrvikModel::~OrvikModel() {
    closing_ = true;
    {
        // No client message reaches a model that is closing.
        std::lock_guard<std::mutex> l(messageMutex_);
        messages_.reset();
    }
    // The running bill ends first; its user-interface calls may need the main thread.
    worker_.stop(mainThread());

    if (printer) printer->getListener().stop();
    printer.reset();
    {
        std::lock_guard<std::mutex> l(listenerMutex_);
        showChannel(false);
        listener.reset();
    }
    loader.reset();
}

std::shared_ptr<const AppConfig> OrvikModel::settings() const { return ConfigLocator::get(); }

Clock& OrvikModel::clock() const { return services_.clock ? *services_.clock : ClockLocator::get(); }

MainThread* OrvikModel::mainThread() const {
    return services_.mainThread ? services_.mainThread : MainThreadLocator::get();
}

// ---- construction steps ------------------------------------------------------------

void OrvikModel::setupEkasaClient(bool loadIdentity) {
    auto cfg = settings();
    ekasaClient.setOption(cfg->eet.exception);
    ekasaClient.setTimeout(cfg->eet.responseTimeout());
    ekasaClient.setCaBundle(cfg->eet.caBundle);
    if (!loadIdentity) return;
    std::string text = getChduIdentity();
    if (text.empty()) return;
    if (auto identity = EKasa::parseIdentity(text)) ekasaClient.setIdentity(std::move(identity));
}

bool OrvikModel::checkLibraries() {
    for (const auto& library : services_.libraries) {
        if (library.soname.empty()) continue;
        if (!services_.libraryLoads(library.soname))
            throw FmException(kLibraryMissing, ansi("Chyba knižnice '") + library.name + "'");
    }
    return true;
}

void OrvikModel::applyParserSettings() {
    auto cfg = settings();
    parser.setSequences({{'Z', parseHexBytes(cfg->printer.drawer)},
                         {'H', parseHexBytes(cfg->printer.highFont)},
                         {'B', parseHexBytes(cfg->printer.boldFont)},
                         {'N', parseHexBytes(cfg->printer.normalFont)}});
    parser.setOutWidth(cfg->outWidth);
    parser.setSumText(cfg->sumStr, cfg->sumOutWidth);
    parser.setTenderNames(cfg->tenderNames());
    parser.setFooter(expandHexEscapes(cfg->footer));
    parser.setHeader(expandHexEscapes(cfg->header));
}

void OrvikModel::onListenerError(const FmException& e) {
    UiLocator::get()->error(FmException(kListenerStop, e.what()));
}

int OrvikModel::printerType() { return printer ? printer->getPrinterType(false) : 0; }

// ---- bills -------------------------------------------------------------------------

bool OrvikModel::onBill(std::unique_ptr<IBillLoader> next, bool fromChannel) {
    if (closing_) return false;
    // Not ready: dropped, unless the channel hands over a bill that waited while the
    // printer does not work; that one is refused with its result written.
    return worker_.offer(std::move(next), fromChannel && refusesBills_);
}

bool OrvikModel::onBillText(const std::string& text) { return onBill(std::make_unique<BufferBillLoader>(text)); }

BillWorker::BillEnd OrvikModel::runBill(std::unique_ptr<IBillLoader> next, bool refuse) {
    // Held for the whole bill or job: nothing it uses is replaced under it. A bill to be
    // refused does not wait for it: a connection attempt may be replacing the printer
    // for many seconds, and the refusal uses no device.
    DeviceUse use(*this, !refuse);
    if (refuse) return refuseBill(std::move(next), use.held());
    const BillTimes times = BillTimes::begin();
    // What a bill writes to the information files is its result; a job of the model's
    // own is no POS's bill.
    std::optional<ResultWrites> result;
    if (!BillWorker::isJob(next.get())) result.emplace();
    UserInterface* ui = UiLocator::get();
    loader = std::move(next);
    fileLoader = dynamic_cast<FileBillLoader*>(loader.get());
    bill.reset();
    billAccepted_ = false;
    bool succeeded = false;
    // The failure sequence: log, error files, the user's report, the input file
    // finished, the user interface's end. Readiness is left to the error report.
    // Only the system's own errors are answered to a client application.
    auto fail = [&](const FmException& e, bool ownError) {
        logError(e.code(), e.what());
        saveErrorInfo(e.code());
        try {
            ui->error(e);
        } catch (const std::exception& failure) {
            logError(kUnknownFailure, failure.what());
        }
        if (ownError) answerFailedBill();
        try {
            if (fileLoader) fileLoader->finish(settings()->deleteControl, true);
        } catch (const std::exception& failure) {
            logError(kUnknownFailure, failure.what());
        }
        try {
            ui->end();
        } catch (const std::exception& failure) {
            logError(kUnknownFailure, failure.what());
        }
    };
    try {
        applyReady(false, true);
        const bool job = runWorkerJob();  // a job of the model's own in a bill's place
        if (!job && !printer)
            throw FmException(kNoPrinter, ansi("Nemáte vybratý typ komunikácie s tlačiarňou.\r\n"
                                               "            (OFF / ON)   voľba pripojenia neaktívna"));
        if (!job) {
            // Held for the whole bill: the status poller does not read meanwhile. It
            // ends before the failure sequence, which takes a guard of its own.
            dal::PrinterGuard guard(printer.get());
            int state = printer->queryState(nullptr);
            if (settings()->debug) writeDebugRecord(state);
            // The pre-check runs once per bill; the dispatch uses its answer.
            bool ok = preCheckBill();
            billAccepted_ = ok;
            if (state != be::printerStatusReady) {
                if (state == dal::FiscalStatus::NoResponse || state == dal::FiscalStatus::NoCommunication ||
                    state == dal::FiscalStatus::SecureChannel)
                    printerDown_ = true;
                // A command bill asking for the fiscal status is answered whatever
                // the printer's state.
                bool statusCommand = ok && bill && !be::differsFromEscCode(bill->escSequences.codes(), be::esc::bang);
                if (!statusCommand) throw FmException(kPrinterNotReady, printerStateText(state));
            } else {
                printerDown_ = false;
            }
            ui->start();
            dispatchBill();
            ui->end();
        }
        succeeded = true;
    } catch (const FmException& e) {
        deviceFailed_ = e.isDeviceError() || e.code() == kPrinterNotReady;
        notePrinterFailure(e.code());
        fail(e, true);
    } catch (const std::exception& e) {
        fail(FmException(kUnknownFailure, e.what()), false);
    } catch (...) {
        fail(FmException(kUnknownFailure, "Unknown failure while processing a bill"), false);
    }

    if (succeeded) deviceFailed_ = false;
    // Once the worker has applied the readiness of the bill's end: the client
    // application learns of a completed bill when the model is ready again.
    return {succeeded, [this, times, succeeded] {
                times.report();
                if (succeeded) answerCompletedBill();
            }};
}

BillWorker::BillEnd OrvikModel::refuseBill(std::unique_ptr<IBillLoader> next, bool devicesHeld) {
    const BillTimes times = BillTimes::begin();
    FileBillLoader* file = dynamic_cast<FileBillLoader*>(next.get());
    // The bill's place is taken as by any bill, unless a connection attempt replaces
    // the printer now: its device read looks at the held bill, which then stays the
    // last one; the refused bill is let go here.
    if (devicesHeld) {
        loader = std::move(next);
        fileLoader = file;
        bill.reset();
        billAccepted_ = false;
    }
    // A bill that came while the printer did not work: its result is written and the
    // POS may sell again; then the cashier is told of the refusal as of any refused
    // sale, while the readiness stays as it was (closed: the printer still does not
    // work, and the next bill waits for the retry again).
    applyReady(false, true);
    if (file) file->setRenameToError(true);
    const bool written = saveErrorInfo(kPrinterNotReady, false);
    // Where the POS's results folder is refused, no result can be written there and
    // the printer is not what failed: the line names the folder. The line tells where
    // the result is only when it was written.
    const std::string folderRefusal = written ? std::string() : resultFolderRefusal();
    const std::string waited = "the bill that waited " + std::to_string(kNotReadyBillWait.count()) + " s was refused";
    if (!folderRefusal.empty())
        logError(kPrinterNotReady, "Not ready: bills cannot be answered; " + waited +
                                       " and no result can be written for it: " + folderRefusal);
    else
        logError(kPrinterNotReady, "Not ready: the printer does not work; " + waited +
                                       (written ? ", its result is in info.json"
                                                : "; its result could not be written (see above)"));
    answerFailedBill();
    try {
        if (file) file->finish(settings()->deleteControl, true);
    } catch (const std::exception& failure) {
        logError(kUnknownFailure, failure.what());
    }
    try {
        UiLocator::get()->error(FmException(
            kPrinterNotReady, folderRefusal.empty() ? ansi(kRefusedWhilePrinterDown)
                                                    : ansi(kRefusedWithoutResultFolder) + settings()->paths.infoPath));
        setReady(false);
    } catch (const std::exception& failure) {
        logError(kUnknownFailure, failure.what());
    }
    return {false, [times] { times.report(); }};
}

std::string OrvikModel::resultFolderRefusal() const {
    const std::string folder = settings()->paths.infoPath;
    const std::string why = trust::sharedFolderDistrust(folder);
    return why.empty() ? std::string() : trust::sharedFolderRefusal("infoPath", folder, why);
}

void OrvikModel::refuseBillAtStop() noexcept {
    // Real time, not the model's clock: the bill that runs ends by itself or through
    // the stop, which waits for it as well.
    while (worker_.isProcessing()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> l(stopRefusalMutex_);
    if (saveErrorInfo(kPrinterNotReady, false))
        logError(kPrinterNotReady, "Not ready: the program stops; a bill that came meanwhile was refused, its result is "
                                   "in info.json");
    else
        logError(kPrinterNotReady, "Not ready: the program stops; a bill that came meanwhile was refused, and its "
                                   "result could not be written (see above)");
}

void OrvikModel::dispatchBill() {
    auto cfg = settings();
    if (daySerial(clock().now()) >= cfg->dph_2025) switchVatRates();
    if (!billAccepted_ || !bill) return;
    const int kind = bill->kind();
    if (!cfg->billRelease && fileLoader) fileLoader->finish(cfg->deleteControl, false);
    {
        // A printer connected per use is let go however the bill ends.
        struct Release {
            dal::IPrinter* printer;
            ~Release() {
                try {
                    if (printer && printer->getConfig() && printer->getConfig()->releaseSocket) printer->disconnect();
                } catch (const std::exception& e) {
                    logError(kUnknownFailure, e.what());
                }
            }
        } release{printer.get()};
        bool json = false;
        // The check runs for every bill: it also tells a POS JSON receipt.
        bool qrRequest = services_.qrPayments->checkQrRequest(bill->text, json);
        if (qrRequest && services_.qrPayments->acceptsPayments() && processQrBill(json)) {
            // Answered to the POS by the QR processing.
        } else if (kind == be::Bill::locationRegistration) {
            forgetLastReceiptFlags();
            processLocationBill();
        } else if (kind == be::Bill::receipt || json) {
            bill->qrPaymentId = services_.qrPayments->lastRequestId();
            printQrRefundSlip();
            processReceiptBill();
        } else {
            processOtherBill();
        }
    }
    resendAfterBill();
}

void OrvikModel::switchVatRates() {
    auto cfg = settings();
    const auto& rates = cfg->vatRates;
    const auto& next = cfg->vatRatesNew;
    if (rates[0] == next[0] && rates[1] == next[1] && rates[3] == next[2]) return;
    auto changed = ConfigLocator::update([](AppConfig& c) {
        c.vatRates[0] = c.vatRatesNew[0];
        c.vatRates[1] = c.vatRatesNew[1];
        c.vatRates[3] = c.vatRatesNew[2];
    });
    if (!ConfigLocator::saveKeys(configkeys::vatRates())) logError(kUnknownFailure, "The new VAT rates could not be saved");
    applyVatRates(changed->vatRates);
    std::function<void()> switched;
    {
        std::lock_guard<std::mutex> l(vatSwitchMutex_);
        switched = vatSwitchCallback_;
    }
    if (!switched) return;
    try {
        switched();
    } catch (const std::exception& e) {
        logError(kUnknownFailure, std::string("VAT page refresh: ") + e.what());
    }
}

void OrvikModel::setVatSwitchCallback(std::function<void()> callback) {
    std::lock_guard<std::mutex> l(vatSwitchMutex_);
    vatSwitchCallback_ = std::move(callback);
}

void OrvikModel::applyVatRates(std::array<uint16_t, 7> rates) {
    for (auto& r : rates) r = std::min<uint16_t>(r, 80);
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (printer && printer->getPrinterType(false) == 2) {
        // The fiscal printer keeps its own VAT table.
        if (auto* fiscal = dynamic_cast<dal::Fiscal7300*>(printer->getFiscal())) {
            dal::PrinterGuard guard(printer.get());
            fiscal->writeVatRates(rates);
            return;
        }
    }
    ConfigLocator::update([&](AppConfig& c) { c.vatRates = rates; });
    parser.buildItemCodes(rates);
}

void OrvikModel::forgetLastReceiptFlags() {
    exchangeKept_ = false;
    receiptUnprinted_ = false;
}

void OrvikModel::processReceiptBill() {
    // What the POS reads of a receipt's exchange and print is the last receipt's: a
    // query or command bill leaves it, so ESC ! I still tells it after the receipt.
    forgetLastReceiptFlags();
    // An exchange the CHDU refused earlier is stored before any new receipt; while
    // one still waits, no receipt is numbered over it.
    if (printerType() == 1) {
        storePendingExchanges();
        // A disk without room for the receipt is told first: a sale that waits for
        // room keeps its exchange waiting too, and the room is what the operator
        // must make.
        refuseReceiptsWithoutRoom();
        refuseReceiptsWhileExchangesWait();
    }
    replaceNuls(bill->text);
    if (settings()->delESCI) removeLastEscI(bill->text);
    if (printerType() == 1) {
        processReceiptChdu();
    } else {
        processReceipt7300();
    }
    // The receipt is complete: a copy or journal text that fails is a warning, never
    // a failed bill (the POS would send the receipt again).
    auto cfg = settings();
    auto warned = [](const char* step, void (OrvikModel::*fn)(), OrvikModel& model) {
        try {
            (model.*fn)();
        } catch (const std::exception& e) {
            const auto* fm = dynamic_cast<const FmException*>(&e);
            const std::string text = std::string(step) + ": " + e.what();
            logError(fm ? static_cast<int16_t>(fm->code()) : kUnknownFailure, text);
            UiLocator::get()->asyncNotify(text);
        }
    };
    if (cfg->billPrinterCopy) warned("printChduCopy", &OrvikModel::printChduCopy, *this);
    if (cfg->billCopy) warned("appendReceiptJournal", &OrvikModel::appendReceiptJournal, *this);
}

bool OrvikModel::processQrBill(bool& json) {
    QrProcessingContext ctx{*services_.qrPayments, printer.get(), printerType(), clock(), {}, {}};
    ctx.writeFiscalStatus = [this](const std::string& text) { streams.writeFmSts(text); };
    ctx.reply = [this](const std::string& text) {
        if (listener) listener->reply(text);
    };
    return processQr7300(bill->text, ctx, json);
}

void OrvikModel::printQrRefundSlip() {
    if (!needsRefundSlip(services_.qrPayments->state().statusCode)) return;
    // The receipt that follows is printed whether or not the slip was.
    tellCashierIfNotPrinted([this] { printRefundSlipText(); });
}

void OrvikModel::printRefundSlipText() {
    const int type = printerType();
    const std::string slip = buildRefundSlip(*services_.qrPayments, type, clock().now());
    if (!slip.empty()) printSlip(printer.get(), type, slip, clock().now());
}

void OrvikModel::printRefundSlip() {
    // Not between a bill's lines: the slip waits until the bill has ended.
    if (isProcessing()) throw FmException(kPrinterNotReady, "Printer is busy");
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (!printer) throw FmException(kNoPrinter, "Printer not initialized on refund slip call");
    dal::PrinterGuard guard(printer.get());
    const int type = printerType();
    const std::string slip = buildRefundSlip(*services_.qrPayments, type, clock().now());
    if (slip.empty())
        throw FmException(kNoRefundSlip, utf8ToCp1250("Nie je QR platba, ku ktorej by sa dala vytlačiť žiadosť o vrátenie."));
    printSlip(printer.get(), type, slip, clock().now());
}

bool OrvikModel::preCheckBill() {
    auto cfg = settings();
    if (!loader || !loader->hasText()) {
        // Posted once per bill: the pre-check runs once.
        answerReplyWindow(clientmsg::takeBill, clientmsg::noBill, false);
        if (fileLoader) fileLoader->finish(false, false);
        return false;
    }
    const bool chduLine = printerType() == 1;
    try {
        bill = loader->load(chduLine);
    } catch (const FmException& e) {
        // The refused bill goes to the error record with the reason.
        try {
            streams.writeError(std::string(e.what()) + loader->rawText());
        } catch (const FmException& failure) {
            logError(failure.code(), failure.what());
        }
        throw;
    }
    if (chduLine && bill->receiptData) {
        PreCheckSettings check;
        check.roundUse = cfg->roundUse;
        check.roundBoth = cfg->roundBoth;
        check.calcCash = cfg->calcCash != 0;
        check.calcSum = cfg->calcSum;
        check.roundTendreIdx = cfg->roundTendreIdx;
        if (cfg->tenders.size() > 8) check.roundingTenderName = cfg->tenders[8];
        checkReceiptSums(*bill, parser, check, EKasa::taxSettings(*cfg), clock(),
                         [this](const std::string& record) { streams.writeError(record); });
    }
    if (fileLoader && (cfg->billRelease || !bill->hasEscSequences())) fileLoader->finish(cfg->deleteControl, true);
    return bill->hasEscSequences();
}

void OrvikModel::writeDebugRecord(int printerState) {
    OwnFileStream out = streams.debugStream();
    if (!out.good()) return;
    std::time_t now = std::chrono::system_clock::to_time_t(clock().now());
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M:%S ", &local);
    out << "\r\n>>> " << stamp << kProgramName << " " << kProgramVersion << debugStateText(printerState)
        << " CHDU ver. " << chduInfoText() << "\r\n"
        << (loader ? loader->rawText() : std::string());
}

void OrvikModel::setReady(bool r) { worker_.setReady(r); }

void OrvikModel::applyReady(bool r, bool busy) {
    auto cfg = settings();
    bool effective = r && !(cfg->messages.use && cfg->listenerType != 1);
    if (closing_) effective = false;
    // Not ready for want of a working printer (not busy, not closing, not a hold of a
    // working model): a bill waits only a bounded time, then it is refused.
    const bool refuses = !effective && !busy && !closing_ && !cfg->messages.use &&
                         (deviceFailed_ || !printerConnected_);
    refusesBills_ = refuses;
    worker_.readinessApplied(effective);
    std::lock_guard<std::mutex> l(listenerMutex_);
    if (!listener) return;
    try {
        if (effective)
            listener->start();
        else if (refuses)
            listener->close(kNotReadyBillWait);
        else
            listener->stop();
    } catch (const FmException& e) {
        if (e.code() == kSocketError) return;
        throw FmException(e.code(), e.what());
    }
}

void OrvikModel::setBillWaitingHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> l(billWaitingMutex_);
    billWaitingHandler_ = std::move(handler);
}

void OrvikModel::onBillWaiting() {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> l(billWaitingMutex_);
        handler = billWaitingHandler_;
    }
    if (handler) handler();
}

void OrvikModel::beginStop() {
    std::lock_guard<std::mutex> l(listenerMutex_);
    if (listener) listener->beginStop();
}

void OrvikModel::startListener() {
    std::lock_guard<std::mutex> l(listenerMutex_);
    listener->start();
}

// ---- devices -----------------------------------------------------------------------

namespace {
// How many DeviceUse this thread holds: a thread that uses the devices cannot
// replace them (nor take the shared lock twice).
thread_local int devicesUsedHere = 0;
// How many ResultWrites this thread holds: its information files are a bill's result.
thread_local int billResultScope = 0;
}  // namespace

OrvikModel::ResultWrites::ResultWrites() { ++billResultScope; }
OrvikModel::ResultWrites::~ResultWrites() { --billResultScope; }

OrvikModel::DeviceUse::DeviceUse(OrvikModel& model, bool wait) : model_(model) {
    if (devicesUsedHere > 0 || model_.replacer_.load() == std::this_thread::get_id()) {
        held_ = true;
    } else if (wait) {
        model_.devicesInUse_.lock_shared();
        held_ = locked_ = true;
    } else {
        held_ = locked_ = model_.devicesInUse_.try_lock_shared();
    }
    if (locked_) ++devicesUsedHere;
}

OrvikModel::DeviceUse::~DeviceUse() {
    if (!locked_) return;
    --devicesUsedHere;
    model_.devicesInUse_.unlock_shared();
}

bool OrvikModel::waitsForDevices() const {
    const MainThread* main = mainThread();
    return !(main && main->isMainThread());
}

void OrvikModel::requireDevices(const DeviceUse& use) {
    if (!use.held()) throw FmException(kPrinterNotReady, "Printer is busy");
}

bool OrvikModel::DeviceReplacement::lockDevices() {
    if (locked_) return true;
    if (!owner_ || devicesUsedHere > 0) return false;
    for (int attempt = 0; attempt < 50 && !locked_; ++attempt) {
        locked_ = model_.devicesInUse_.try_lock();
        if (!locked_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (locked_) model_.replacer_ = std::this_thread::get_id();
    return locked_;
}

bool OrvikModel::printerInUse() {
    if (isProcessing()) return true;
    if (!printer) return false;
    // The printer's poller holds the lock only for a moment: it is given a few tries.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::unique_lock<std::recursive_mutex> free(printer->useLock(), std::try_to_lock);
        if (free.owns_lock()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int OrvikModel::createPrinter() {
    DeviceReplacement replacement(*this);
    if (!replacement.lockDevices() || printerInUse()) {
        logError(kPrinterNotReady, "Printer is busy: it is not replaced while it is in use");
        return be::printerStatusBusy;
    }
    return replacePrinter();
}

int OrvikModel::replacePrinter() {
    printerConnected_ = false;
    clearChduCache();
    auto cfg = settings();
    if (cfg->printerType != 0 && cfg->printerType != 1) return 16;
    printer.reset();
    auto printerSettings = cfg->printerConfig();
    printer = services_.createPrinter(printerSettings.get(), clock());
    if (!printer) return be::printerStatusNotConnected;
    printer->setOnRequest([this](dal::PrinterRequest request) { onPrinterRequest(request); });
    // The device read finds the last receipt's record by the time its sale was recorded.
    if (auto* chduDriver = dynamic_cast<dal::Fiscal6300*>(printer->getFiscal())) {
        chduDriver->setReceiptTimes([this](const std::string& number) { return recordedReceiptTime(number); });
        chduDriver->setMadeReceipt([this](const std::string& number) { return madeReceiptInPlaceOf(number); });
    }
    int status = printer->getStatus();
    if (status == be::printerStatusReady && printer->getPrinterType(false) == 1) {
        auto now = settings();
        EKasa::checkSwId(now->chduId, now->chduInfo);
    }
    return status;
}

void OrvikModel::reconnectPrinter() {
    auto cfg = settings();
    DeviceReplacement replacement(*this);
    if (!replacement.lockDevices() || printerInUse()) {
        logError(kPrinterNotReady, "Printer is busy: it is not replaced while it is in use");
        throw FmException(kPrinterNotReady, "Printer is busy");
    }
    try {
        int state = replacePrinter();
        if (state != be::printerStatusReady) throw FmException(kPrinterNotReady, "Printer is busy");
        if (printerType() == 1) storePendingExchanges();
        if (printerType() == 1) printer->getListener().start();
        printerConnected_ = true;
        printerDown_ = false;
        if (printer && cfg->printer.releaseSocket) printer->disconnect();
    } catch (const FmException& e) {
        if (!printer && fileLoader) fileLoader->finish(cfg->deleteControl, true);
        if (printer && cfg->printer.releaseSocket) printer->disconnect();
        logError(e.code(), e.what());
        throw;
    }
}

void OrvikModel::disconnectPrinter() {
    // The firmware update closes the link: never beside a replacement of the printer.
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (printer) printer->disconnect();
}

void OrvikModel::loadPrinterInfo() {
    auto cfg = settings();
    salesRecorder().flushPending();
    if (cfg->accessControl) {
        try {
            streams.checkDirectories();
        } catch (const dal::Streams::Error& e) {
            logError(e.code(), e.what());
            throw;
        }
    }
    try {
        int status = createPrinter();
        DeviceUse use(*this, true);
        // A printer that was not ready at first is asked once more; when it is ready
        // then, it is read and polled as one that was ready at once.
        if (printer && status != be::printerStatusReady && printer->getFiscal())
            status = printer->getFiscal()->connect();
        if (status != be::printerStatusReady) logError(kPrinterNotReady, printerStateText(status));
        if (printer && status == be::printerStatusReady) {
            // What waits is settled before the device read writes a result a POS
            // reads: the receipt a stop left between the CHDU and its sale is then
            // recorded, and told as it is (its service id, unprinted).
            if (printerType() == 1) storePendingExchanges();
            be::FullInfo read = getPrinterInfo(true, true, std::string());
            if (infoCallback) infoCallback(read);
            printer->getListener().start();
            printerConnected_ = true;
            printerDown_ = false;
            deviceFailed_ = false;
        }
        if (printer && cfg->printer.releaseSocket) printer->disconnect();
    } catch (const FmException& e) {
        startUpReadDone_ = true;
        logError(e.code(), e.what());
        if (printer && cfg->printer.releaseSocket) printer->disconnect();
        throw;
    }
    startUpReadDone_ = true;
}

void OrvikModel::connectPrinter() {
    if (isProcessing()) throw FmException(kPrinterNotReady, "Printer is busy");
    int status = be::printerStatusBusy;
    {
        DeviceUse use(*this, false);
        if (use.held()) status = prepareChdu();
    }
    if (status == be::printerStatusBusy) throw FmException(kPrinterNotReady, "Printer is busy");
    if (status != be::printerStatusReady) reconnectPrinter();
    DeviceUse use(*this, false);
    if (!use.held()) throw FmException(kPrinterNotReady, "Printer is busy");
    be::FullInfo read = getPrinterInfo(true, true, std::string());
    if (infoCallback) infoCallback(read);
    createSummaryService();
    printerConnected_ = true;
    printerDown_ = false;
    deviceFailed_ = false;
}

void OrvikModel::notePrinterFailure(int16_t code) {
    // No answer, a broken or unopened link: the printer is to be connected again.
    if (code == -1008 || code == -1235 || code == -1237 || code == CHDU::ErrorCode::LinkFailure) printerDown_ = true;
}

be::FullInfo OrvikModel::getPrinterInfo(bool readDevice, bool writeFiles, const std::string& text) {
    if (!printer) return be::DefaultFullInfo(std::chrono::system_clock::to_time_t(clock().now()));
    dal::PrinterGuard guard(printer.get());
    std::string infoText = text;
    std::string jsonText = "{}";
    const bool askDevice = text.empty() || isBillDone();
    if (askDevice) {
        auto [read, ok, deviceText] = printer->readPrinterInfo(readDevice);
        if (ok) {
            infoText = deviceText;
            jsonText = read.infoJson;
            std::lock_guard<std::mutex> l(infoMutex_);
            info = read;
            lastReceiptId = read.billNumber;
        }
    }
    if (infoText.empty() && jsonText.empty())
        throw FmException(-1006, ansi("Error:getPrinterInfo() - Chyba vyčítania info stavu"));
    be::FullInfo current = deviceInfo();
    if (FileBillLoader* file = billFileHere()) file->setRenameToError(current.errCode != 1);
    if (writeFiles) writeInfoFileSet(infoText, askDevice, billResultJson(current, billHeldHere()));
    return current;
}

void OrvikModel::writeInfoFileSet(const std::string& infoText, bool readDevice, std::string resultJson) {
    // info.txt and info.json tell the POS its bill's result. A device read outside a
    // bill (the start, a reconnect, the windows) writes them only where none is yet:
    // it would put the last receipt's number with status 1 in the place of a result
    // the POS has not read, or of a refusal, while its bill waits or is received.
    // The look and the write are one step against a refusal written beside that read.
    // Nor does it write them, missing, while a bill waits or runs (the start's read
    // with a bill sent before "Ready", a POS that clears them before each bill): that
    // bill's POS would take the last receipt's record for its own result.
    const bool billResult = billResultScope > 0;
    {
        std::lock_guard<std::mutex> l(lastResultMutex_);
        const bool mayFill = !billResult && !billWaitsOrRuns();
        // Each file is whole before the next is written; the device's own JSON text
        // is not written anywhere.
        if (billResult || (mayFill && !streams.infoFileExists("info.txt"))) streams.writeInfoFull(infoText);
        if (billResult || (mayFill && !streams.infoFileExists("info.json"))) {
            // What ESC ! I tells from now on, also when the write fails: the bill's
            // result is what it is.
            lastBillResult_ = std::move(resultJson);
            streams.writeInfoJson(lastBillResult_);
        }
    }
    streams.writeChduJson(deviceStatusJson(readDevice));
}

bool OrvikModel::billWaitsOrRuns() {
    {
        std::lock_guard<std::mutex> l(channelLookMutex_);
        if (channelLook_ && channelLook_->holdsBill()) return true;
    }
    // On the worker a job of the model's own runs: only a bill in the slot waits.
    return worker_.onWorker() ? worker_.billWaiting() : worker_.isProcessing();
}

void OrvikModel::showChannel(bool shown) {
    std::lock_guard<std::mutex> l(channelLookMutex_);
    channelLook_ = shown ? listener.get() : nullptr;
}

void OrvikModel::refreshDeviceStatusFile() noexcept {
    try {
        streams.writeChduJson(deviceStatusJson(true));
    } catch (const FmException& e) {
        logError(e.code(), std::string("chduInfo.json could not be written again: ") + e.what());
    } catch (const std::exception& e) {
        logError(kUnknownFailure, std::string("chduInfo.json could not be written again: ") + e.what());
    } catch (...) {
        logError(kUnknownFailure, "chduInfo.json could not be written again");
    }
}

std::string OrvikModel::chduInfoText() {
    if (!printer) return ansi("CHDU nie je inicializované");
    dal::PrinterGuard guard(printer.get());
    return printer->getChdu().readInfoText();
}

void OrvikModel::writeInfoFiles(const std::string& text) {
    const ResultWrites asked;  // a bill's (or a query's) result, told with this text
    if (printer) {
        getPrinterInfo(false, true, text);
        return;
    }
    // Without a printer the model's own record (a failed bill's) is all there is to
    // tell: the POS still gets its bill's result.
    const be::FullInfo current = deviceInfo();
    if (FileBillLoader* file = billFileHere()) file->setRenameToError(current.errCode != 1);
    writeInfoFileSet(text, false, billResultJson(current, billHeldHere()));
}

bool OrvikModel::saveErrorInfo(int16_t code, bool usePrinter) noexcept {
    const std::string prefix = "Error:saveErrorInfo() - ";
    be::FullInfo record;
    bool written = false;
    try {
        record = be::DefaultFullInfo(std::chrono::system_clock::to_time_t(clock().now()));
        record.errCode = code;
        forgetLastReceiptFlags();  // the record is the failed bill's, not a receipt's
        // A refused bill (without usePrinter) has no bill type: "NONE", the default.
        if (usePrinter && printer && printer->getPrinterType(false) == 1) {
            std::string type = "NONE";
            try {
                if (bill && bill->receiptData) type = EKasa::receiptTypeCode(bill->receiptData->receiptType());
            } catch (...) {
                type = "NONE";
            }
            record.billType = type;
        }
        // The record and the files it is written to are one step against a device read
        // of another thread: the read takes the same guard, so it never puts its record
        // in the place of this result.
        std::optional<dal::PrinterGuard> guard;
        if (usePrinter && printer) guard.emplace(printer.get());
        {
            std::lock_guard<std::mutex> l(infoMutex_);
            info = record;
        }
        if (usePrinter) {
            writeInfoFiles(record.toText());
        } else {
            // Without the printer the files are written from the record itself, so a
            // device read beside it (a connection attempt) that changes the model's
            // record meanwhile puts nothing of its own there.
            const ResultWrites asked;
            writeInfoFileSet(record.toText(), false, billResultJson(record, false));
        }
        written = true;
    } catch (const FmException& e) {
        logError(e.code(), prefix + e.what());
    } catch (const std::exception& e) {
        // A failure path must not fail itself: any exception ends here.
        logError(kUnknownFailure, prefix + e.what());
    } catch (...) {
        logError(kUnknownFailure, prefix + "unknown failure");
    }
    lastFailureWritten_ = written;
    if (!infoCallback) return written;
    try {
        infoCallback(record);
    } catch (const std::exception& e) {
        logError(kUnknownFailure, prefix + e.what());
    } catch (...) {
        logError(kUnknownFailure, prefix + "unknown failure");
    }
    return written;
}

namespace {

// A bill result document this program wrote: a JSON object with its error code. The
// file is the POS's to read, and another program may have left anything there.
constexpr std::size_t kBillResultLimit = 64 * 1024;

bool isBillResult(const std::string& text) {
    if (text.empty() || text.front() != '{') return false;
    try {
        JsonReader reader(cp1250ToUtf16(text));
        return reader.parse() > 0 && !reader.get(u"errCode", true).empty();
    } catch (const JsonError&) {
        return false;
    }
}

}  // namespace

std::string OrvikModel::lastBillResultJson() {
    std::lock_guard<std::mutex> l(lastResultMutex_);
    if (lastBillResult_.empty()) {
        std::optional<std::string> kept = streams.readInfoFile("info.json", kBillResultLimit);
        if (kept && isBillResult(*kept)) lastBillResult_ = std::move(*kept);
    }
    return lastBillResult_.empty() ? billResultJson() : withVatRates(lastBillResult_, settings()->vatRates);
}

std::string OrvikModel::billResultJson() { return billResultJson(deviceInfo(), billHeldHere()); }

FileBillLoader* OrvikModel::billFileHere() const { return worker_.onWorker() ? fileLoader : nullptr; }

bool OrvikModel::billHeldHere() const { return worker_.onWorker() && bill != nullptr; }

std::string OrvikModel::billResultJson(be::FullInfo shown, bool billHeld) {
    std::string qrId = billHeld ? services_.qrPayments->lastRequestId() : std::string();
    if (exchangeKept_) shown.chduStored = false;
    return bll::billResultJson(shown, settings()->vatRates, qrId, !receiptUnprinted_);
}

std::string OrvikModel::deviceStatusJson(bool readDevice) {
    auto cfg = settings();
    DeviceStatusValues values;
    values.testMode = cfg->printer.test;
    values.rates = cfg->vatRates;
    {
        // What the folder holds, whichever thread asks: the entries are the truth.
        try {
            const ExchangeOutbox::Listing listing = exchangeOutbox().list();
            values.outboxWaiting = listing.entries.size();
            if (receiptEntryInFlight_ && values.outboxWaiting > 0) --values.outboxWaiting;
            values.outboxSetAside = listing.setAside.size();
            std::lock_guard<std::mutex> l(infoMutex_);
            lastOutboxCounts_ = {values.outboxWaiting, values.outboxSetAside};
        } catch (const FmException&) {
            // Logged by the listing. What waited is not known to be gone: the counts
            // last read stay, and with none the folder counts as one entry waiting,
            // as receipts are refused while it cannot be read.
            std::lock_guard<std::mutex> l(infoMutex_);
            values.outboxWaiting = lastOutboxCounts_.first;
            values.outboxSetAside = lastOutboxCounts_.second;
            if (values.outboxWaiting == 0 && values.outboxSetAside == 0) values.outboxWaiting = 1;
        }
    }
    if (!readDevice) {
        // A failed bill's files come from what the model knows: a CHDU that has just
        // failed may not answer for minutes, and the POS waits for these files.
        {
            std::lock_guard<std::mutex> l(infoMutex_);
            values.chdu = lastChduInfo_;
        }
        std::shared_ptr<const Pkcs12Identity> held;
        std::string idText;
        {
            std::lock_guard<std::mutex> l(cacheMutex_);
            held = certificate;
            idText = chduIdentityCache;
        }
        if (!idText.empty())
            if (auto identity = EKasa::parseIdentity(idText)) values.cashCode = identity->organizationUnit().cashRegisterCode();
        if (held && !values.chdu.model.empty()) values.certificateDate = certificateEndText(*held);
        return bll::deviceStatusJson(values);
    }
    values.chdu = readChduInfo();
    {
        std::lock_guard<std::mutex> l(infoMutex_);
        lastChduInfo_ = values.chdu;
    }
    // Only the CHDU line has an identity and a certificate to read.
    if (printer && printerType() == 1) {
        std::string idText = getChduIdentity();
        if (!idText.empty())
            if (auto identity = EKasa::parseIdentity(idText)) values.cashCode = identity->organizationUnit().cashRegisterCode();
        if (!values.chdu.model.empty()) {
            try {
                if (auto identity = getSigningIdentity()) values.certificateDate = certificateEndText(*identity);
            } catch (const std::exception& e) {
                logError(kUnknownFailure, e.what());
            }
        }
    }
    return bll::deviceStatusJson(values);
}

void OrvikModel::writeFiscalStatus(const std::string& answer) {
    streams.writeFmSts(answer.empty() ? std::string("\x06") : answer);
}

void OrvikModel::writeInfoText(const std::string& answer) { streams.writeInfo(answer); }

void OrvikModel::writeNumberAnswer(const std::string& answer) {
    int16_t n = 0;
    if (answer.size() >= 5) {
        // Bytes 2 and 3 as signed 8-bit values, as the printer line reports them.
        n = static_cast<int16_t>(256 * static_cast<signed char>(answer[2]) + static_cast<signed char>(answer[3]));
        if (n == 0) n = 1;
    }
    streams.writeInfo("9999\r\n" + std::to_string(n));
}

void OrvikModel::writeErrorFile(const std::exception& error) {
    if (!loader) return;
    std::time_t now = std::chrono::system_clock::to_time_t(clock().now());
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M:%S\r\n", &local);
    streams.writeError(std::string(stamp) + error.what() + "\r\n" + loader->text());
    if (fileLoader) fileLoader->finish(settings()->accessControl, false);
    setReady(false);
}

std::string OrvikModel::certificateEndText(const Pkcs12Identity& identity) {
    std::time_t end = certificateNotAfter(identity);
    std::tm local{};
    ::localtime_r(&end, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

CHDU::Info OrvikModel::readChduInfo() {
    if (!printer || printerType() != 1) return CHDU::Info{};
    dal::PrinterGuard guard(printer.get());
    return printer->getChdu().readInfo(true);
}

std::shared_ptr<const Pkcs12Identity> OrvikModel::getSigningIdentity() {
    if (!printer) return nullptr;
    {
        std::lock_guard<std::mutex> l(cacheMutex_);
        if (certificate) return certificate;
    }
    std::string data;
    {
        dal::PrinterGuard guard(printer.get());
        data = chduAuthData();
    }
    return cacheSigningIdentity(data);
}

std::shared_ptr<const Pkcs12Identity> OrvikModel::cacheSigningIdentity(const std::string& data) {
    if (data.empty()) return nullptr;
    auto identity = std::make_shared<const Pkcs12Identity>(reinterpret_cast<const uint8_t*>(data.data()),
                                                           static_cast<int32_t>(data.size()), settings()->eet.password);
    std::lock_guard<std::mutex> l(cacheMutex_);
    certificate = identity;
    return certificate;
}

std::string OrvikModel::getChduIdentity() {
    std::lock_guard<std::mutex> l(cacheMutex_);
    if (chduIdentityCache.empty() && printer) chduIdentityCache = printer->getChdu().readIdentification();
    return chduIdentityCache;
}

std::string OrvikModel::chduAuthData() {
    std::lock_guard<std::mutex> l(cacheMutex_);
    if (chduAuthCache.empty() && printer) chduAuthCache = printer->getChdu().readCertificate();
    if (looksLikeBase64(chduAuthCache)) {
        auto bytes = base64Decode(chduAuthCache);
        chduAuthCache.assign(bytes.begin(), bytes.end());
    }
    return chduAuthCache;
}

void OrvikModel::clearChduCache() {
    {
        std::lock_guard<std::mutex> l(cacheMutex_);
        certificate.reset();
        chduIdentityCache.clear();
        chduUaCache.clear();
        chduAuthCache.clear();
    }
    if (printer) printer->getChdu().forgetOfflineCount();
}

// ---- services ----------------------------------------------------------------------

std::optional<std::tm> OrvikModel::recordedReceiptTime(const std::string& receiptNumber) {
    {
        std::lock_guard<std::mutex> l(infoMutex_);
        if (settledReceipt_ && settledReceipt_->first == receiptNumber) return settledReceipt_->second;
    }
    try {
        const std::optional<std::string> text = summaryService()->receiptTime(receiptNumber);
        std::tm t{};
        if (!text || std::sscanf(text->c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                                 &t.tm_min, &t.tm_sec) != 6)
            return std::nullopt;
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        return t;
    } catch (const std::exception& e) {
        // Without the sales database the read goes on as if nothing was recorded.
        logError(kUnknownFailure, std::string("The time of receipt ") + receiptNumber + " could not be read: " + e.what());
        return std::nullopt;
    }
}

std::optional<std::string> OrvikModel::madeReceiptInPlaceOf(const std::string& lastReceipt) {
    if (lastReceipt.size() < 11) return std::nullopt;
    const std::string month = lastReceipt.substr(0, 4);
    uint32_t counter = 0;
    const char* end = lastReceipt.data() + lastReceipt.size();
    if (auto [stop, error] = std::from_chars(lastReceipt.data() + 6, end, counter); error != std::errc() || stop != end)
        return std::nullopt;
    for (const auto& sale : salesRecorder().pendingSales())
        if (sale.record.uniqueNumber == lastReceipt) return std::nullopt;
    try {
        auto sales = summaryService();
        // Recorded: a receipt made (online or offline). Beyond the note: a number
        // the program did not give, told as the CHDU holds it.
        if (sales->hasReceipt(lastReceipt, std::string())) return std::nullopt;
        const std::optional<uint32_t> noted = sales->notedLastNumber(month);
        if (!noted || *noted < counter) return std::nullopt;
        const std::optional<std::string> made = sales->lastRecordedReceipt(month);
        if (!made) return std::string();
        uint32_t madeCounter = 0;
        const char* madeEnd = made->data() + made->size();
        if (made->size() < 11 || std::from_chars(made->data() + 6, madeEnd, madeCounter).ptr != madeEnd ||
            madeCounter >= counter)
            return std::nullopt;
        return made;
    } catch (const std::exception& e) {
        logError(kUnknownFailure, "Whether receipt " + lastReceipt + " was made could not be read: " + e.what());
        return std::nullopt;
    }
}

std::shared_ptr<ISummaryService> OrvikModel::summaryService() {
    std::lock_guard<std::mutex> l(summaryMutex_);
    if (!salesSummaryService) {
        salesSummaryService = services_.createSummaryService();
        auto cfg = settings();
        salesSummaryService->tenderNames = cfg->tenders;
    }
    return salesSummaryService;
}

void OrvikModel::createSummaryService() {
    std::shared_ptr<ISummaryService> made = services_.createSummaryService();
    made->tenderNames = settings()->tenders;
    std::lock_guard<std::mutex> l(summaryMutex_);
    salesSummaryService = std::move(made);
}

// ---- the 7300 line's receipts, copies and the CHDU identifier -----------------------

void OrvikModel::processReceipt7300() {
    dal::IFiscal* fiscal = printer ? printer->getFiscal() : nullptr;
    if (!fiscal) throw FmException(kNoPrinter, "Printer not initialized");
    Receipt7300Steps steps;
    steps.qrStatus = services_.qrPayments->state().statusCode;
    steps.qrErrorSlip = [this] { return services_.qrPayments->qrErrorSlip(::qr::QrSettingsLocator::get()->currency); };
    if (infoCallback) steps.deviceInfoRead = [this] { infoCallback(getPrinterInfo(false, true, std::string())); };
    printReceipt7300(*bill, *fiscal, steps);
}

void OrvikModel::appendReceiptJournal() {
    std::string number;
    {
        std::lock_guard<std::mutex> l(infoMutex_);
        number = lastReceiptId;
    }
    if (number.empty() || number == constants::emptyBillNumber) number = getPrinterInfo(true, false, std::string()).billNumber;
    std::string text;
    try {
        text = receiptCopyText(number);
    } catch (const FmException& e) {
        // A document the driver cannot read leaves this receipt's journal text empty.
        if (e.code() != kNoPrintedCopy) throw;
        logError(e.code(), "Journal text of receipt " + number + ": " + e.what());
        return;
    }
    OwnFileStream journal = streams.outputStream();
    if (!journal) return;  // logged by the stream
    journal.write(text.data(), static_cast<std::streamsize>(text.size()));
    journal.close();
    if (!journal) logError(-1104, "Journal file: '" + settings()->paths.outPath + "' could not be written");
}

void OrvikModel::printChduCopy() {
    if (!printer) throw FmException(kNoPrinter, "Printer not initialized");
    // A copy that did not print while the printer cannot be reached is told as such,
    // not as a receipt the CHDU lacks.
    usePrinterOrTellUnreachable(kCopyNotPrinted, [&] { printLastReceiptCopy(printer.get()); });
}

std::string OrvikModel::receiptCopyText(const std::string& receiptNumber) {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (!printer) throw FmException(kNoPrinter, "Printer not initialized");
    // Inside a bill the bill's use of the printer holds already; called on its own,
    // the status poller must not read the answer meanwhile.
    dal::PrinterGuard guard(printer.get());
    return bll::receiptCopyText(*printer, receiptNumber);
}

std::string OrvikModel::getChduId() {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    return readChduIdText(printer.get());
}

std::string OrvikModel::fiscalRequest(const std::string& command) {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    dal::IFiscal* fiscal = printer ? printer->getFiscal() : nullptr;
    if (!fiscal) return ansi("Tlačiareň nezdetekovaná, nemožno načítať LOG.");
    // The answer is read from the link: the status poller must stay off it meanwhile.
    dal::PrinterGuard guard(printer.get());
    return bll::fiscalRequest(*fiscal, command);
}

SalesRecorder& OrvikModel::salesRecorder() {
    if (!salesRecorder_)
        salesRecorder_ = std::make_unique<SalesRecorder>(
            std::filesystem::path(applicationDirectory()) / SalesRecorder::kFileName,
            [this] { return summaryService(); },
            [](const std::string& text) { UiLocator::get()->asyncNotify(text); });
    return *salesRecorder_;
}

be::FullInfo OrvikModel::deviceInfo() const {
    std::lock_guard<std::mutex> l(infoMutex_);
    return info;
}

// ---- receipt registration ------------------------------------------------------------

bool OrvikModel::checkSystemDate() {
    auto [answered, date] = ekasaClient.isOnline(EKasa::serviceAddress(*settings()));
    // An answer without a date cannot be compared.
    const bool dated = date.tm_year != 0 || date.tm_mday != 0;
    if (answered && dated) {
        date.tm_isdst = -1;
        checkServiceDate(true, std::mktime(&date), unixNow(clock()));
    }
    return answered;
}

void OrvikModel::checkChdu(bool correct) {
    // Off the bill worker (a window's check, an offline sending) the check is an
    // operation of its own: never beside a running bill, whose bill it must not take.
    const bool ownOperation = !worker_.onWorker();
    if (ownOperation && isProcessing()) throw FmException(kPrinterNotReady, "Printer is busy");
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (!printer) throw FmException(kNoPrinter, "No printer");
    dal::PrinterGuard guard(printer.get());
    ChduCheckHooks hooks;
    hooks.needsIdentity = [this] {
        bool noCertificate;
        {
            std::lock_guard<std::mutex> l(cacheMutex_);
            noCertificate = !certificate;
        }
        return noCertificate || !ekasaClient.isReady();
    };
    hooks.clearCaches = [this] { clearChduCache(); };
    hooks.identity = [this] { return getChduIdentity(); };
    hooks.setupClient = [this] { setupEkasaClient(true); };
    hooks.correctErrorReceipt = [this](const std::string& id) { correctErrorReceipt(id); };
    hooks.notify = [](const std::string& text) { UiLocator::get()->asyncNotify(text); };
    hooks.currentBill = ownOperation ? nullptr : bill.get();
    bll::checkChdu(printer->getChdu(), correct, unixNow(clock()), hooks);
}

void OrvikModel::checkCertificate() {
    std::shared_ptr<const Pkcs12Identity> held;
    {
        std::lock_guard<std::mutex> l(cacheMutex_);
        held = certificate;
    }
    if (!held) {
        loadCertificateFromChdu();
        std::lock_guard<std::mutex> l(cacheMutex_);
        held = certificate;
    }
    checkCertificateValidity(*held, unixNow(clock()));
}

void OrvikModel::loadCertificateFromChdu() {
    std::shared_ptr<const Pkcs12Identity> opened = openCertificate(chduAuthData(), settings()->eet.password);
    std::lock_guard<std::mutex> l(cacheMutex_);
    certificate = std::move(opened);
}

void OrvikModel::checkFixedFormatting(be::Bill& target) {
    auto cfg = settings();
    std::vector<std::string> lines;
    if (target.receiptData) {
        ItemPrintOptions options;
        options.test = cfg->printer.test;
        options.fixedFormatting = true;
        for (const auto& item : target.receiptData->items()) {
            ItemPrintFields f;
            f.name = item.name();
            f.referenceReceiptId = item.referenceReceiptId();
            f.sellerId = item.sellerId();
            f.sellerIdType = item.sellerIdType();
            f.voucherNumber = item.voucherNumber();
            f.quantity = item.quantity();
            f.unit = item.unit();
            f.unitPrice = item.unitPrice();
            f.itemCode = item.itemCode();
            f.price = item.price();
            lines.push_back(itemPrintLine(f, cfg->pricePrecision, cfg->quantityPrecision, options));
        }
    }
    if (rewriteItemBlocks(target.text, lines) == FixedFormatting::CountMismatch)
        logError(checks::kFixedFormatting, "Blocek obsahuje sekvencie ktore nie su vhodne na fixne formatovanie");
}

UniqueNumber OrvikModel::makeUniqueNumber(const std::string& lastNumber, const std::optional<std::tm>& made) {
    const std::tm at = made ? *made : localNow(clock());
    NumberingSources sources;
    sources.readMonth = [this](const std::tm& month) {
        return printer ? printer->getChdu().readInfoAt(month) : CHDU::Info{};
    };
    sources.recorded = [this](const std::string& month) { return recordedMonth(month); };
    sources.printed = [this](const std::tm& day, uint32_t number) {
        return printer && CHDU::holdsPrintedCopy(printer->getChdu(), day, number);
    };
    sources.run = runToken();
    const UniqueNumber number = bll::makeUniqueNumber(lastNumber, at, sources);
    if (number.recordBehind)
        logError(kUnknownFailure, "The sales record of 20" + number.date.substr(0, 2) + "-" + number.date.substr(2, 2) +
                                      " does not know the CHDU's last record " + lastNumber +
                                      " (an older copy put back, or a note that failed): the CHDU's records "
                                      "placed receipt " + number.text);
    markChdu(number.date.substr(0, 4), ChduMark{lastNumber, number.text});
    return number;
}

void OrvikModel::markChdu(const std::string& month, const ChduMark& mark) {
    try {
        summaryService()->noteChduMark(month, mark);
    } catch (const std::exception& e) {
        // The mark left as it was names a record the CHDU has left behind: the month's
        // record counts as behind until a mark is written again.
        notesFailed_.insert(month);
        logError(kUnknownFailure, "The sales database did not mark the CHDU's last record " + mark.seen + " (" +
                                      e.what() + ")");
    }
}

MonthRecord OrvikModel::recordedMonth(const std::string& month) {
    MonthRecord record;
    auto take = [&](const std::string& uniqueNumber) {
        if (uniqueNumber.size() < 11 || uniqueNumber.size() > 12 || uniqueNumber.compare(0, 4, month) != 0) return;
        uint32_t number = 0;
        const char* first = uniqueNumber.data() + 6;
        const char* end = uniqueNumber.data() + uniqueNumber.size();
        auto [stop, error] = std::from_chars(first, end, number);
        if (error == std::errc() && stop == end) record.last = std::max(record.last, number);
    };
    try {
        // The sales rows (read once a month, then kept) and the note of the month, begun
        // before its first request went out, which holds the refused receipts (no sales
        // row) and the count before a location, with its mark of the CHDU's last record;
        // a month without a mark (begun by an older version) is of unknown age.
        auto service = summaryService();
        const std::optional<uint32_t> noted = service->notedLastNumber(month);
        record = monthRecordOf(noted, service->lastReceiptNumber(month), service->chduMark(month),
                               notesFailed_.count(month) != 0);
    } catch (const std::exception& e) {
        record = MonthRecord{};
        logError(kUnknownFailure, std::string("The sales database cannot tell the last receipt number of the month (") +
                                      e.what() + "); the CHDU, the pending sales and the outbox count");
    }
    for (const auto& sale : salesRecorder().pendingSales()) take(sale.record.uniqueNumber);
    // The receipt's own listing, taken when the waiting entries were settled.
    const ExchangeOutbox::Listing listing = outboxListing_ ? *outboxListing_ : exchangeOutbox().list();
    for (const auto& held : listing.held)
        if (held.month == month) record.last = std::max(record.last, held.number);
    return record;
}

void OrvikModel::noteNumberGiven(const UniqueNumber& number) {
    const std::string month = number.date.substr(0, 4);
    try {
        summaryService()->noteNumberGiven(month, static_cast<uint32_t>(number.counter));
    } catch (const std::exception& e) {
        // The note no longer holds every number of the month: until the program starts
        // again, it counts as sales rows alone (a number ahead of it is not taken for
        // a location record).
        notesFailed_.insert(month);
        logError(kUnknownFailure, "The sales database did not note receipt number " + number.text + " (" +
                                      e.what() + ")");
    }
}

void OrvikModel::beginMonthNote(const UniqueNumber& number) {
    const std::string month = number.date.substr(0, 4);
    try {
        if (!summaryService()->notedLastNumber(month)) summaryService()->noteNumberGiven(month, 0);
    } catch (const std::exception& e) {
        notesFailed_.insert(month);
        logError(kUnknownFailure, "The sales database did not begin the note of 20" + month.substr(0, 2) + "-" +
                                      month.substr(2) + " (" + e.what() + ")");
    }
}

void OrvikModel::noteMonthCount() {
    if (!printer) return;
    try {
        const std::string chduLast = printer->getChdu().readInfo(false).lastReceipt;
        // On the clock the location's request takes its CreateDate from, which names its
        // record in the CHDU.
        const UniqueNumber next = makeUniqueNumber(chduLast, localNow(ClockLocator::get()));
        const std::string month = next.date.substr(0, 4);
        summaryService()->noteNumberGiven(month, static_cast<uint32_t>(next.counter - 1));
        markChdu(month, ChduMark{chduLast, locationMark(static_cast<uint32_t>(next.counter - 1), next.date)});
    } catch (const std::exception& e) {
        logError(0, std::string("The month's receipt count is not noted before the location: ") + e.what());
    }
}

UniqueNumber OrvikModel::nextReceiptNumber() {
    if (!printer) return UniqueNumber{"", 1, ""};
    dal::PrinterGuard guard(printer.get());
    CHDU::Info current = printer->getChdu().readInfo(true);
    if (!current.isValid()) return UniqueNumber{"", 1, ""};
    return makeUniqueNumber(current.lastReceipt);
}

void OrvikModel::refreshStoredRequest(EKasa::Envelope& request, int16_t code) {
    EKasa::refreshStoredRequest(request, code, EKasa::formatEkasaDate(clock()), [this] {
        const UniqueNumber next = nextReceiptNumber();
        // A fresh number for a resent request counts in the month as any number given.
        if (!next.date.empty()) noteNumberGiven(next);
        return static_cast<uint32_t>(next.counter);
    });
}

EKasa::RegistrationResult OrvikModel::registerReceipt(be::Bill& target) {
    auto cfg = settings();
    std::shared_ptr<const Pkcs12Identity> signer;
    {
        std::lock_guard<std::mutex> l(cacheMutex_);
        signer = certificate;
    }
    return registerBill(target, ekasaClient, signer.get(), EKasa::serviceAddress(*cfg), cfg->storeXml);
}

EKasa::RegistrationResult OrvikModel::registerReceipt(be::Bill& target, const std::function<void()>& beforeSend) {
    auto cfg = settings();
    std::shared_ptr<const Pkcs12Identity> signer;
    {
        std::lock_guard<std::mutex> l(cacheMutex_);
        signer = certificate;
    }
    return registerBill(target, ekasaClient, signer.get(), EKasa::serviceAddress(*cfg), cfg->storeXml, beforeSend);
}

void OrvikModel::handleEkasaResponse(const EKasa::RegistrationResult& result) {
    reportRegistration(result, settings()->eet.offlineMessage, *UiLocator::get());
}

void OrvikModel::storeEkasaExchange(be::Bill& target, bool resend, int16_t locationNumber) {
    if (!printer) throw FmException(kNoPrinter, "No printer");
    CHDU::IHandler& chdu = printer->getChdu();
    const EKasa::RegistrationResult result = target.registrationResult();
    ExchangeRecord record = exchangeRecord(
        target, result, resend, locationNumber, [&] { return chdu.readInfo(true).hasLastErrorReceipt(); },
        localNow(clock()).tm_sec);
    ExchangeOutbox outbox = exchangeOutbox();
    // A receipt's exchange has its entry from before its registration. A resend's or a
    // location's is written ahead here, before the CHDU sees the first of its frames:
    // a stop between them (or during a store the CHDU holds) leaves what the next settle
    // completes, the service's id of a resend with it.
    std::filesystem::path entry;
    // One left by a resend whose sale was never reached waits for the settle.
    resentEntry_.clear();
    if (resend || target.isLocation()) {
        try {
            entry = outbox.keep(record);
        } catch (const FmException& e) {
            logError(e.code(), std::string(e.what()) + "; the exchange is stored without its entry");
        }
    }
    if (entry.empty()) {
        storeExchange(chdu, record, *UiLocator::get(), clock(), outbox);
        return;
    }
    if (!storeExchangeOrKeep(chdu, record, *UiLocator::get(), clock(), outbox, {}, entry))
        throw FmException(registration::kStoreGivenUp, ansi("Nevyriešená chyba s CHDU, zastavujem komunikáciu"));
    // A resent receipt's entry stays until its sale has the service's id
    // (settleResentEntry); any other goes now: the CHDU holds its exchange.
    if (record.command == "XW" && record.number > 0 && record.number < registration::kLocationBase &&
        !target.isLocation() && !settings()->printer.test)
        resentEntry_ = entry;
    else
        outbox.remove(entry, false);
}

void OrvikModel::settleResentEntry(bool recorded) {
    if (resentEntry_.empty()) return;
    const std::filesystem::path entry = std::exchange(resentEntry_, std::filesystem::path());
    // Not recorded yet: the entry waits, and the settle before the next receipt (or at
    // the next start) gives the sale the service's id from what the CHDU holds.
    if (recorded) exchangeOutbox().remove(entry, false);
}

bool OrvikModel::storeReceiptExchange(be::Bill& target, const std::filesystem::path& entry, bool* linkLost) {
    if (!printer) throw FmException(kNoPrinter, "No printer");
    CHDU::IHandler& chdu = printer->getChdu();
    const EKasa::RegistrationResult result = target.registrationResult();
    ExchangeRecord record = exchangeRecord(
        target, result, false, -1, [&] { return chdu.readInfo(true).hasLastErrorReceipt(); },
        localNow(clock()).tm_sec);
    ExchangeOutbox outbox = exchangeOutbox();
    // The answer joins the request before the CHDU sees either: a stop from here on
    // leaves the exchange as it is to be stored at the next start.
    try {
        outbox.replace(entry, record);
    } catch (const FmException& e) {
        // The service holds the receipt: it goes on whatever the disk does. The entry
        // still holds the request, stored as offline should the CHDU not take the
        // exchange now; sending that same signed request again registers nothing new.
        logError(e.code(), std::string(e.what()) + "; the receipt goes on");
    }
    return storeExchangeOrKeep(chdu, record, *UiLocator::get(), clock(), outbox, {}, entry, linkLost);
}

std::size_t OrvikModel::storePendingExchanges() {
    // What a settle records and tells is news on whichever thread runs it: a retry
    // that hushes its repeated failures still tells an unprinted receipt.
    const LogNews news;
    // The count and the settle are one step for a bill's check: a retry command on
    // another thread waits here while a bill runs, and the other way round.
    std::optional<dal::IPrinter::UseScope> use;
    if (printer) use.emplace(*printer);
    ExchangeOutbox outbox = exchangeOutbox();
    outboxListing_.reset();
    outboxUnlisted_.clear();
    ExchangeOutbox::Listing listing;
    try {
        listing = outbox.list();
    } catch (const FmException& e) {
        // Not known to hold no receipt number: counted as one that waits (logged by
        // the listing; a receipt's refusal tells the operator, a start tells it here).
        outboxUnlisted_ = e.what();
        exchangesWaiting_ = std::max<std::size_t>(exchangesWaiting_, 1);
        const std::size_t waiting = exchangesWaiting_;
        if (!worker_.isProcessing()) {
            // Told without the printer's lock: a box may wait for the main thread.
            use.reset();
            try {
                UiLocator::get()->error(
                    FmException(e.code(), ansi("Nevyriešená chyba s CHDU, zastavujem komunikáciu") + "\r\n" + e.what()));
            } catch (const std::exception& told) {
                logError(kUnknownFailure, told.what());
            }
        }
        return waiting;
    }
    exchangesWaiting_ = listing.setAside.size();
    if (listing.entries.empty() || !printer) {
        exchangesWaiting_ += listing.entries.size();
        outboxListing_ = std::move(listing);
        return exchangesWaiting_;
    }
    dal::PrinterGuard guard(printer.get());
    CHDU::IHandler& chdu = printer->getChdu();
    std::vector<std::filesystem::path> stored;
    // Entries the CHDU holds whose sale cannot be made from them: (entry, kept as, why).
    std::vector<std::tuple<std::filesystem::path, std::filesystem::path, FmException>> unrecorded;
    const auto flushed = outbox.flush(
        listing.entries,
        [&](const ExchangeRecord& record, const std::filesystem::path& entry) {
            ExchangeRecord stored;
            const auto verdict = settleExchange(chdu, record, &stored);
            if (verdict != ExchangeOutbox::Verdict::Stored) return verdict;
            if ((stored.command == "XO" || stored.command == "Xw") && stored.number < registration::kLocationBase) {
                // Found where its record is named: the device read after this settle
                // looks there, not by the time its sale is recorded now.
                char day[16];
                std::strftime(day, sizeof day, "%y%m%d", &stored.time);
                std::lock_guard<std::mutex> l(infoMutex_);
                settledReceipt_.emplace(uniqueNumberText(day, stored.number), stored.time);
            }
            // The entry goes only once its sale is recorded or kept as pending: while
            // the disk takes neither, it waits (as if the CHDU were out of reach), so
            // the receipt is not lost from the records and its number not given again.
            // Told and recorded as the CHDU holds it (an entry that lost its answer is
            // found under its online record, with the service's id).
            try {
                if (recordRecoveredSale(stored, entry)) return verdict;
            } catch (const std::exception& e) {
                // Its sale cannot be made from what the CHDU holds (an identity or a
                // kept answer that does not pass): waiting would not change that and
                // would refuse every later receipt. The CHDU holds the exchange; the
                // entry is kept aside for a person, still holding its number.
                const auto* own = dynamic_cast<const FmException*>(&e);
                const FmException why(own ? own->code() : kUnknownFailure, e.what());
                logError(why.code(), "The sale of the eKasa exchange " + entry.filename().string() +
                                         " cannot be recorded: " + e.what());
                if (auto kept = outbox.keepUnrecorded(entry)) {
                    unrecorded.emplace_back(entry, *kept, why);
                    return ExchangeOutbox::Verdict::KeptAside;
                }
            }
            logError(registration::kExchangesWaiting, "The sale of the eKasa exchange " + entry.filename().string() +
                                                          " could not be recorded; it waits in the outbox");
            return ExchangeOutbox::Verdict::Unreachable;
        },
        registration::kOutboxRefusals, &stored);
    listing.settle(stored, flushed.setAsideNow);
    for (const auto& [entry, kept, why] : unrecorded) {
        listing.entries.erase(std::remove(listing.entries.begin(), listing.entries.end(), entry), listing.entries.end());
        for (auto& held : listing.held)
            if (held.file == entry) held.file = kept;
    }
    outboxListing_ = std::move(listing);
    chdu.forgetOfflineCount();
    // The CHDU may hold receipts now that its information read before did not show.
    chdu.cachedInfo() = CHDU::Info();
    exchangesWaiting_ += flushed.left + flushed.setAsideNow.size();
    for (const auto& [entry, kept, why] : unrecorded) {
        // Told once: the entry is not tried again. Receipts go on: the CHDU holds it.
        try {
            UiLocator::get()->error(FmException(
                why.code(), "The CHDU holds the eKasa exchange " + entry.filename().string() +
                                ", but its sale cannot be recorded from it (" + why.what() + "); it is kept as " +
                                kept.filename().string() + " in " + outbox.folder().string() +
                                " for the service technician to enter the sale by hand, and receipts go on"));
        } catch (const std::exception& e) {
            logError(kUnknownFailure, e.what());
        }
    }
    for (const auto& aside : flushed.setAsideNow) {
        // Told once: the entry is not tried again, so this is the only time.
        const bool damagedEntry = aside.extension() == ".damaged";
        try {
            UiLocator::get()->error(FmException(
                registration::kStoreGivenUp,
                ansi("Nevyriešená chyba s CHDU, zastavujem komunikáciu") + "\r\n" +
                    (damagedEntry ? "The eKasa exchange " + aside.filename().string() + " cannot be read"
                                  : "The CHDU keeps refusing the eKasa exchange " + aside.filename().string()) +
                    "; it is set aside in " + outbox.folder().string() + " and receipts are refused until it is "
                    "resolved. " + setAsideHelp()));
        } catch (const std::exception& e) {
            logError(kUnknownFailure, e.what());
        }
    }
    return exchangesWaiting_;
}

std::string OrvikModel::setAsideHelp() {
    // In the code page of the text it joins (the log's and the box's).
    return ansi("Once the CHDU takes frames again, choose \"Uložiť odložené záznamy do CHDU\" (tray menu) or send "
                "the client message 0xFF09 to try it again; a damaged file stays for the service technician, and the "
                "same command puts it back once repaired (see the README, \"When the outbox holds an entry\").");
}

std::size_t OrvikModel::retrySetAsideExchanges() {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (!printer || printerType() != 1) throw FmException(kNoPrinter, "No printer");
    // Never beside a bill: its settle and its check see the entries put back, or none.
    dal::IPrinter::UseScope scope(*printer);
    ExchangeOutbox outbox = exchangeOutbox();
    const std::size_t restored = outbox.restoreSetAside() + outbox.restoreRepaired();
    logError(0, std::to_string(restored) + " eKasa exchanges set aside are tried again");
    const std::size_t waiting = storePendingExchanges();
    refreshDeviceStatusFile();
    return waiting;
}

void OrvikModel::refuseReceiptsWhileExchangesWait() {
    if (!outboxUnlisted_.empty())
        throw FmException(registration::kExchangesWaiting,
                          ansi("Nevyriešená chyba s CHDU, zastavujem komunikáciu") + " (" + outboxUnlisted_ + ")");
    if (exchangesWaiting_ == 0) return;
    throw FmException(registration::kExchangesWaiting,
                      ansi("Nevyriešená chyba s CHDU, zastavujem komunikáciu") + " (" +
                          std::to_string(exchangesWaiting_) +
                          " eKasa exchanges wait in the outbox; receipts are refused until the CHDU holds them)");
}

void OrvikModel::refuseReceiptsWithoutRoom() {
    const std::filesystem::path folder = applicationDirectory();
    const std::optional<uint64_t> free = services_.freeDiskSpace(folder);
    if (!free || *free >= registration::kRoomForAReceipt) return;
    throw FmException(registration::kNoRoomForReceipt,
                      ansi("Na disku nie je dosť miesta pre doklad") + " (" + std::to_string(*free / 1024) + " KiB free in " +
                          folder.string() + "; a receipt needs " +
                          std::to_string(registration::kRoomForAReceipt / 1024) +
                          " KiB for its sale, its XML files and its outbox entry)");
}

ExchangeOutbox OrvikModel::exchangeOutbox() const {
    return ExchangeOutbox(std::filesystem::path(applicationDirectory()) / "ekasaOutbox");
}

}  // namespace orvik::zk7300::bll
