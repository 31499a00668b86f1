#pragma once
// The application model: the one object that owns the devices, the bill channel,
// the database and the services of a running program, takes each bill and runs it on
// its bill worker, and offers the operations the windows and the windowless program
// call. It reaches every service through ModelServices and the user only through
// UiLocator, so it runs on fakes, on the device simulator or on real devices.
//
// Threads: one long-lived bill worker with a one-slot queue. onBill (main thread)
// accepts a bill only while ready, clearing the ready flag itself, so the slot is
// always free when a bill is accepted and the main thread never waits for a worker.
// A readiness change asked while a bill runs (the user interface's error report)
// takes effect after that bill's end. Destruction waits for the running bill while
// still serving the main thread's queue, then stops the worker, the printer's poller,
// the printer and the channel in that order.
#include "config/BusinessEntities.h"
#include "devices/ChduInfo.h"
#include "ekasa/BillId.h"
#include "ekasa/Client.h"
#include "ekasa/Location.h"
#include "intake/BillLoader.h"
#include "intake/Streams.h"
#include "intake/Zt6300ReceiptParser.h"
#include "model/ModelServices.h"
#include "model/SalesRecord.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class AppConfig;
class Pkcs12Identity;

namespace orvik::zk7300::be {
struct Bill;
}

namespace orvik::zk7300::bll {

class OrvikModel {
public:
    using InfoCallback = std::function<void(const be::FullInfo&)>;

    // The construction sequence: device information defaults, parser captions, e-mail
    // sender, VAT item codes, eKasa client, library check (FmException -1102 ends the
    // construction), parser settings, start delay (GENERAL appDelay), then the bill
    // channel made, bound and started. A channel that cannot start is logged (its own
    // code; a port in use is -1240) and the model is built without it running.
    explicit OrvikModel(InfoCallback infoCallback, ModelServices services = {});
    ~OrvikModel();
    OrvikModel(const OrvikModel&) = delete;
    OrvikModel& operator=(const OrvikModel&) = delete;

    // eKasa client options from the settings; with loadIdentity the identity held in
    // the CHDU (when a printer is attached). A bad identity text throws.
    void setupEkasaClient(bool loadIdentity);
    // The run-time libraries load; FmException -1102 "Chyba knižnice '<name>'" for the
    // first that does not (logged). Always true otherwise.
    bool checkLibraries();
    // Print settings to the parser: control sequences, widths, captions, tenders,
    // header and footer.
    void applyParserSettings();
    // The channel's stop condition (the terminate file): reported as -1103, fatal.
    void onListenerError(const FmException& e);
    // 0 without printer, else the printer's line: 1 CHDU device, 2 fiscal printer.
    int printerType();

    // --- bills ---------------------------------------------------------------
    // The bill entry of every channel (main thread). Dropped unless ready.
    // Returns whether the bill was accepted.
    bool onBill(std::unique_ptr<IBillLoader> loader);
    // A bill text built by a window or the model itself. True when the bill was
    // accepted; false while another bill runs or the model is not ready, so that a
    // window can say so instead of losing the text.
    bool onBillText(const std::string& text);
    // Bills are taken while ready; the channel runs while ready. With MESSAGES use and
    // a channel other than TCP the model stays not ready. While a bill runs the change
    // waits for that bill's end.
    void setReady(bool ready);
    bool isReady() const { return ready_.load(); }
    // The last accepted bill ran to its end without an exception.
    bool isBillDone() const { return billDone_.load(); }
    // True from the acceptance of a bill until its end.
    bool isProcessing() const { return inBill_.load(); }

    // --- devices ---------------------------------------------------------------
    // The printer of the settings made anew; its status (13 ready, 14 no printer, 16
    // no printer type configured).
    int createPrinter();
    // "Connect printer": a new printer that must answer ready (-510 "Printer is busy").
    void reconnectPrinter();
    // Closes the printer link so another program may use the port.
    void disconnectPrinter();
    // Start-up: folders checked, printer made, device information read and the
    // poller started when it is ready; a printer that is not ready is logged (-510).
    void loadPrinterInfo();
    // The device information: read from the device when no text is given (or after a
    // completed bill), info.txt written with writeFiles. Defaults without printer.
    be::FullInfo getPrinterInfo(bool readDevice, bool writeFiles, const std::string& text);
    // The CHDU's information text; "CHDU nie je inicializované" without a printer.
    std::string chduInfoText();
    // Records a failed bill: the device information reset to its defaults with the
    // failure's code (and, on the CHDU line, the failed bill's receipt type), the
    // information files written from it without asking the device, and the record
    // handed to the information callback. Never throws: a failure to write is
    // logged with "Error:saveErrorInfo() - ".
    void saveErrorInfo(int16_t code) noexcept;
    // Writes info.txt from the text (no file without a printer).
    void writeInfoFiles(const std::string& text);
    // The CHDU information record (empty without a CHDU device).
    CHDU::Info readChduInfo();
    // The cash register's certificate from the CHDU's authentication data, opened with
    // the EET password; null without printer or data. Opened once per CHDU (kept until
    // clearChduCache), since the bill result asks for it after every receipt.
    std::shared_ptr<const Pkcs12Identity> getSigningIdentity();
    // The CHDU identity XML, read on first use.
    std::string getChduIdentity();
    // The CHDU authentication data (Base64 decoded when it is Base64), read on first use.
    std::string chduAuthData();
    // Forget the CHDU texts read so far (a new CHDU).
    void clearChduCache();

    // Each rate limited to 80: sent to a fiscal printer, else the configuration's
    // rates (not saved) and the parser's item codes.
    void applyVatRates(std::array<uint16_t, 7> rates);

    // --- offline receipts (the resend is not built yet) --------------------------
    bool canSendOffline();
    void sendOfflineReceipts(int count);

    // --- services ----------------------------------------------------------------
    // The summary service, made on first use.
    ISummaryService& summaryService();
    // A new summary service (after the printer or CHDU changed).
    void createSummaryService();
    // Sales into the summary service; a sale the database refuses waits in
    // pendingSales.dat of the program folder and goes in first next time (made on
    // first use; the pending sales are inserted at start-up).
    SalesRecorder& salesRecorder();

    // A copy of the device information last read.
    be::FullInfo deviceInfo() const;
    // Set by the windows before the model is made ready.
    std::function<void(const EKasa::Location&)> locationCallback;

    // For the program and tests: the channel (null when none) and the printer.
    dal::IBillListener* billListener() { return listener.get(); }
    dal::IPrinter* currentPrinter() { return printer.get(); }

private:
    // The bill worker: one bill from acceptance to end, on the worker thread.
    void billWorker(std::unique_ptr<IBillLoader> next);
    // What a bill does between the user interface's start and end. Processing by
    // bill kind is built on top of this entry.
    void dispatchBill();
    // Loads the current bill from the loader and checks it; false when there is
    // nothing to process.
    bool preCheckBill();
    // On its configured day the VAT rates take the new ones, once (saved).
    void switchVatRates();
    // The receipt path (the text edits; registration and printing are not built yet).
    void processReceiptBill();
    // The command path (not built yet: logged and ended).
    void processOtherBill();
    // Not built yet: throw FmException -999 saying so.
    void processLocationBill();
    void processQrBill();
    // The record of one bill appended to debug.txt.
    void writeDebugRecord(int printerState);
    void workerLoop();
    // Sets readiness now and starts or stops the channel.
    void applyReady(bool ready);
    void startListener();
    void onPrinterRequest(dal::PrinterRequest request);
    std::shared_ptr<const AppConfig> settings() const;
    Clock& clock() const;
    MainThread* mainThread() const;

    ModelServices services_;

    mutable std::mutex infoMutex_;  // info and lastReceiptId: read by windows, written by the worker
    be::FullInfo info;
    std::atomic<bool> billDone_{false};
    std::atomic<bool> jsonReceipt_{false};
    dal::Streams streams;
    EKasa::Client ekasaClient;
    std::unique_ptr<dal::IBillListener> listener;
    std::unique_ptr<dal::IPrinter> printer;
    std::unique_ptr<dal::IEmail> email;
    std::unique_ptr<IBillLoader> loader;
    std::shared_ptr<const Pkcs12Identity> certificate;  // guarded by cacheMutex_
    FileBillLoader* fileLoader = nullptr;
    std::unique_ptr<be::Bill> bill;
    std::atomic<bool> ready_{false};
    EKasa::BillFilter offlineFilter;
    std::string receiptPrintText;
    std::mutex cacheMutex_;  // the three CHDU texts
    std::string chduIdentityCache;
    std::string chduUaCache;
    std::string chduAuthCache;
    Zt6300ReceiptParser parser;
    bool hasIcDph = false;
    std::mutex summaryMutex_;
    std::unique_ptr<ISummaryService> salesSummaryService;
    std::unique_ptr<SalesRecorder> salesRecorder_;  // worker and start-up only
    std::string lastReceiptId;
    InfoCallback infoCallback;

    // The worker and its one-slot queue.
    std::mutex slotMutex_;
    std::condition_variable slotChanged_;
    std::unique_ptr<IBillLoader> slot_;
    bool stopWorker_ = false;
    std::thread billThread;
    std::atomic<bool> inBill_{false};
    bool billAccepted_ = false;  // the pre-check's answer for the current bill (worker only)
    std::atomic<bool> closing_{false};
    std::mutex pendingMutex_;
    std::optional<bool> pendingReady_;
    std::mutex listenerMutex_;  // start and stop of the channel
};

}  // namespace orvik::zk7300::bll
