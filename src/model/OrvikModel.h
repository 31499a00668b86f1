#pragma once
// The application model: the one object that owns the devices, the bill channel,
// the database and the services of a running program, takes each bill and runs it on
// its bill worker, and offers the operations the windows and the windowless program
// call (those the windows call are on ModelPort). It reaches every service through
// ModelServices and the user only through UiLocator, so it runs on fakes, on the
// device simulator or on real devices.
//
// Threads: one BillWorker (its thread, one-slot queue and readiness protocol) runs
// every bill; the model hands it runBill and applyReady. Destruction waits for the
// running bill while still serving the main thread's queue, then stops the printer's
// poller, the printer and the channel in that order. Each lock and atomic below says
// what it guards or which thread alone touches it; the order locks nest in is
// devicesInUse_, then the printer's use lock, then listenerMutex_, then
// lastResultMutex_ (not a leaf: building ESC ! I's answer under it takes infoMutex_ for
// the device record when no result is kept, and a device read's writing takes
// channelLookMutex_ to ask the channel whether a bill waits), then the leaf locks (infoMutex_,
// cacheMutex_, unansweredMutex_, summaryMutex_, statusMutex_, reportMutex_,
// vatSwitchMutex_, messageMutex_, the worker's own), which are held only to copy or
// swap and take no other.
#include "config/BusinessEntities.h"
#include "config/Configuration.h"
#include "devices/ChduInfo.h"
#include "ekasa/BillId.h"
#include "ekasa/Client.h"
#include "ekasa/EscSequences.h"
#include "ekasa/Location.h"
#include "intake/BillLoader.h"
#include "intake/MessageChannel.h"
#include "intake/Streams.h"
#include "intake/Zt6300ReceiptParser.h"
#include "model/BillWorker.h"
#include "model/registration/ChduReceiptFlow.h"
#include "model/answers/ClientMessages.h"
#include "model/registration/ExchangeOutbox.h"
#include "model/LocationRegistration.h"
#include "model/registration/OfflineReceipts.h"
#include "model/ModelPort.h"
#include "model/ModelServices.h"
#include "model/RdmClient.h"
#include "model/registration/ReceiptNumbering.h"
#include "model/registration/SalesRecord.h"
#include "model/registration/UnansweredSendings.h"

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>

class AppConfig;
class Pkcs12Identity;

namespace EKasa {
class Auth;
class Envelope;
class RegistrationResult;
}  // namespace EKasa

namespace orvik::zk7300::be {
struct Bill;
}

namespace orvik::zk7300::bll {

class OrvikModel final : public ModelPort {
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
    int printerType() override;

    // --- bills ---------------------------------------------------------------
    // The bill entry of every channel (main thread). Dropped unless ready; a bill
    // the bill channel hands over while it is closed for want of a working printer
    // (`fromChannel`) is accepted to be refused with its result written.
    // Returns whether the bill was accepted.
    bool onBill(std::unique_ptr<IBillLoader> loader, bool fromChannel = false);
    // A bill text built by a window or the model itself. True when the bill was
    // accepted; false while another bill runs or the model is not ready, so that a
    // window can say so instead of losing the text.
    bool onBillText(const std::string& text) override;
    // Bills are taken while ready; the channel runs while ready. With MESSAGES use and
    // a channel other than TCP the model stays not ready. While a bill runs the change
    // waits for that bill's end.
    void setReady(bool ready) override;
    // Not ready for want of a working printer (a device error, the printer not
    // connected), a TCP bill waits this long for the model to be ready; then it is
    // refused (-510) with its result written, and never processed afterwards.
    static constexpr std::chrono::seconds kNotReadyBillWait{5};
    bool isReady() const override { return worker_.isReady(); }
    // The last accepted bill ran to its end without an exception.
    bool isBillDone() const { return worker_.lastBillCompleted(); }
    // True from the acceptance of a bill until its end.
    bool isProcessing() const override { return worker_.isProcessing(); }
    void beginStop() override;

    // --- devices ---------------------------------------------------------------
    // The printer of the settings made anew; its status (13 ready, 14 no printer, 16
    // no printer type configured; 6 busy, the printer kept, while a bill, a job or
    // another thread uses it or another replacement runs).
    int createPrinter();
    // "Connect printer": a new printer that must answer ready (-510 "Printer is busy",
    // also while the printer is in use or another replacement runs).
    void reconnectPrinter() override;
    // Closes the printer link so another program may use the port.
    void disconnectPrinter() override;
    // "Connect the printer" (the tray's item, a client's 0xFF05): the CHDU prepared,
    // or the printer made anew when it does not answer ready; then the device
    // information read with its files and the summary service made anew. FmException
    // -510 when the printer is busy or not ready, or while a bill holds it. Readiness
    // is the caller's to set.
    void connectPrinter();
    // The start-up's device read or the last connection (connectPrinter, a reconnect,
    // the CHDU prepared) found the printer ready.
    bool printerConnected() const { return printerConnected_.load(); }
    // The program's retry is to connect the printer: none is held, or since the last
    // connection or use that worked its link failed or a bill was refused because
    // the printer did not answer (a refusal from a printer that answers is none).
    bool printerWanted() const { return !printerConnected_.load() || printerDown_.load(); }
    // Called (on the bill channel's thread) when a bill begins to wait because the
    // printer does not work, so the program may try the printer within the wait.
    void setBillWaitingHandler(std::function<void()> handler);
    // The start-up's device read has run (whatever it found).
    bool startUpReadDone() const { return startUpReadDone_.load(); }
    // Why the bill channel or the message socket is not running since the model was
    // made; empty when both run.
    std::string channelProblem() const;
    // Why no bill's result can be written where the POS reads it: the refusal of the
    // folder `infoPath` names, with what to change; empty when that folder is used.
    std::string resultFolderRefusal() const;
    // Whether the last failed bill's result reached info.json and info.txt (the
    // information callback, handed that record, tells it no other way).
    bool lastFailureWritten() const { return lastFailureWritten_.load(); }
    // Start-up: folders checked, printer made, device information read and the
    // poller started when it is ready; a printer that is not ready is logged (-510).
    void loadPrinterInfo() override;
    // The device information: read from the device when no text is given (or after a
    // completed bill), info.txt written with writeFiles. Defaults without printer.
    be::FullInfo getPrinterInfo(bool readDevice, bool writeFiles, const std::string& text) override;
    // The CHDU's information text; "CHDU nie je inicializované" without a printer.
    std::string chduInfoText() override;
    // Records a failed bill: the device information reset to its defaults with the
    // failure's code (and, on the CHDU line, the failed bill's receipt type), the
    // information files written from it without asking the device, and the record
    // handed to the information callback. Never throws: a failure to write is
    // logged with "Error:saveErrorInfo() - ". Without usePrinter (a refused bill) the
    // printer is not touched: the files come from the record alone. True when the
    // files were written.
    bool saveErrorInfo(int16_t code, bool usePrinter = true) noexcept;
    // Writes info.txt from the text, info.json and chduInfo.json from the model's
    // state (without a printer too: a failed bill's record).
    void writeInfoFiles(const std::string& text);
    // info.txt (the text), info.json and chduInfo.json. info.txt and info.json tell a
    // bill's result: outside a ResultWrites (a device read of the start, a reconnect
    // or the windows) they are written only where they are missing, and never while a
    // bill waits (in the channel or the worker's slot) or runs: the POS would take the
    // device's record for that bill's result.
    // `resultJson`: the bill result info.json tells (billResultJson of the record
    // the files are written for).
    void writeInfoFileSet(const std::string& infoText, bool readDevice, std::string resultJson);
    // chduInfo.json written again from the CHDU as it is now, after a step outside a
    // bill changed what it counts (offline records sent, outbox entries stored), so
    // a POS does not read the counts of before until the next bill. A failure is
    // logged: the step itself is done.
    void refreshDeviceStatusFile() noexcept;
    // A bill waits in the channel or the worker's slot, or runs (a job of the model's
    // own on the worker is no bill). The channel is asked first: a bill it hands over
    // is in the slot before the channel lets go of it.
    bool billWaitsOrRuns();
    // Held by a thread while what it writes to the information files is the result a
    // POS or client waits for (a bill, a client's information request).
    struct ResultWrites {
        ResultWrites();
        ~ResultWrites();
        ResultWrites(const ResultWrites&) = delete;
        ResultWrites& operator=(const ResultWrites&) = delete;
    };
    // The CHDU information record (empty without a CHDU device).
    CHDU::Info readChduInfo() override;
    // The cash register's certificate from the CHDU's authentication data, opened with
    // the EET password; null without printer or data. Opened once per CHDU (kept until
    // clearChduCache), since the bill result asks for it after every receipt.
    std::shared_ptr<const Pkcs12Identity> getSigningIdentity() override;
    // The CHDU identity XML, read on first use.
    std::string getChduIdentity();
    // The CHDU authentication data (Base64 decoded when it is Base64), read on first use.
    std::string chduAuthData();
    // Forget the CHDU texts read so far (a new CHDU).
    void clearChduCache();

    // --- receipt registration: checks, numbering, eKasa, storage in the CHDU -----
    // The receipt path calls, in order: checkSystemDate, checkChdu(true),
    // checkCertificate, checkFixedFormatting, makeUniqueNumber (the CHDU's last
    // receipt), registerReceipt, handleEkasaResponse, storeEkasaExchange. All on the
    // bill worker under its printer guard.
    // The eKasa service's date against the computer's (-1229 beyond 25 h); true
    // when the service answered.
    bool checkSystemDate();
    // Capacity, a changed CHDU (caches dropped, identity loaded again), the CHDU's
    // date and, with `correct`, its error receipt (see ReceiptChecks.h).
    // Off the bill worker it is an operation of its own: -510 while a bill runs, the
    // printer guard held, no bill of the worker used.
    void checkChdu(bool correct) override;
    // The certificate loaded from the CHDU when none is held; -1016 when expired.
    void checkCertificate();
    void loadCertificateFromChdu();
    // The item blocks of the bill text replaced by generated item lines (-999
    // logged when the counts do not fit). The receipt path calls it only when
    // GENERAL fixedFormatting is set.
    void checkFixedFormatting(be::Bill& bill);
    // The unique number following the highest of the CHDU's last receipt and the
    // program's own record of the month (see ReceiptNumbering.h; the CHDU's printed
    // copies read where a cut counter needs them), dated `made` (a receipt's own
    // CreateDate; the clock's now without it). The month's mark then names the CHDU's
    // last record as seen and the number as what may follow it (a mark that fails is
    // logged: the record then counts as behind until a later mark is written).
    // FmException kLastNumberUnknown where nothing tells the month's last number.
    UniqueNumber makeUniqueNumber(const std::string& lastNumber, const std::optional<std::tm>& made = std::nullopt);
    // The program's own record of the month ("YYMM"): its note of the numbers given
    // (else its sales rows), its pending sales and its outbox entries. A sales database
    // that cannot be read is logged and leaves a record that does not know the month;
    // an outbox that cannot be listed raises kExchangesWaiting (it may hold any number).
    MonthRecord recordedMonth(const std::string& month);
    // Replaces the month's mark of the CHDU's last record; a failure is logged.
    void markChdu(const std::string& month, const ChduMark& mark);
    // Notes the number of a refused receipt (or of a fresh number a resent request
    // takes) before the CHDU stores it; a note that fails is logged (the month's note
    // then no longer counts as holding every number).
    void noteNumberGiven(const UniqueNumber& number);
    // Begins the month's note (0) where it is missing, before the month's first
    // request goes out; a read where it is there.
    void beginMonthNote(const UniqueNumber& number);
    // Notes the month's count as the numbering reads it now, and marks that a location
    // may follow the CHDU's last record (before a location is stored, which the CHDU may
    // then name as its last record); nothing where the numbering cannot tell it (logged).
    void noteMonthCount();
    // The number following the CHDU's last receipt; "", 1, "" when the CHDU
    // information is incomplete.
    UniqueNumber nextReceiptNumber();
    // A stored request made fit to be sent again after a refusal with `code`.
    void refreshStoredRequest(EKasa::Envelope& request, int16_t code);
    // The registration steps a stored request is sent again with (the error-receipt
    // repair, the offline sending): registration, the request refreshed after a
    // refusal, the certificate check, the exchange stored in the CHDU. `beforeSending`
    // (when given) gets each sending's SendingCount before it goes out.
    ReceiptRegistrationSteps storedRequestSteps(std::function<void(int32_t count)> beforeSending = {});
    // Registers the bill (a resent bill keeps its signed request) at the service of
    // the settings; XML files with GENERAL storeXml.
    EKasa::RegistrationResult registerReceipt(be::Bill& bill);
    // As above, `beforeSend` run right before the request goes to the service.
    EKasa::RegistrationResult registerReceipt(be::Bill& bill, const std::function<void()>& beforeSend);
    void handleEkasaResponse(const EKasa::RegistrationResult& result);
    // Stores the bill's exchange in the CHDU; -1015 when the operator gives up or
    // the retries are spent, the exchange then kept in the outbox.
    // A resend's or a location's exchange is written ahead into the outbox first, so a
    // stop during its store leaves it for the next settle.
    void storeEkasaExchange(be::Bill& bill, bool resend, int16_t locationNumber);
    // The resent receipt's entry (kept by storeEkasaExchange until its sale has the
    // service's id) removed when `recorded`; else left for the next settle.
    void settleResentEntry(bool recorded);
    // A receipt's exchange: its write-ahead `entry` takes the exchange record (the
    // answer joins the request), then the CHDU stores it. True when the CHDU holds
    // it; false when it stays in the outbox (the operator gave up or a bound was
    // reached).
    bool storeReceiptExchange(be::Bill& bill, const std::filesystem::path& entry, bool* linkLost = nullptr);
    // Settles the exchanges waiting in the outbox (start, reconnect, before a
    // receipt): each stored as it is (an entry without an answer as the offline
    // record it would have been), read back first; one the CHDU keeps refusing is set
    // aside and the operator told. Raises nothing; the count of entries (waiting or
    // set aside) that still hold their receipt numbers is left in exchangesWaiting_
    // and returned, the folder's listing as the flush left it in outboxListing_ (the
    // one listing a receipt's decisions use); all of it under the printer's use lock,
    // which guards them. A folder that cannot be listed counts as holding numbers: its
    // failure is left in outboxUnlisted_ (logged, and told at a start).
    std::size_t storePendingExchanges();
    // FmException kExchangesWaiting while such entries wait, or while the outbox
    // cannot be listed: no receipt may be numbered over them.
    void refuseReceiptsWhileExchangesWait();
    // FmException kNoRoomForReceipt while the data folder's disk has less room than
    // a receipt may need: refused before registration, never after.
    void refuseReceiptsWithoutRoom();
    // FmException kExchangesWaiting when the number is held by an outbox entry
    // (waiting, set aside or damaged: by the entry's file name) or by a pending
    // registration: no number goes to two receipts.
    void refuseNumberHeldElsewhere(const std::string& uniqueNumber);
    // The sales row of a receipt the CHDU holds (an outbox entry just settled) when
    // the sales database has none (matched by unique number and OKP): the program
    // stopped between the CHDU store and the sale. Recorded from the stored request
    // (and answer); the operator told that it was not printed. One whose sale is
    // recorded may not have been printed either (an entry goes only after the print):
    // the operator is told to print a copy. Neither is told for an `entry` marked as
    // printed (its print was tried, or this was told already: the mark is made before
    // telling, so a stop before the entry's removal does not tell it twice). False
    // when the sale could be neither recorded nor kept as pending (the entry must stay).
    // A resent offline receipt's exchange (XW) gives its sale the service's id.
    bool recordRecoveredSale(const ExchangeRecord& record, const std::filesystem::path& entry);
    // The id of a resend whose XW waited in the outbox, given to its sale.
    void recordResentRegistration(const ExchangeRecord& record);
    // What the operator can do about an entry set aside (log and box text).
    static std::string setAsideHelp();
    std::size_t retrySetAsideExchanges() override;
    // The outbox in the data folder ("ekasaOutbox").
    ExchangeOutbox exchangeOutbox() const;

    // Each rate limited to 80: sent to a fiscal printer, else the configuration's
    // rates (not saved) and the parser's item codes.
    void applyVatRates(std::array<uint16_t, 7> rates) override;
    // Called on the bill worker after the rates switched to the new ones on their
    // day (switchVatRates); empty removes it.
    void setVatSwitchCallback(std::function<void()> callback) override;

    // --- offline receipts (ModelOffline.cpp, OfflineReceipts.h) -------------------
    // Offline records are on the CHDU and the service answers (each call counts the
    // records afresh).
    bool canSendOffline() override;
    // The CHDU's count of offline records as last listed; 0 without a printer.
    int offlineReceiptCount();
    // Sends up to `limit` records (all for 0 or less) with progress. Off the bill
    // worker the model is closed to bills meanwhile and gets its readiness back
    // after a normal end, unless somebody else changed it in between.
    void sendOfflineReceipts(int limit) override;
    // The names of the records the filter selects (default dates applied; the
    // filter kept for the printout).
    std::vector<std::string> listOfflineReceipts(const EKasa::BillFilter& filter) override;
    // One record sent again and its outcome stored in the CHDU (see
    // sendOfflineRecord); -1007 without a printer, -1 when the service is offline.
    void sendOffline(const std::string& name);
    // The request and answer of a resend refused twice, as XR frames (-1015).
    void storeResentExchange(const be::Bill& resent, int16_t locationNumber);
    // Prints the records of the filter not sent yet (CHDU line), or has the fiscal
    // printer print its own report.
    void sendAllOffline(const EKasa::BillFilter& filter) override;
    // The printed block of one record; empty when it gives none.
    std::string offlineRecordText(const std::string& name);
    std::string offlineQrPayload(const EKasa::ReceiptData& receipt);
    // Called with the filled steps before a record is sent; a test replaces a step.
    std::function<void(OfflineSteps&)> adjustOfflineSteps;
    // Run on the requesting thread when the printer's request to send the offline
    // receipts was refused as a job, before it looks for a running bill; a test lets
    // the bill end there.
    std::function<void()> afterPrinterRequestRefused;

    // --- services ----------------------------------------------------------------
    // The summary service, made on first use; shared, so a replacement does not free
    // it under a caller that still uses it.
    std::shared_ptr<ISummaryService> summaryService();
    // When that receipt (its unique number) was made, for the device read's look for
    // its online CHDU record: the time of the record a settle found it under (an
    // outbox entry's receipt, whose sale the settle may have recorded only now), else
    // the time its sale was recorded as registered online. Nothing when neither is
    // known or the database cannot tell (logged).
    std::optional<std::tm> recordedReceiptTime(const std::string& receiptNumber);
    // The receipt the device read tells in the place of the CHDU's last receipt
    // (dal::MadeReceipt): when no sale of that number is recorded or waits and the
    // month's note holds its number (a refused receipt's), the month's last recorded
    // receipt, or "" when none is. Nothing otherwise or when the database cannot tell
    // (logged): the CHDU's last receipt is told.
    std::optional<std::string> madeReceiptInPlaceOf(const std::string& lastReceipt);
    // A new summary service (after the printer or CHDU changed).
    void createSummaryService() override;
    // Sales into the summary service; a sale the database refuses waits in
    // pendingSales.dat of the program folder and goes in first next time (made on
    // first use; the pending sales are inserted at start-up).
    SalesRecorder& salesRecorder();

    // --- receipt copies and the CHDU identifier ------------------------------------
    // The last receipt printed once more (CHDU line: from the CHDU; 7300 line: the
    // printer's copy command). FmException -1007 without a printer, -1120 when the
    // device holds no copy, printerUnreachable when the printer cannot be reached;
    // polling runs again afterwards.
    void printChduCopy() override;
    // The refund-request slip of the last QR payment, on request (the tray's item),
    // whatever the payment's status; nothing when the QR module gives no slip.
    // FmException -510 while a bill runs, -1007 without a printer.
    void printRefundSlip() override;
    // The journal text of the receipt with that number: the stored CHDU document
    // without its NUL padding, in CP1250; on the 7300 line the printer's answer to
    // ESC 'Q' ESC 'e' unchanged. Under a use of the printer (nested in a bill's).
    std::string receiptCopyText(const std::string& receiptNumber);
    // The CHDU identifier in groups of eight hexadecimal digits; "CHDU nie je
    // inicializované" without a printer.
    std::string getChduId() override;
    // A command text handed to the fiscal driver as a bill, under a use of the
    // printer; its answer. "Tlačiareň nezdetekovaná, nemožno načítať LOG." without one.
    std::string fiscalRequest(const std::string& command) override;

    // --- settings and main-window operations, CHDU import, device reports -------
    // Printer answers: 13 ready, 14 not connected (also a failed test), 15 secure
    // channel not open, 16 no printer attached or no settings given.
    // The driver's status; on a ready CHDU device the initialisation sequence is sent
    // (command BT) and a changed CHDU drops the CHDU caches. A printer failure: 14.
    int prepareChdu() override;
    // The settings' printer tried; the running printer's own settings answer
    // prepareChdu and no second printer is made.
    int testPrinterConnection(const PrinterConfig* settings) override;
    // After the settings window saved: waits for the running bill, re-applies the
    // settings, replaces channel (not started), e-mail sender and summary service and
    // the printer when its settings changed or it is not ready. Leaves the model not
    // ready. Failures go to the user interface; it never throws FmException. False
    // when config.ini was not written (the file refused, or the printer was busy and
    // nothing was applied).
    bool reloadConfiguration() override;
    std::array<std::string, 10> tenderNames() override;
    std::array<uint16_t, 7> getVatRates() override;
    std::array<uint16_t, 3> getNewVatRates() override;
    // Each rate limited to 80; nothing changes on the fiscal printer.
    void setNewVatRates(std::array<uint16_t, 3> rates) override;
    std::string printerInfoText() override;
    // The CHDU's authentication text (command UA), read on first use.
    std::string chduUaText();
    // The authentication data held in the CHDU; null without printer or data.
    std::unique_ptr<EKasa::Auth> loadAuthFromChdu() override;
    std::string certificateWarning(const Pkcs12Identity& certificate) override;
    // The configured user of that name when the password is right (both in the ANSI
    // page). An old plain digest is replaced by the salted form at this login (saved).
    // A built-in password (no "pass" in config.ini) opens no account with rights.
    std::optional<UserAccount> findUser(const std::string& name, const std::string& password);
    void testDrawer(int kind) override;
    void openDrawer() override;
    bool refreshTestMode() override;
    // The cash register's description for the device-management service.
    DeviceCustomer describeCashRegister(const EKasa::Auth& auth);
    // Checks the authentication data, writes identity, certificate, authentication
    // data and receipt header into the CHDU (-1119 another taxpayer's CHDU, -1123 a
    // declined retry), sets the EET password and the client's identity, and reports
    // the cash register to the device-management service. True when all four items
    // were written; false when the data did not load (the user was told, nothing
    // written); FmException -1007 without a printer (nothing changed).
    bool importChduData(const EKasa::Auth& auth) override;
    // The receipt path's hook: a device report when one is due (RDM enabled, an
    // address, two hours since the last one started), null otherwise. See
    // DeviceReport.h for what the caller must hold and call.
    std::unique_ptr<DeviceReport> startDeviceReport(const CHDU::Info& info);

    // A copy of the device information last read.
    be::FullInfo deviceInfo() const;
    // Set by the windows before the model is made ready.
    std::function<void(const EKasa::Location&)> locationCallback;
    void setLocationCallback(std::function<void(const EKasa::Location&)> callback) override {
        locationCallback = std::move(callback);
    }

    // --- answers to the POS: JSON documents and status files ---------------------
    // The bill result of the device information (with the configured VAT rates and,
    // while a bill is held, the last QR payment id).
    std::string billResultJson();
    // The same of a record taken once (the device information or a failed bill's);
    // the QR payment id only with `billHeld`.
    std::string billResultJson(be::FullInfo shown, bool billHeld);
    // The last bill's result as info.json holds it (ESC ! I): the document last
    // written there; before any in this run, the one a previous run left (read back
    // once), so a restart or a device read never changes what the POS is told.
    // billResultJson when there is neither. Its VAT rates are the rates in force (as
    // ESC ! d and ESC ! s tell them), not those of when it was written: a rate switch
    // or a settings change since then is what the next receipt is sold at.
    std::string lastBillResultJson();
    // The device status of the CHDU, its identity and certificate and the settings.
    // Without readDevice from what the model read last (the failure path's files).
    std::string deviceStatusJson(bool readDevice = true);
    // Fm_sts.bin: the answer of a status command, or 0x06 for an empty one.
    void writeFiscalStatus(const std::string& answer);
    // info.txt: the printer's answer to ESC i.
    void writeInfoText(const std::string& answer);
    // info.txt: "9999", CR LF and the number in answer bytes 2 and 3 (0 becomes 1;
    // 0 for an answer of fewer than five bytes).
    void writeNumberAnswer(const std::string& answer);
    // fmerr.bin for the bill held (time stamp, the error, the bill text); an input
    // file is finished and the model made not ready. Nothing without a bill.
    void writeErrorFile(const std::exception& error) override;

    // --- command bills: answers to the POS's queries and the status files ---------
    // The answer of a query code, starting from the answer built so far (returned
    // unchanged for a code that is no query).
    std::string specialCommand(const be::EscSequences& code, std::string answer);
    // The status exchange files for a command bill's code and its answer.
    void answerStatusRequest(const be::EscSequences& code, const std::string& answer);
    // The header line of the device log (ESC 'g').
    std::string logHeaderText();
    // The POS may clear the log (ESC 'L'): always; the answer is the value's byte.
    bool acceptsLogClear();
    // The printer's real-time status as JSON (ESC ! p, the main window's query); the
    // fiscal printer's own answer on the 7300 line.
    std::string getRealTimeStatus() override;
    // "dailyReport": the sales since the last daily close; empty without a CHDU.
    std::string summaryJson();
    // "billReport" of the receipt with that unique number (ByUniqueNumber) or
    // transaction id (ByTransactionId); NAK alone without a CHDU or such a receipt.
    std::string billReportJson(const std::string& id, SummaryKind kind);

    // --- command bills and reports (ModelCommands.cpp, ModelReports.cpp) ----------
    // The current command bill on the CHDU line: print, drawer, offline send, reports,
    // TEST mode, VAT rates, parameters of the queries; the codes that expect an answer
    // get it on the bill channel (framed for ESC !, U, Q, q). A bad range or receipt
    // number is FmException -520 (ESC ! r answers NAK first).
    void processCommand6300();
    // The current command bill handed to the fiscal printer; its answer to the POS
    // for the codes that expect one.
    void processCommand7300();
    // TEST mode: the fiscal printer's own, else PRINTER test (saved by the caller);
    // a change is logged with its old and new value. Without a printer the user is told.
    void setTestMode(bool on) override;
    // The stored receipt printed again (CHDU line), else ESC C number CR ESC e to the
    // printer; FmException -1007 without a printer.
    void printCopy(const std::string& receiptNumber) override;
    // Reports: on the fiscal printer a report bill into the bill entry; otherwise the
    // summary service's text of the sales database printed through the CHDU.
    void printDailyReport() override;
    void printIntermediateReport() override;
    void printMonthlyReport() override;
    void printReport(const Interval& range) override;
    // Takes the CHDU's serial number, answers the length of the text the summary
    // service then holds (0 or less: nothing to print). A failure is told as `what`
    // (UTF-8: the report that did not print).
    using ReportCallback = std::function<int32_t(const char* chduId)>;
    void runReport(const ReportCallback& report, const std::string& what);
    // Whether the printer's link is up (connected for the check when the socket is
    // opened per use); a report whose CHDU read gave nothing tells an unreachable
    // printer by it.
    bool printerReachable();
    // What is told for `what` (UTF-8, e.g. "Prehľad sa nevytlačil") when the printer
    // cannot be reached: -1265, not the device's refusal of it.
    static FmException printerUnreachable(const std::string& what);
    // Runs `use` under the printer's guard; a failure while the printer cannot be
    // reached is told by printerUnreachable(what).
    void usePrinterOrTellUnreachable(const std::string& what, const std::function<void()>& use);
    // The report text (CP1250, with "^" commands) printed by the CHDU between the
    // receipt header and the configured header and footer; -1007 without a printer.
    void printReportText(const std::string& text);
    // A slip stored in the CHDU as a print record (BN) after the printer's set-up.
    void storeChduRecord(std::string text);

    // --- window messages with client applications --------------------------------
    // One message of the exchange: the message's number, its two values and the
    // connection it came from (0 inside the program).
    struct WindowMessage {
        uint32_t message = 0;
        uint32_t wParam = 0;
        int32_t lParam = 0;
        dal::WindowHandle sender = 0;
    };
    // Binds the message socket named `name` (null: MESSAGES idMessage) in the data
    // folder and keeps `title` (null: MESSAGES idApp) as the application's title; the
    // message's number, 0 when the socket could not be bound (logged, -1004).
    uint32_t registerWindowMessage(const char* name, const char* title) override;
    uint32_t windowMessageId() const { return messageId_.load(); }
    std::string applicationTitle() const;
    // The exchange with client applications (main thread): registration, status query
    // and, in message mode (MESSAGES use with the input-file channel), commands 1 to 4.
    // Sets `handled` for the model's own message; -1004 when it cannot be registered.
    void onWindowMessage(WindowMessage& msg, bool& handled);
    // The status text for client applications, computed anew for each caller.
    std::string makeStatusFlags();
    // (3, state detail) to the target; nothing without a printer.
    void postPrinterState(dal::WindowHandle target, dal::WindowHandle requester);
    // Command 2: waits (pumping, at most announcedBillWait) while an announced bill has
    // not started, reads the device information with the files and answers (2, 1|0).
    void answerInfoRequest(dal::WindowHandle target, dal::WindowHandle requester);
    // One entry of debug_msg.txt (GENERAL debug); a failure to write is logged.
    void logWindowMessage(int32_t value, int32_t detail) noexcept;
    // An end-of-bill answer to the reply window while MESSAGES use is on, optionally
    // logged (the pre-check's (1, 3) is not).
    void answerReplyWindow(uint32_t wParam, int32_t lParam, bool log);
    // The message channel (null when not bound).
    dal::IMessageChannel* messageChannel() { return messages_.get(); }
    // The main window's commands (0xFF01 to 0xFF07), served before the model's own
    // exchange; true when the command was taken. A program without windows serves the
    // printer connection here. Set it once, before the model is made ready.
    using WindowCommands = std::function<bool(const WindowMessage&)>;
    void setWindowCommands(WindowCommands commands);
    // The same with the command code alone (the windows' form).
    void setWindowCommandHandler(std::function<bool(uint32_t command)> handler) override;
    // The longest wait of command 2 for an announced bill to start.
    std::chrono::milliseconds announcedBillWait{std::chrono::seconds(30)};

    // --- location ------------------------------------------------------------------
    // The location as a location bill into the bill entry; true when the bill was
    // taken (false while another bill runs or the model is not ready), so the window
    // can tell the operator.
    bool registerLocation(const EKasa::Location* location) override;
    // The eKasa steps of a location bill (checks; registration and CHDU storage).
    LocationRegistrationSteps locationSteps;

    // --- receipts on the CHDU line --------------------------------------------------
    // The current bill's receipt: a ChduReceipt run through runChduReceiptSteps (on
    // the bill worker, under the bill's printer guard).
    void processReceiptChdu();
    // Given the receipt before it runs, gives steps that stand in for it (forwarding
    // to it but for the steps a test replaces: the service's clock check on a
    // simulator that stands in another year); none runs the receipt itself. Set
    // before the model is made ready.
    std::function<std::unique_ptr<ChduReceiptSteps>(ChduReceiptSteps& receipt)> wrapReceiptSteps;

    // For the program and tests: the channel (null when none) and the printer.
    dal::IBillListener* billListener() { return listener.get(); }
    dal::IPrinter* currentPrinter() override { return printer.get(); }
    // The bill worker (its race windows are opened by tests there).
    BillWorker& billWorker() { return worker_; }

private:
    friend class ChduReceipt;  // one receipt's steps, the model's operations in its body

    // One bill (or job) on the bill worker, from its start to its end's report;
    // `refuse`: it came while not ready, to be refused with its result written.
    BillWorker::BillEnd runBill(std::unique_ptr<IBillLoader> next, bool refuse);
    // A refused bill: logged, its result written and its input file finished, with no
    // device used. `devicesHeld`: the devices' use is held (nothing replaces them),
    // so the bill takes the held bill's place as any bill does.
    BillWorker::BillEnd refuseBill(std::unique_ptr<IBillLoader> next, bool devicesHeld);
    // A bill that came on the channel while the program stops (the channel's
    // onStopRefusal, on its thread): its refusal written once the bill that runs has
    // ended, so neither POS takes the other's result; one refusal at a time.
    void refuseBillAtStop() noexcept;
    std::mutex stopRefusalMutex_;
    std::atomic<bool> lastFailureWritten_{true};  // set by saveErrorInfo
    // What a bill does between the user interface's start and end. Processing by
    // bill kind is built on top of this entry.
    void dispatchBill();
    // Loads the current bill from the loader and checks it; false when there is
    // nothing to process.
    bool preCheckBill();
    // On its configured day the VAT rates take the new ones, once (saved).
    void switchVatRates();
    // The receipt path: waiting exchanges stored, the text edits, the receipt on the
    // CHDU line or the fiscal printer, then the printer copy and the journal copy.
    void processReceiptBill();
    // The 7300 line's receipt: the QR failure slip when due, the bill to the printer,
    // then (only with an information callback) the device information and its files.
    void processReceipt7300();
    // GENERAL billCopy: the copy text of the last receipt appended to the journal.
    void appendReceiptJournal();
    // The command path: processCommand6300 on the CHDU line, else processCommand7300.
    void processOtherBill();
    // ESC + (TEST mode, VAT rates) of the current bill: ACK or NAK.
    std::string runSettingsCommand();
    // The location bill: checked, registered at the service and stored in the CHDU
    // (-507 for a bill without a valid location); on the fiscal printer handed to it.
    void processLocationBill();
    // A receipt (or location) bill begins, or a bill failed: the last receipt's
    // "printed" and "chduStored" flags no longer describe what info.json tells.
    void forgetLastReceiptFlags();
    // The repair of the error receipt the CHDU holds (ModelCorrection.cpp): its
    // stored request registered again, then its exchange written for it; -1124 when
    // the service does not register it.
    void correctErrorReceipt(const std::string& receiptId);
    // The QR request of the bill (QrProcessing); false when the bill goes on as a
    // receipt, with json telling whether it is a JSON receipt.
    bool processQrBill(bool& json);
    // Before a receipt: the refund-request slip when the last QR payment failed
    // unconfirmed.
    void printQrRefundSlip();
    // The refund-request slip of the last QR payment printed, when the QR module gives one.
    void printRefundSlipText();
    // The record of one bill appended to debug.txt.
    void writeDebugRecord(int printerState);
    // Sets readiness now and starts or stops the channel.
    // `busy`: a bill begins (its channel waits for its end, nothing is refused).
    void applyReady(bool ready, bool busy = false);
    void startListener();
    void onPrinterRequest(dal::PrinterRequest request);
    std::shared_ptr<const AppConfig> settings() const;
    // Window messages: MESSAGES use with the input-file channel; a bill announced by
    // command 1 goes straight to the worker's slot (false when one is already waiting).
    bool messageMode() const;
    bool takeAnnouncedBill(std::unique_ptr<IBillLoader> next);
    void takeBillForClient(dal::WindowHandle target, dal::WindowHandle requester);
    bool postToClient(dal::WindowHandle target, dal::WindowHandle requester, uint32_t wParam, int32_t lParam);
    void answerCompletedBill();
    void answerFailedBill();
    Clock& clock() const;
    MainThread* mainThread() const;

    ModelServices services_;

    // Guards info, lastChduInfo_, lastOutboxCounts_, lastReceiptId and settledReceipt_:
    // written by the worker and the device reads, read by windows and clients.
    mutable std::mutex infoMutex_;
    // The unique number of the online receipt a settle last found in the CHDU and the
    // time its record is named by (recordedReceiptTime).
    std::optional<std::pair<std::string, std::tm>> settledReceipt_;
    be::FullInfo info;
    CHDU::Info lastChduInfo_;  // the CHDU record last read, for the files of a failed bill
    // The outbox entries waiting and set aside as the device status last counted them,
    // shown again while the folder cannot be listed.
    std::pair<std::size_t, std::size_t> lastOutboxCounts_{0, 0};
    // The document last written to info.json (or read back from it): what ESC ! I
    // answers. Guarded by lastResultMutex_, which also makes the look at info.txt and
    // info.json and their writing one step.
    std::mutex lastResultMutex_;
    std::string lastBillResult_;
    // The last CHDU receipt was registered and stored but neither printed nor mailed:
    // the bill result says "printed":false until the next receipt or failed bill (a
    // query or command bill keeps it, so ESC ! I tells it). Written on the bill worker
    // (ChduReceipt, forgetLastReceiptFlags) and by the settle of an outbox entry whose
    // receipt it records or tells as unprinted (recordRecoveredSale: at the start before
    // the device read writes its result, or before a receipt, which starts anew); read
    // wherever the bill result is written.
    std::atomic<bool> receiptUnprinted_{false};
    // The last receipt's exchange waits in the outbox (the bill result says so).
    // Written on the bill worker alone (ChduReceipt's entry state and
    // forgetLastReceiptFlags); read wherever the bill result is written.
    std::atomic<bool> exchangeKept_{false};
    // The running receipt's own write-ahead entry is in the outbox and not waiting (its
    // exchange is on its way, or stored and the entry goes once the receipt is done):
    // not counted as waiting in the device status. Written on the bill worker alone,
    // by ChduReceipt's entry state; read by any thread that writes the device status.
    std::atomic<bool> receiptEntryInFlight_{false};
    // The outbox entries that hold receipt numbers, as the last settle counted them;
    // the outbox as that settle listed it (none: not listed, or it could not be) and
    // why it could not be listed. Written and read under the printer's use lock (the
    // bill worker holds it for the whole bill; the retry command takes it).
    std::size_t exchangesWaiting_ = 0;
    std::optional<ExchangeOutbox::Listing> outboxListing_;
    // The months ("YYMM") whose note of the numbers given failed a write in this run
    // (bill worker).
    std::set<std::string> notesFailed_;
    std::string outboxUnlisted_;
    dal::Streams streams;
    EKasa::Client ekasaClient;
    std::unique_ptr<dal::IBillListener> listener;
    std::unique_ptr<dal::IPrinter> printer;
    std::unique_ptr<dal::IEmail> email;
    std::unique_ptr<IBillLoader> loader;
    std::shared_ptr<const Pkcs12Identity> certificate;  // guarded by cacheMutex_
    // The bill worker's own, set as each bill begins.
    FileBillLoader* fileLoader = nullptr;
    std::unique_ptr<be::Bill> bill;
    // The running bill's input file and whether a bill is held, on the bill worker;
    // elsewhere none: a device read beside a bill (the tray's retry) tells no bill's
    // result and marks no bill's file.
    FileBillLoader* billFileHere() const;
    bool billHeldHere() const;
    // Set by whoever reads or replaces the printer; read by applyReady.
    std::atomic<bool> printerConnected_{false};
    // Set once by the start-up read (loader thread); read by the main thread.
    std::atomic<bool> startUpReadDone_{false};
    // The last bill failed with a device error or a printer that was not ready; cleared
    // by a completed bill and by a printer found ready (start-up, connectPrinter).
    // Written by the worker and those reads; read by applyReady.
    std::atomic<bool> deviceFailed_{false};
    // The printer stopped answering (its link, its session, or a bill refused for a
    // printer that did not answer); cleared by a connection or a use of the printer
    // that worked. Read by printerWanted.
    std::atomic<bool> printerDown_{false};
    void notePrinterFailure(int16_t code);
    // Not ready for want of a working printer: the channel hands a waiting bill over
    // after kNotReadyBillWait and the model refuses it with its result written.
    // Written by applyReady; read by onBill (main thread).
    std::atomic<bool> refusesBills_{false};
    // Told when a bill begins to wait while refusesBills_; guarded by billWaitingMutex_.
    std::mutex billWaitingMutex_;
    std::function<void()> billWaitingHandler_;
    void onBillWaiting();
    EKasa::BillFilter offlineFilter;
    std::string receiptPrintText;
    std::mutex cacheMutex_;  // guards the three CHDU texts and certificate
    // The offline records whose last sending the service did not answer, with that
    // sending's count (see OfflineSteps::unansweredSending): kept in the data folder
    // (unansweredSendings()), and here for this run when the file cannot take one.
    UnansweredSendings unansweredSendings() const;
    std::map<std::string, int32_t> unansweredSendings_;  // guarded by unansweredMutex_
    std::mutex unansweredMutex_;
    std::string chduIdentityCache;
    std::string chduUaCache;
    std::string chduAuthCache;
    Zt6300ReceiptParser parser;
    bool hasIcDph = false;
    std::mutex summaryMutex_;  // guards salesSummaryService (swapped, handed out shared)
    std::shared_ptr<ISummaryService> salesSummaryService;  // guarded by summaryMutex_
    std::unique_ptr<SalesRecorder> salesRecorder_;  // worker and start-up only
    std::string lastReceiptId;  // guarded by infoMutex_
    // The outbox entry of the resend being stored; only the offline sending's thread
    // (the bill worker) uses it.
    std::filesystem::path resentEntry_;
    InfoCallback infoCallback;

    // The bill worker: its thread, its slot, the ready flag and the readiness kept for
    // a bill's end (locks and atomics of its own, see BillWorker.h).
    BillWorker worker_;
    bool billAccepted_ = false;  // the pre-check's answer for the current bill (worker only)
    // Set once by the destructor; read by the bill entries and applyReady.
    std::atomic<bool> closing_{false};
    // Guards `listener` (swapped by a reload and the destructor) and its start, stop,
    // close and loader; held while the channel stops, which may wait for the main thread.
    std::mutex listenerMutex_;
    // Guards channelLook_: the channel `listener` holds, for asking whether a bill
    // waits there. Cleared before the channel is replaced or destroyed (which may wait
    // for the main thread) and set once the new one is in place, so the look never
    // waits for such a stop; held only while the channel answers.
    std::mutex channelLookMutex_;
    dal::IBillListener* channelLook_ = nullptr;
    // Points channelLook_ at `listener` (null: at none); the caller holds listenerMutex_.
    void showChannel(bool shown);
    std::mutex vatSwitchMutex_;  // guards vatSwitchCallback_
    std::function<void()> vatSwitchCallback_;

    // Window messages: the channel (replaced by registerWindowMessage) and the windows.
    mutable std::mutex messageMutex_;  // guards messages_, appTitle_ and the members marked so
    std::unique_ptr<dal::IMessageChannel> messages_;
    std::atomic<uint32_t> messageId_{0};  // written under messageMutex_, read anywhere
    std::string appTitle_;
    ClientWindows clients_;  // atomics: set by the main thread's exchange, read by the worker's answers
    WindowCommands windowCommands_;  // guarded by messageMutex_
    std::string channelFailure_;     // guarded by messageMutex_
    std::string messageFailure_;     // guarded by messageMutex_
    void serveChannelMessage(const dal::ClientMessage& m);
    // The printer, the channel and the summary service are replaced by one operation
    // at a time (a replacement waiting for a bill's end pumps the main thread, which
    // must not start a second one), and only while nobody uses the printer.
    std::atomic<bool> replacing_{false};  // taken by one DeviceReplacement with one exchange
    class DeviceReplacement {
    public:
        explicit DeviceReplacement(OrvikModel& model) : model_(model), owner_(!model.replacing_.exchange(true)) {}
        DeviceReplacement(const DeviceReplacement&) = delete;
        DeviceReplacement& operator=(const DeviceReplacement&) = delete;
        ~DeviceReplacement() {
            if (locked_) {
                model_.replacer_ = std::thread::id();
                model_.devicesInUse_.unlock();
            }
            if (owner_) model_.replacing_ = false;
        }
        bool owner() const { return owner_; }
        // Takes the devices alone when no other thread uses them (a few short tries:
        // a status query holds them only for a moment); false while one does.
        bool lockDevices();

    private:
        OrvikModel& model_;
        const bool owner_;
        bool locked_ = false;
    };
    // Held shared by every thread while it uses the printer, the bill channel or the
    // summary service (the bill worker for a whole bill or job), alone by a
    // replacement: what a thread uses is never freed under it. The main thread never
    // waits for it (it answers from what it last read instead); the replacing thread
    // itself passes. Taken before the printer guard, never inside it.
    std::shared_mutex devicesInUse_;
    std::atomic<std::thread::id> replacer_{};  // the thread holding devicesInUse_ alone, if any
    class DeviceUse {
    public:
        DeviceUse(OrvikModel& model, bool wait);
        ~DeviceUse();
        DeviceUse(const DeviceUse&) = delete;
        DeviceUse& operator=(const DeviceUse&) = delete;
        // The devices may be used (false only for a caller that does not wait).
        bool held() const { return held_; }

    private:
        OrvikModel& model_;
        bool held_ = false;
        bool locked_ = false;
    };
    // A window's or the tray's own operation on the devices (prepareChdu, a test,
    // a report, the VAT table, a drawer): taken beside bills, never beside a
    // replacement. The main thread does not wait for one (the operation is refused as
    // busy); another thread waits until the replacement is done.
    bool waitsForDevices() const;
    // FmException -510 "Printer is busy" when the use is not held.
    static void requireDevices(const DeviceUse& use);
    bool printerInUse();
    int replacePrinter();
    // On the main thread: the printer's use lock when nobody holds it, nullopt while a
    // bill or job does (an empty lock elsewhere: other threads wait in the guard).
    std::optional<std::unique_lock<std::recursive_mutex>> printerIfFree();
    std::mutex statusMutex_;
    std::string lastStatusText_;  // guarded by statusMutex_: the device's status text last read
    // The printer state last read for a client; written and read by postPrinterState
    // (main thread, and the worker's failure answer).
    std::atomic<short> lastPrinterState_{0};

    // Settings operations, CHDU import and device reports (ModelSettingsOperations.cpp).
    void writeImportItem(const std::function<CHDU::Response(CHDU::IHandler&, const std::string&)>& write,
                         CHDU::IHandler& handler, const std::function<std::string(const EKasa::Auth&)>& maker,
                         const EKasa::Auth& auth, const std::string& name);
    // The CHDU reads of a report, made while the receipt holds the printer.
    std::shared_ptr<const Pkcs12Identity> signingIdentityHeld();
    // The identity of the CHDU's authentication data, kept as the cached certificate;
    // null for no data.
    std::shared_ptr<const Pkcs12Identity> cacheSigningIdentity(const std::string& data);
    std::unique_ptr<EKasa::Auth> loadAuthHeld();
    void waitForBillEnd();
    static std::string certificateEndText(const Pkcs12Identity& identity);
    std::mutex reportMutex_;  // guards lastDeviceReport
    std::chrono::system_clock::time_point lastDeviceReport{};  // start of the last report task

    // Offline receipts (ModelOffline.cpp): jobs of the model's own on the bill worker
    // (the printer's request). Like a bill: taken only while ready (in message mode:
    // while the worker is idle); false otherwise.
    bool queueWorkerJob(std::function<void()> job);
    // The current loader is a job: it is run (it handles its own failures); true then.
    bool runWorkerJob();
    // After a bill: the waiting offline records (at most 10) once the service answers;
    // a failure is logged and reported, never the bill's.
    void resendAfterBill();
    OfflineSteps offlineSteps();
    std::function<void(EKasa::Envelope&)> offlineRestamp();
};

}  // namespace orvik::zk7300::bll
