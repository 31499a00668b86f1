#include "model/OrvikModel.h"

#include "config/Configuration.h"
#include "db/ReceiptDatabase.h"
#include "ekasa/Bill.h"
#include "ekasa/Identity.h"
#include "ekasa/RequestBody.h"
#include "ekasa/SwId.h"
#include "foundation/Base64.h"
#include "foundation/Certificates.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "foundation/UserInterface.h"
#include "foundation/Utils.h"
#include "model/BillPreCheck.h"
#include "model/ConfigText.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kUnknownFailure = -999;
constexpr int16_t kLibraryMissing = -1102;
constexpr int16_t kListenerStop = -1103;
constexpr int16_t kSocketError = -1240;
constexpr int16_t kPrinterNotReady = -510;
constexpr int16_t kNoPrinter = -1007;
constexpr const char* kProgramName = "QK7300WS";
constexpr const char* kProgramVersion = "3.3.0";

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

// Base64 as the CHDU keeps authentication data: a length that is a multiple of 4 and
// only letters, digits, '+', '/' and '='.
bool looksLikeBase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    for (unsigned char c : text)
        if (!std::isalnum(c) && c != '+' && c != '/' && c != '=') return false;
    return true;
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
      infoCallback(std::move(infoCallback)) {
    if (!services_.createPrinter)
        services_.createPrinter = [](const PrinterConfig* c, Clock& clk) { return dal::IPrinter::create(c, clk); };
    if (!services_.createListener)
        services_.createListener = [](const ListenerConfig* c, dal::ListenerServices s) {
            return dal::createBillListener(c, s);
        };
    if (!services_.createEmail)
        services_.createEmail = [](const EmailSettings&) { return std::make_unique<dal::NullEmail>(); };
    if (!services_.createSummaryService)
        services_.createSummaryService = [] {
            auto width = ConfigLocator::get()->outWidth;
            return std::make_unique<SummaryService>(salesDatabasePath(applicationDirectory()).string(), width);
        };
    if (!services_.qrPayments) services_.qrPayments = std::make_shared<qr::NullQrPayments>();
    if (!services_.deviceReporter) services_.deviceReporter = std::make_shared<NullDeviceReporter>();
    if (!services_.libraryLoads) services_.libraryLoads = dlopenLoads;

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
    // Window messages with client applications are not part of this system yet.
    if (cfg->appDelay > 0) clock().sleepFor(std::chrono::milliseconds(cfg->appDelay));

    billThread = std::thread([this] { workerLoop(); });

    try {
        auto listenerSettings = cfg->listenerConfig();
        listener = services_.createListener(listenerSettings.get(), dal::ListenerServices{mainThread(), &clock()});
        listener->onBill = [this](std::unique_ptr<IBillLoader> l) { onBill(std::move(l)); };
        listener->onError = [this](const FmException& e) { onListenerError(e); };
        startListener();
    } catch (const FmException& e) {
        logError(e.code(), e.what());
    } catch (const std::exception& e) {
        // Not a failure of construction; the model lives without a running channel.
        logError(kSocketError, e.what());
    }
}

OrvikModel::~OrvikModel() {
    closing_ = true;
    ready_ = false;
    {
        std::lock_guard<std::mutex> l(slotMutex_);
        stopWorker_ = true;
    }
    slotChanged_.notify_all();
    // The running bill ends first; its user-interface calls may need the main thread.
    MainThread* main = mainThread();
    if (main && main->isMainThread())
        main->joinPumping(billThread);
    else if (billThread.joinable())
        billThread.join();

    if (printer) printer->getListener().stop();
    printer.reset();
    {
        std::lock_guard<std::mutex> l(listenerMutex_);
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

bool OrvikModel::onBill(std::unique_ptr<IBillLoader> next) {
    if (closing_) return false;
    bool expected = true;
    if (!ready_.compare_exchange_strong(expected, false)) return false;  // not ready: dropped
    {
        std::lock_guard<std::mutex> l(slotMutex_);
        if (stopWorker_) return false;
        inBill_ = true;
        billDone_ = false;
        slot_ = std::move(next);
    }
    slotChanged_.notify_one();
    return true;
}

bool OrvikModel::onBillText(const std::string& text) { return onBill(std::make_unique<BufferBillLoader>(text)); }

void OrvikModel::workerLoop() {
    for (;;) {
        std::unique_ptr<IBillLoader> next;
        {
            std::unique_lock<std::mutex> l(slotMutex_);
            slotChanged_.wait(l, [&] { return stopWorker_ || slot_; });
            if (stopWorker_) {
                // A bill accepted but not begun when the model closes is dropped.
                if (slot_) {
                    slot_.reset();
                    inBill_ = false;
                }
                return;
            }
            next = std::move(slot_);
        }
        billWorker(std::move(next));
    }
}

void OrvikModel::billWorker(std::unique_ptr<IBillLoader> next) {
    UserInterface* ui = UiLocator::get();
    loader = std::move(next);
    fileLoader = dynamic_cast<FileBillLoader*>(loader.get());
    bill.reset();
    billAccepted_ = false;
    bool succeeded = false;
    // The failure sequence: log, error files, the user's report, the input file
    // finished, the user interface's end. Readiness is left to the error report.
    auto fail = [&](const FmException& e) {
        logError(e.code(), e.what());
        saveErrorInfo(e.code());
        try {
            ui->error(e);
        } catch (const std::exception& failure) {
            logError(kUnknownFailure, failure.what());
        }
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
        applyReady(false);
        if (!printer)
            throw FmException(kNoPrinter, ansi("Nemáte vybratý typ komunikácie s tlačiarňou.\r\n"
                                               "            (OFF / ON)   voľba pripojenia neaktívna"));
        {
            // Held for the whole bill: the status poller does not read meanwhile. It
            // ends before the failure sequence, which takes a guard of its own.
            dal::PrinterGuard guard(printer.get());
            int state = printer->queryState(nullptr);
            if (settings()->debug) writeDebugRecord(state);
            // The pre-check runs once per bill; the dispatch uses its answer.
            bool ok = preCheckBill();
            billAccepted_ = ok;
            if (state != be::printerStatusReady) {
                // A command bill asking for the fiscal status is answered whatever
                // the printer's state.
                bool statusCommand = ok && bill && !be::differsFromEscCode(bill->escSequences.codes(), be::esc::bang);
                if (!statusCommand) throw FmException(kPrinterNotReady, printerStateText(state));
            }
            ui->start();
            dispatchBill();
            ui->end();
        }
        succeeded = true;
    } catch (const FmException& e) {
        fail(e);
    } catch (const std::exception& e) {
        fail(FmException(kUnknownFailure, e.what()));
    } catch (...) {
        fail(FmException(kUnknownFailure, "Unknown failure while processing a bill"));
    }

    // The bill has ended: the readiness asked meanwhile (or, after a completed bill,
    // ready) takes effect now. A failed bill without a report stays not ready.
    // The bill counts as running until that readiness has taken effect, so whoever
    // sees it over also sees the model ready (or not) as the bill left it. A change
    // asked while it was being applied is applied after it, in turn; a bill accepted
    // in the meantime keeps the flag set. The readiness is applied outside the lock:
    // stopping a channel may wait for the main thread, which may be asking one.
    std::optional<bool> readiness;
    {
        std::lock_guard<std::mutex> l(pendingMutex_);
        readiness = pendingReady_;
        pendingReady_.reset();
        if (!readiness && succeeded) readiness = true;
        billDone_ = succeeded;
    }
    for (;;) {
        if (readiness) {
            try {
                applyReady(*readiness);
            } catch (const std::exception& e) {
                logError(kUnknownFailure, e.what());
            }
        }
        std::lock_guard<std::mutex> l(pendingMutex_);
        std::lock_guard<std::mutex> s(slotMutex_);
        if (slot_) break;  // the next bill is accepted: the flag and any change asked stay its own
        if (pendingReady_) {
            readiness = pendingReady_;
            pendingReady_.reset();
            continue;
        }
        inBill_ = false;
        break;
    }
    if (MainThread* main = mainThread()) main->wake();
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
        bool qrRequest = services_.qrPayments->checkQrRequest(bill->text, json);
        jsonReceipt_ = json;
        if (qrRequest) {
            processQrBill();
        } else if (kind == be::Bill::locationRegistration) {
            processLocationBill();
        } else if (kind == be::Bill::receipt || json) {
            bill->qrPaymentId = services_.qrPayments->lastRequestId();
            processReceiptBill();
        } else {
            processOtherBill();
        }
    }
    if (printerType() == 1 && canSendOffline()) {
        // canSendOffline answers false until the offline resend exists.
        UiLocator::get()->asyncNotify(ansi("Pripojenie na Ekasu obnovené,odosielam ") + "0 offline dokladov");
        sendOfflineReceipts(10);
    }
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
    if (!ConfigLocator::save()) logError(kUnknownFailure, "The new VAT rates could not be saved");
    applyVatRates(changed->vatRates);
}

void OrvikModel::applyVatRates(std::array<uint16_t, 7> rates) {
    for (auto& r : rates) r = std::min<uint16_t>(r, 80);
    if (printer && printer->getPrinterType(false) == 2) {
        // Writing the rates to the fiscal printer comes with the fiscal commands.
        logError(0, "VAT rates for the fiscal printer are not sent yet");
        return;
    }
    ConfigLocator::update([&](AppConfig& c) { c.vatRates = rates; });
    parser.buildItemCodes(rates);
}

void OrvikModel::processReceiptBill() {
    replaceNuls(bill->text);
    if (settings()->delESCI) removeLastEscI(bill->text);
    // Registration and printing of receipts land here.
    logError(0, "Bill received (" + std::to_string(bill->text.size()) + " bytes); receipt processing is not available yet");
}

void OrvikModel::processOtherBill() {
    replaceNuls(bill->text);
    logError(0, "Bill received (" + std::to_string(bill->text.size()) + " bytes); command processing is not available yet");
}

void OrvikModel::processLocationBill() {
    throw FmException(kUnknownFailure, "Location registration is not available yet");
}

void OrvikModel::processQrBill() { throw FmException(kUnknownFailure, "QR payments are not available yet"); }

bool OrvikModel::preCheckBill() {
    auto cfg = settings();
    if (!loader || !loader->hasText()) {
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
    std::ofstream out = streams.debugStream();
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

void OrvikModel::setReady(bool r) {
    {
        std::lock_guard<std::mutex> l(pendingMutex_);
        if (inBill_) {
            pendingReady_ = r;
            return;
        }
    }
    applyReady(r);
}

void OrvikModel::applyReady(bool r) {
    auto cfg = settings();
    bool effective = r && !(cfg->messages.use && cfg->listenerType != 1);
    if (closing_) effective = false;
    ready_ = effective;
    std::lock_guard<std::mutex> l(listenerMutex_);
    if (!listener) return;
    try {
        if (effective)
            listener->start();
        else
            listener->stop();
    } catch (const FmException& e) {
        if (e.code() == kSocketError) return;
        throw FmException(e.code(), e.what());
    }
}

void OrvikModel::startListener() {
    std::lock_guard<std::mutex> l(listenerMutex_);
    listener->start();
}

// ---- devices -----------------------------------------------------------------------

int OrvikModel::createPrinter() {
    clearChduCache();
    auto cfg = settings();
    if (cfg->printerType != 0 && cfg->printerType != 1) return 16;
    printer.reset();
    auto printerSettings = cfg->printerConfig();
    printer = services_.createPrinter(printerSettings.get(), clock());
    if (!printer) return be::printerStatusNotConnected;
    printer->setOnRequest([this](dal::PrinterRequest request) { onPrinterRequest(request); });
    int status = printer->getStatus();
    if (status == be::printerStatusReady && printer->getPrinterType(false) == 1) {
        auto now = settings();
        EKasa::checkSwId(now->chduId, now->chduInfo);
    }
    return status;
}

void OrvikModel::reconnectPrinter() {
    auto cfg = settings();
    try {
        int state = createPrinter();
        if (state != be::printerStatusReady) throw FmException(kPrinterNotReady, "Printer is busy");
        if (printerType() == 1) printer->getListener().start();
        if (printer && cfg->printer.releaseSocket) printer->disconnect();
    } catch (const FmException& e) {
        if (!printer && fileLoader) fileLoader->finish(cfg->deleteControl, true);
        if (printer && cfg->printer.releaseSocket) printer->disconnect();
        logError(e.code(), e.what());
        throw;
    }
}

void OrvikModel::disconnectPrinter() {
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
        if (printer && status == be::printerStatusReady) {
            be::FullInfo read = getPrinterInfo(true, true, std::string());
            if (infoCallback) infoCallback(read);
        }
        if (status == be::printerStatusReady) {
            printer->getListener().start();
        } else {
            if (printer) status = printer->getFiscal() ? printer->getFiscal()->connect() : status;
            if (status != be::printerStatusReady) {
                const auto& texts = be::printerStatusTexts();
                auto it = texts.find(status);
                logError(kPrinterNotReady, it != texts.end() ? it->second : "Printer state " + std::to_string(status));
            }
        }
        if (printer && cfg->printer.releaseSocket) printer->disconnect();
    } catch (const FmException& e) {
        logError(e.code(), e.what());
        if (printer && cfg->printer.releaseSocket) printer->disconnect();
        throw;
    }
}

be::FullInfo OrvikModel::getPrinterInfo(bool readDevice, bool writeFiles, const std::string& text) {
    if (!printer) return be::DefaultFullInfo(std::chrono::system_clock::to_time_t(clock().now()));
    dal::PrinterGuard guard(printer.get());
    std::string infoText = text;
    std::string jsonText = "{}";
    if (text.empty() || billDone_) {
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
    if (fileLoader) fileLoader->setRenameToError(current.errCode != 1);
    if (writeFiles) {
        // info.json and chduInfo.json follow with the JSON answers.
        streams.writeInfoFull(infoText);
    }
    return current;
}

std::string OrvikModel::chduInfoText() {
    if (!printer) return ansi("CHDU nie je inicializované");
    dal::PrinterGuard guard(printer.get());
    return printer->getChdu().readInfoText();
}

void OrvikModel::writeInfoFiles(const std::string& text) {
    if (!printer) return;
    getPrinterInfo(false, true, text);
}

void OrvikModel::saveErrorInfo(int16_t code) noexcept {
    const std::string prefix = "Error:saveErrorInfo() - ";
    be::FullInfo record;
    try {
        record = be::DefaultFullInfo(std::chrono::system_clock::to_time_t(clock().now()));
        record.errCode = code;
        if (printer && printer->getPrinterType(false) == 1) {
            std::string type = "NONE";
            try {
                if (bill && bill->receiptData) type = EKasa::receiptTypeCode(bill->receiptData->receiptType());
            } catch (...) {
                type = "NONE";
            }
            record.billType = type;
        }
        {
            std::lock_guard<std::mutex> l(infoMutex_);
            info = record;
        }
        writeInfoFiles(record.toText());
    } catch (const FmException& e) {
        logError(e.code(), prefix + e.what());
    } catch (const std::exception& e) {
        // A failure path must not fail itself: any exception ends here.
        logError(kUnknownFailure, prefix + e.what());
    } catch (...) {
        logError(kUnknownFailure, prefix + "unknown failure");
    }
    if (!infoCallback) return;
    try {
        infoCallback(record);
    } catch (const std::exception& e) {
        logError(kUnknownFailure, prefix + e.what());
    } catch (...) {
        logError(kUnknownFailure, prefix + "unknown failure");
    }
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
    if (printer) printer->getChdu().cachedOfflineCount() = -1;
}

void OrvikModel::onPrinterRequest(dal::PrinterRequest request) {
    if (request == dal::PrinterRequest::SendOffline && canSendOffline()) sendOfflineReceipts(0);
}

// ---- offline receipts --------------------------------------------------------------

bool OrvikModel::canSendOffline() { return false; }

void OrvikModel::sendOfflineReceipts(int) {}

// ---- services ----------------------------------------------------------------------

ISummaryService& OrvikModel::summaryService() {
    std::lock_guard<std::mutex> l(summaryMutex_);
    if (!salesSummaryService) {
        salesSummaryService = services_.createSummaryService();
        auto cfg = settings();
        salesSummaryService->tenderNames = cfg->tenders;
    }
    return *salesSummaryService;
}

void OrvikModel::createSummaryService() {
    std::lock_guard<std::mutex> l(summaryMutex_);
    salesSummaryService = services_.createSummaryService();
    salesSummaryService->tenderNames = settings()->tenders;
}

SalesRecorder& OrvikModel::salesRecorder() {
    if (!salesRecorder_)
        salesRecorder_ = std::make_unique<SalesRecorder>(
            std::filesystem::path(applicationDirectory()) / SalesRecorder::kFileName,
            [this]() -> ISummaryService& { return summaryService(); },
            [](const std::string& text) { UiLocator::get()->asyncNotify(text); });
    return *salesRecorder_;
}

be::FullInfo OrvikModel::deviceInfo() const {
    std::lock_guard<std::mutex> l(infoMutex_);
    return info;
}

}  // namespace orvik::zk7300::bll
