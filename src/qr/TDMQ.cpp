/*
 * Ties the QR payment together: it reads the POS request, talks to the payment service, waits for
 * the bank's MQTT notification and feeds the customer displays. The request is kept in members,
 * and its outcome in statusCode and errorText, which checkQrRequest sets back to pending.
 * subscribeAndWait needs a usable transactionId beforehand; it subscribes, waits and disconnects,
 * and verifyNotification can then judge the text it returns. The client certificate has to be
 * loaded before a connection is made, because loading it writes the PEM files that endpoint()
 * names. Settings are read as snapshots, so a change takes effect at the next call.
 */
#include "qr/TDMQ.h"

#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "qr/PaymeLink.h"
#include "qr/QrConstants.h"
#include "qr/QrDisplay.h"
#include "qr/QrHelpers.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace qr {
namespace fs = std::filesystem;

namespace {
constexpr const char* kMqttFolder = "mqtt";
constexpr const char* kMqttCert = "client-cert.pem";
constexpr const char* kMqttKey = "client-key.pem";
const std::string kJsonErrorCaption = "Chyba pri spracovani JSON dotazu";
const std::string kBankErrorText = "Chyba pri generovani odpovede z banky\r\n";
}  // namespace

TDMQ::TDMQ(std::string programFolder, Clock& clock, RandomSource& random)
    : clock_(clock),
      random_(random),
      programFolder_(std::move(programFolder)),
      iniPath_((fs::path(programFolder_) / "pavrix.ini").string()),
      certFolder_((fs::path(programFolder_) / "CERT").string()),
      certificate_(certFolder_),
      mqtt_(clock),
      serialDisplay_(clock, stopDisplay) {
    // The error code overload keeps a folder that cannot be created from throwing out of the
    // constructor; ec is not looked at.
    std::error_code ec;
    fs::create_directories(certFolder_, ec);
    removeMqttFiles();  // leftovers of a run that did not end cleanly
    loadConfig();
    const auto settings = QrSettingsLocator::get();
    // With QR payments off the certificate is left unopened, so a wrong password raises no message
    // at start. mqttTopic() loads it later if a payment needs it.
    if (!settings->qrEnable) return;
    loadCertificateWithStoredPassword();
}

TDMQ::~TDMQ() {
    // The display job goes first because its thread reads the stopDisplay flag of this object. The
    // connection is closed before the certificate and key files it was given are deleted.
    serialDisplay_.stopJob();
    mqtt_.disconnect();
    removeMqttFiles();
}

bool TDMQ::loadConfig() {
    const bool loaded = QrSettingsLocator::load(iniPath_);
    const auto settings = QrSettingsLocator::get();
    // Copied even when loading failed: the snapshot then still holds the earlier or built-in
    // values, so the two members match the current settings either way.
    pd500.port = settings->pd500.port;
    pd500.baud = settings->pd500.baud;
    return loaded;
}

bool TDMQ::saveConfig() { return QrSettingsLocator::save(iniPath_); }

std::string TDMQ::mqttCertFile() const { return (fs::path(certFolder_) / kMqttFolder / kMqttCert).string(); }
std::string TDMQ::mqttKeyFile() const { return (fs::path(certFolder_) / kMqttFolder / kMqttKey).string(); }

void TDMQ::removeMqttFiles() {
    std::error_code ec;
    // A missing folder is no error for remove_all, so this may be called at any time, before the
    // first certificate load as well.
    fs::remove_all(fs::path(certFolder_) / kMqttFolder, ec);
}

void TDMQ::writeMqttFiles() {
    const ClientCertificateData data = certificate_.current();
    const fs::path folder = fs::path(certFolder_) / kMqttFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The folder is closed to other users before the private key goes into it. This call
    // overwrites ec, but it fails as well when the folder could not be created, so the check below
    // covers both steps and no key is written after a failure.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return;
    writeFileAtomic(mqttCertFile(), data.certPem, 0600);
    writeFileAtomic(mqttKeyFile(), data.keyPem, 0600);
}

bool TDMQ::loadCertificate(const std::string& password, bool writeFiles) {
    // A failed load returns before the MQTT files are touched, so those of an earlier certificate
    // stay in place.
    if (!certificate_.load(password, writeFiles)) return false;
    if (writeFiles) writeMqttFiles();
    return true;
}

bool TDMQ::loadCertificateWithStoredPassword() {
    // A copy, not a reference: the snapshot returned by get() may be released at the end of this
    // statement.
    const AuthServerSettings auth = QrSettingsLocator::get()->authServer;
    struct Candidate {
        std::string password;
        const char* what;
    };
    std::vector<Candidate> candidates;
    // A password carrying the program's mark is the sole candidate, and the built-in one is not
    // tried after it. An unmarked PSW gives up to three, in the order scrambled, plain, built-in;
    // the first is left out when the text cannot be unscrambled.
    if (!auth.unmarkedPassword) {
        candidates.push_back({auth.password, "the stored password"});
    } else {
        const std::string& stored = *auth.unmarkedPassword;
        if (auto scrambled = unscramblePassword(stored)) candidates.push_back({*scrambled, "the scrambled form of PSW"});
        candidates.push_back({stored, "PSW as plain text"});
        candidates.push_back({kBuiltInCertificatePassword, "the built-in password"});
    }
    for (const Candidate& c : candidates) {
        if (!loadCertificate(c.password, true)) continue;
        if (auth.unmarkedPassword) {
            // The log names the kind of password that worked, not the password itself.
            LogLocator::get()->log(0, std::string("Client certificate opened with ") + c.what +
                                          " (PSW was not written by this program)");
            // The password that works is the one a later save writes, marked.
            QrSettingsLocator::update([&](QrSettings& s) {
                // Both fields change in one update, so no reader sees the new password beside the
                // old unmarked text. Clearing the latter makes the next call try this password
                // alone.
                s.authServer.password = c.password;
                s.authServer.unmarkedPassword.reset();
            });
        }
        return true;
    }
    // Without the certificate's file there is no password to blame.
    std::error_code ec;
    // mqttTopic() comes back here for each payment while no certificate is loaded; the flag keeps
    // the message box from appearing every time.
    if (!passwordFailureTold_ && fs::exists(certificate_.clientAuthDataPath(), ec)) {
        passwordFailureTold_ = true;
        LogLocator::get()->log(kCertificateNotLoaded,
                               "Client certificate not opened with the password of AUTHSRV PSW: QR payments are off");
        messageBox(utf8ToCp1250("QR platby"),
                   utf8ToCp1250("Klientský certifikát sa nepodarilo otvoriť heslom z pavrix.ini (AUTHSRV PSW). "
                                "QR platby nie sú dostupné, kým sa certifikát nenačíta v nastaveniach."),
                   MB_OK | MB_ICONWARNING | MB_TOPMOST);
    }
    return false;
}

std::string TDMQ::caBundleFile() const { return certificate_.caBundlePath(QrSettingsLocator::get()->isProduct); }

ServiceTls TDMQ::serviceTls() const {
    const ClientCertificateData data = certificate_.current();
    ServiceTls tls;
    tls.certPem = data.certPem;
    tls.keyPem = data.keyPem;
    std::error_code ec;
    const std::string bundle = caBundleFile();
    // The bundle is named when its file is there; otherwise the field keeps its default, as caFile
    // does in endpoint().
    if (fs::exists(bundle, ec)) tls.caBundle = bundle;
    return tls;
}

MqttEndpoint TDMQ::endpoint() {
    const auto settings = QrSettingsLocator::get();
    MqttEndpoint e;
    e.host = settings->nopServer.host;
    e.port = settings->nopServer.port;
    // Unique per cash register and per connection, so two registers (or a stale
    // session of this one) never take each other's place on the broker.
    char suffix[16];
    // Two 16-bit numbers as eight hex digits, which with the final zero fit the 16 bytes: 0xA3 and
    // 0x1F20 give "00a31f20". The identifier then reads clientId-code-00a31f20, or
    // clientId-00a31f20 when the register code is empty. Each call draws a new suffix, so two
    // endpoints are not interchangeable.
    std::snprintf(suffix, sizeof suffix, "%04x%04x", static_cast<unsigned>(random_.uniformInt(0, 0xFFFF)),
                  static_cast<unsigned>(random_.uniformInt(0, 0xFFFF)));
    e.clientId = settings->nopServer.clientId;
    const std::string code = cp1250ToUtf8(cashRegisterCode());
    if (!code.empty()) e.clientId += "-" + code;
    e.clientId += "-" + std::string(suffix);
    e.connectTimeoutMs = settings->nopServer.connectTimeout;
    e.logLevel = settings->nopServer.logLevel;
    std::error_code ec;
    const std::string bundle = caBundleFile();
    if (fs::exists(bundle, ec)) e.caFile = bundle;
    e.certFile = mqttCertFile();
    e.keyFile = mqttKeyFile();
    return e;
}

void TDMQ::fail(int32_t code, const std::string& text) {
    // Overwrites whatever outcome was there; a caller that must keep an earlier failure has to
    // check statusCode first, as verifyNotification does.
    statusCode = code;
    errorText = text;
}

// ---- the POS request ----

bool TDMQ::readQrRequest(const std::string& bill, bool& isJsonReceipt) {
    isJsonReceipt = false;
    QrRequestReading r;
    try {
        // An exception from the reader is shown to the user and treated as no request; request and
        // requestId then keep their previous values.
        r = readQrRequestText(bill, *QrSettingsLocator::get());
    } catch (const std::exception& e) {
        messageBox(kJsonErrorCaption, e.what(), MB_OK | MB_ICONWARNING | MB_TOPMOST);
        return false;
    }
    if (!r.hasRequestText) return false;
    // A request without an identifier leaves the previous requestId standing.
    if (!r.requestId.empty()) requestId = r.requestId;
    isJsonReceipt = r.isJsonReceipt;
    // Stored even when the reading was not accepted, so a false result does not mean that request
    // is unchanged.
    request = std::move(r.request);
    return r.accepted;
}

bool TDMQ::checkQrRequest(const std::string& bill, bool& isJsonReceipt) {
    statusCode = kStatusPending;
    errorText.clear();
    printQrSlip = false;
    isJsonReceipt = false;
    if (readQrRequest(bill, isJsonReceipt)) {
        if (request.mode >= QrModePavrix && request.mode <= QrModeDisplay) return true;
        if (request.mode == QrModeOrvikJs) {
            std::string invoice, rid;
            // Called for its side effect: it may replace request.bank.msg with the receipt's
            // message. The amount and both identifiers are dropped.
            readJsonReceiptAmount(bill, invoice, rid);
            return true;
        }
        // An accepted request with another mode is refused here, without trying the bill as print
        // data.
        return false;
    }
    std::string invoice, vs;
    // Without an accepted request the bill may still be print data with an amount. The tolerance
    // absorbs floating-point residue: 0.00 is refused and 0.01 passes. Because of fabs a negative
    // amount such as -5.00 passes too.
    return std::fabs(readPrintDataAmount(bill, invoice, vs)) > 0.001;
}

double TDMQ::readJsonReceiptAmount(const std::string& bill, std::string& invoiceNumber, std::string& receiptId) {
    const JsonReceiptAmount r = qr::readJsonReceiptAmount(bill, *QrSettingsLocator::get());
    if (r.msgSet) request.bank.msg = r.msg;
    invoiceNumber = r.invoiceNumber;
    receiptId = r.receiptId;
    return r.amount;
}

double TDMQ::readPrintDataAmount(const std::string& bill, std::string& invoiceNumber, std::string& variableSymbol) {
    const PrintDataAmount r = qr::readPrintDataAmount(bill, *QrSettingsLocator::get());
    invoiceNumber = r.invoiceNumber;
    variableSymbol = r.variableSymbol;
    return r.amount;
}

// ---- the payment service ----

std::string TDMQ::generateNewTransactionId() {
    const TransactionIdAnswer a =
        qr::generateNewTransactionId(QrSettingsLocator::get()->authServer, serviceTls(), clock_);
    // An answer without a date leaves the date and time of an earlier transaction in the members.
    if (a.dated) {
        transactionDate = a.date;
        transactionTime = a.time;
    }
    return a.transactionId;
}

std::string TDMQ::newRequestId() { return qr::newRequestId(random_); }

std::string TDMQ::computeIntegrityHash(const std::string& iban, double value, const std::string& endToEndId) const {
    return qr::computeIntegrityHash(iban, value, endToEndId);
}

std::string TDMQ::buildNotification(double value, const std::string& endToEndId) {
    // One snapshot supplies both creditor fields, so account and name belong together even if the
    // settings are saved meanwhile. The payer's account comes from the member paymentIban.
    const auto settings = QrSettingsLocator::get();
    NotificationDocumentFields f;
    f.amount = value;
    f.endToEndId = endToEndId;
    f.paymentIban = paymentIban;
    f.creditorIban = settings->payment.iban;
    f.creditorName = settings->payment.company;
    return qr::buildNotification(f, clock_.now());
}

bool TDMQ::sendBankPayment(double value, const std::string& endToEndId) {
    // This identifier belongs to the one call to the bank; the member requestId is not changed.
    const std::string id = newRequestId();
    const std::string document = buildNotification(value, endToEndId);
    const auto failure =
        postBankPayment(QrSettingsLocator::get()->authServer, serviceTls(), document, id, clock_.now());
    if (!failure) return true;
    messageBox("", kBankErrorText + *failure, MB_OK);
    return false;
}

PaymentNotification TDMQ::verifyNotification(const std::string& payloadUtf8, const std::string& endToEndId,
                                             double expectedAmount) {
    return verifyNotification(payloadUtf8, endToEndId, expectedAmount, paymentIban);
}

PaymentNotification TDMQ::verifyNotification(const std::string& payloadUtf8, const std::string& endToEndId,
                                             double expectedAmount, const std::string& iban) {
    PaymentNotification n = readNotification(payloadUtf8, request.qrId, clock_.now());
    // The text is parsed in any case, but judged just while the status is pending, so a failure
    // recorded earlier is not replaced by a later one. When the check finds nothing wrong the
    // status stays pending: success is not recorded here.
    if (statusCode.load() != kStatusPending) return n;
    const int32_t code = checkNotification(n, iban, expectedAmount, endToEndId);
    if (code == kIntegrityHashMismatch) fail(code, kIntegrityHashMismatchText);
    else if (code == kWrongNotificationData) fail(code, kWrongNotificationDataText);
    return n;
}

bool TDMQ::apiServerStatus(std::string& text, bool bank) {
    const ServiceStatus s = qr::apiServerStatus(QrSettingsLocator::get()->authServer, serviceTls(), bank);
    text = s.text;
    return s.answered;
}

bool TDMQ::nopServerStatus(std::string& text) {
    // Not the payment's connection: a check while a payment waits must not close it.
    // A failed attempt's client would keep reconnecting until the program ends, so the
    // check's own one goes whatever came of it.
    NotificationConnection probe(clock_);
    // endpoint() draws a fresh client identifier, so the broker does not take the probe for the
    // payment's session and drop that one.
    const bool available = probe.connect(endpoint(), true);
    probe.disconnect();
    text = nopServerStatusText(QrSettingsLocator::get()->nopServer.host, available);
    return available;
}

// ---- the notification server ----

bool TDMQ::connectMqtt(bool wait) { return mqtt_.connect(endpoint(), wait); }

int32_t TDMQ::subscribeTopic(const std::string& topic) {
    // On a live connection a blank endpoint is passed, which spares drawing an identifier and
    // checking files. Otherwise the full endpoint goes along with the topic.
    if (mqtt_.isConnected()) return mqtt_.subscribeTopic(topic, MqttEndpoint{});
    return mqtt_.subscribeTopic(topic, endpoint());
}

bool TDMQ::unsubscribeTopic() { return mqtt_.unsubscribeTopic(); }

void TDMQ::disconnectMqtt() { mqtt_.disconnect(); }

std::string TDMQ::takePayload() { return mqtt_.takePayload(); }

std::string TDMQ::mqttTopic() {
    // Retries the load on demand, for a certificate that was skipped or not opened at start. If it
    // is still missing the method throws, so callers need to expect an FmException.
    if (!certificate_.loaded()) loadCertificateWithStoredPassword();
    const ClientCertificateData data = certificate_.current();
    if (!data.loaded) throw FmException(kCertificateNotLoaded, utf8ToCp1250("Certifikát nenačítaný."));
    // Ends in a slash, ready for the transaction identifier: VAT identifier SK1, register 888 and
    // transaction T5 lead to the topic SK1/888/T5.
    return data.ids.vatId + "/" + data.ids.cashRegisterCode + "/";
}

std::string TDMQ::waitMqttAnswer(int32_t timeoutMs) {
    // Both deadlines count from the same start, so time spent connecting is taken from the
    // answer's time. With 60000 ms for the answer and 5000 ms for the connection, a link that is
    // up after 3 s leaves 57 s. Negative values count as zero.
    const Clock::SteadyTime start = clock_.steadyNow();
    const Clock::SteadyTime answerDeadline = start + std::chrono::milliseconds(std::max(0, timeoutMs));
    const Clock::SteadyTime connectDeadline =
        start + std::chrono::milliseconds(std::max(0, QrSettingsLocator::get()->nopServer.connectTimeout));

    // An event may be something other than the connection, so the state is tested again after each
    // wake-up. The exists() test ends the loop when the client has been taken down meanwhile.
    while (mqtt_.exists() && !mqtt_.isConnected() && clock_.steadyNow() < connectDeadline)
        mqtt_.waitForEvent(connectDeadline);

    // Once connected, a lost connection is waited out: the client reconnects and
    // subscribes again, and the notification may still come before the deadline.
    bool arrived = false;
    if (mqtt_.exists() && mqtt_.isConnected()) {
        while (mqtt_.exists() && clock_.steadyNow() < answerDeadline) {
            if (mqtt_.hasPayload()) {
                arrived = true;
                break;
            }
            mqtt_.waitForEvent(answerDeadline);
        }
    }
    if (arrived) {
        // Clears a failure recorded during the wait; verifyNotification would otherwise skip its
        // checks, as it judges a pending status only.
        statusCode = kStatusPending;
        errorText.clear();
        mqtt_.unsubscribeTopic();
    }
    // Taken whether or not the loop saw it, so a payload that came in after the last test still
    // counts.
    std::string result = mqtt_.takePayload();
    if (mqtt_.exists() && !mqtt_.isConnected()) fail(kNoNotificationServer, kNoNotificationServerText);
    else if (result.empty()) fail(kNoNotification, kNoNotificationText);
    // Closes the display window after success and failure alike. A serial display job is not
    // stopped here and runs on until its own end.
    customerDisplay->close();
    return result;
}

std::string TDMQ::subscribeAndWait(int32_t timeoutMs) {
    // The identifier comes from the payment service: only a plain one may extend the
    // topic (a '+', '#' or '/' would subscribe to other payments' notifications).
    if (!isUsableTransactionId(transactionId)) {
        fail(kNoTransactionId, kNoTransactionIdText);
        return {};
    }
    // mqttTopic() can throw; at this point nothing has been subscribed yet, so there is no
    // connection of this call to undo.
    const std::string topic = mqttTopic() + transactionId;
    subscribeTopic(topic);
    std::string text = waitMqttAnswer(timeoutMs);
    disconnectMqtt();
    return text;
}

}  // namespace qr

namespace qr {

// ---- the customer displays ----

namespace {
constexpr uint32_t kPortWarningFlags = MB_OK | MB_ICONWARNING | MB_TOPMOST;
}

bool TDMQ::sendDisplayCommand(const std::string& bytes, bool report) {
    const auto settings = QrSettingsLocator::get();
    // The reference points into the snapshot, which settings keeps alive until the method returns.
    const std::string& port = settings->pd500.port;
    // An empty string means the port opened; a write that failed afterwards still gives true.
    // Sending also ends a running display job, so a QR code being shown is not resumed.
    if (serialDisplay_.sendCommand(port, displayBaud(settings->pd500.baud), bytes).empty()) return true;
    if (report) messageBox(kSerialPortErrorCaption, serialPortErrorText(port), kPortWarningFlags);
    return false;
}

bool TDMQ::testDisplay(const std::string& portName) {
    std::string bytes(dspCmdClear);
    bytes += displayTestText();
    // The port comes from the caller but the rate from the current settings, so a rate that has
    // not been applied yet is not what gets tested.
    const int32_t baud = displayBaud(QrSettingsLocator::get()->pd500.baud);
    if (serialDisplay_.sendCommand(portName, baud, bytes).empty()) return true;
    messageBox(kSerialPortErrorCaption, serialPortErrorText(portName), kPortWarningFlags);
    return false;
}

std::string TDMQ::startDisplayThread(const std::string& text, const std::string& qrBytes, int32_t timeMs) {
    const auto settings = QrSettingsLocator::get();
    // A negative time becomes zero, with which the job clears the display and ends without showing
    // the text.
    return serialDisplay_.startJob(settings->pd500.port, displayBaud(settings->pd500.baud), text, qrBytes,
                                   std::chrono::milliseconds{std::max(0, timeMs)});
}

int32_t TDMQ::showQrCode(const std::string& qrText, double amount, const std::string& line1,
                         const std::string& line2, int32_t timeMs, bool serial) {
    const auto settings = QrSettingsLocator::get();
    const DisplayLines lines = displayLines(line1, line2, amount);
    if (settings->showWindow) {
        customerDisplay->show({settings->pd500.head, settings->pd500.foot, qrText, lines.line1, lines.line2,
                               lines.textMode, timeMs});
    }
    // The slip is the fallback: it is wanted unless the serial display takes over the code. The
    // display window alone does not switch it off.
    printQrSlip = true;
    if (serial && settings->pd500.enable) {
        printQrSlip = false;
        const std::string why =
            startDisplayThread(displaySerialText(lines.line1, lines.line2), displayQrBytes(qrText), timeMs);
        // The reason tells of opening the port only. If the display stops accepting data later,
        // the writer thread ends quietly and printQrSlip stays false.
        if (!why.empty()) {
            printQrSlip = true;
            messageBox(kSerialPortErrorCaption, serialPortErrorText(settings->pd500.port), kPortWarningFlags);
        }
    }
    return 6;
}

int32_t TDMQ::displayRequest() {
    // Seconds to milliseconds in 64 bits, since the product can exceed int32_t: 60 gives 60000,
    // while 3000000 would give 3000000000 and is held at INT32_MAX. Negative time-outs become
    // zero.
    const int64_t ms = int64_t{request.timeout} * 1000;
    const int32_t timeMs = static_cast<int32_t>(std::clamp<int64_t>(ms, 0, INT32_MAX));
    return showQrCode(request.data, request.value, request.line1, request.line2, timeMs, true);
}

void TDMQ::showOnDisplayForm(const std::string& line1, const std::string& line2, int32_t timeMs) {
    const auto settings = QrSettingsLocator::get();
    if (!settings->showWindow) return;
    // The empty QR text and the true flag ask for a text-only picture. The serial display and
    // printQrSlip are left as they are.
    customerDisplay->show({settings->pd500.head, settings->pd500.foot, "", line1, line2, true, timeMs});
}

}  // namespace qr
