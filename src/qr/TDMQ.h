#pragma once
// The QR data module: the one object that holds what the QR payment flows share —
// the settings file and the client certificate, the MQTT connection to the
// notification server, the HTTPS exchanges with the payment service, the JSON
// reader, and the state of the one QR request being handled. The pure parts live in
// their own units (QrRequest, QrJson, PaymentNotification, PaymentService,
// NotificationConnection); this class keeps the fields and runs them in order.
//
// Threads: one request at a time, on the model's bill worker (or the main thread
// for the status window's check). The request fields are plain members read and
// written by that one request; statusCode and stopDisplay are atomics. MQTT events
// arrive on Paho's threads and reach the waiting thread only through
// NotificationConnection's locked state; no wait ever needs the main thread.
//
// Files: pavrix.ini and the folder CERT of the program folder. The MQTT library
// reads the client certificate and key from files, so while the module lives they
// sit in CERT/mqtt (mode 0700) with mode 0600; leftovers of an earlier run are
// removed at creation and the files at destruction. HTTPS gets them from memory.
#include "foundation/Clock.h"
#include "foundation/Random.h"
#include "qr/BankConfirmation.h"
#include "qr/ClientCertificate.h"
#include "qr/CustomerDisplay.h"
#include "qr/NotificationConnection.h"
#include "qr/Pd500Display.h"
#include "qr/PaymentNotification.h"
#include "qr/PaymentService.h"
#include "qr/QrJson.h"
#include "qr/QrPort.h"
#include "qr/QrRequest.h"
#include "qr/QrSettings.h"
#include "qr/SerialDisplay.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qr {

// Code of the FmException of mqttTopic when no certificate can be loaded.
inline constexpr int16_t kCertificateNotLoaded = -1512;

class TDMQ final : public QrPort {
public:
    // Loads pavrix.ini of the program folder into QrSettingsLocator and, when QR
    // payments are enabled, imports the client certificate with the stored password.
    explicit TDMQ(std::string programFolder, Clock& clock = ClockLocator::get(),
                  RandomSource& random = RandomLocator::get());
    ~TDMQ() override;
    TDMQ(const TDMQ&) = delete;
    TDMQ& operator=(const TDMQ&) = delete;

    // One QR operation at a time: processQrRequest, checkPaymentStatus,
    // rejectTransaction and awaitPrintedPayment each hold this lock, and the model
    // holds it across a POS request and the printed path's steps after it. The same
    // thread may take it again. The windows take the try form on the main thread (the
    // bank step of a running payment may need that thread) and tell the cashier that
    // a payment is under way when it is not free.
    std::unique_lock<std::recursive_mutex> lockOperations() { return std::unique_lock(operations_); }
    std::unique_lock<std::recursive_mutex> tryLockOperations() {
        return std::unique_lock(operations_, std::try_to_lock);
    }

    // ---- the state of the current request (read and written by the flows) ----
    QrRequest request;
    std::string requestId;        // the last non-empty "Id" of a POS request
    std::string transactionId;
    std::string transactionDate;  // "dd.mm.yyyy"
    std::string transactionTime;  // "hh:nn:ss"
    std::string qrText;           // the payment link in the QR code
    std::string paymentIban;      // IBAN of the current payment
    std::atomic<int32_t> statusCode{kStatusPending};
    std::string errorText;        // CP1250
    bool printQrSlip = false;
    bool paymeActive = false;
    // The current request is a DISPLAY request: it shows its own data and nothing of
    // the payment state; no bank step and no wait follow it.
    bool displayActive = false;
    double amount = 0;
    std::atomic<bool> stopDisplay{false};
    QrJson json;                  // the reader the flows share

    // The PD500 display's configuration driver (port and rate from the settings).
    Pd500Display pd500;

    // The on-screen customer display window; the windows install theirs (never null).
    // Every notification wait ends by closing it (close()).
    std::shared_ptr<ICustomerDisplay> customerDisplay = std::make_shared<NullCustomerDisplay>();

    // ---- the serial customer display ([PD500] PORT) ----
    // Writes the bytes at [PD500] PORT and BAUD; true when the port opened. With
    // report set, a port that does not open is told to the operator.
    bool sendDisplayCommand(const std::string& bytes, bool report);
    // Clears the display at the port and writes the test text; a port that does not
    // open is told. True when it opened.
    bool testDisplay(const std::string& portName) override;
    // Starts the display job at [PD500] PORT (any running one is stopped first).
    // The reason when the port does not open, else empty.
    std::string startDisplayThread(const std::string& text, const std::string& qrBytes, int32_t timeMs);
    // Shows a QR code and two lines on the window ([DSPSCREEN] SHOW_WIN) and, with
    // serial set and [PD500] ENABLE, on the serial display. Sets printQrSlip: true
    // unless the serial display shows the code. Always 6.
    int32_t showQrCode(const std::string& qrText, double amount, const std::string& line1,
                       const std::string& line2, int32_t timeMs, bool serial);
    // The DISPLAY request: the request's data, value, lines and timeout (seconds).
    int32_t displayRequest();
    // Two left-aligned lines on the window without a QR code.
    void showOnDisplayForm(const std::string& line1, const std::string& line2, int32_t timeMs);
    void startDisplayFormTimer() { customerDisplay->startCloseTimer(); }
    // Stops the serial display job and waits for its thread.
    void stopDisplayThread() { serialDisplay_.stopJob(); }
    bool displayThreadRunning() const { return serialDisplay_.jobRunning(); }

    // ---- settings and certificate ----
    const std::string& iniPath() const noexcept { return iniPath_; }
    const std::string& certFolder() const noexcept override { return certFolder_; }
    // Reads pavrix.ini and hands [PD500] PORT and BAUD to pd500 (also when reading
    // failed: then the values in force). The result of the reading.
    bool loadConfig() override;
    // Writes pavrix.ini; the writer's result.
    bool saveConfig() override;
    // Imports CERT/clientAuthData.xml; with writeFiles also the key, certificate and
    // store files and the MQTT copies. False (nothing changed) when it fails.
    bool loadCertificate(const std::string& password, bool writeFiles);
    // Imports the certificate with the password of AUTHSRV PSW. A value this program
    // did not write is tried as the scrambled form, as plain text and then the
    // built-in password; the one that opens the store is logged (never the password)
    // and kept in the settings. When none opens the file that is there, the operator
    // is told once.
    bool loadCertificateWithStoredPassword();
    bool certificateLoaded() const { return certificate_.loaded(); }
    ClientCertificate& certificate() noexcept { return certificate_; }
    // The CA bundle of the environment that IS_PRODUCT selects.
    std::string caBundleFile() const;
    std::string cashRegisterCode() const { return certificate_.qrCashRegisterCode(); }
    // The paths of the MQTT copies of the certificate and key.
    std::string mqttCertFile() const;
    std::string mqttKeyFile() const;

    // ---- the POS request ----
    bool checkQrRequest(const std::string& bill, bool& isJsonReceipt);
    bool readQrRequest(const std::string& bill, bool& isJsonReceipt);
    double readJsonReceiptAmount(const std::string& bill, std::string& invoiceNumber, std::string& receiptId);
    double readPrintDataAmount(const std::string& bill, std::string& invoiceNumber, std::string& variableSymbol);

    // ---- the payment service ----
    std::string generateNewTransactionId();
    // Posts the notification of the confirmed payment; a failure is told to the
    // operator. True when the service accepted it.
    bool sendBankPayment(double amount, const std::string& endToEndId);
    std::string newRequestId();
    std::string buildNotification(double amount, const std::string& endToEndId);
    std::string computeIntegrityHash(const std::string& iban, double amount, const std::string& endToEndId) const;
    // Reads a notification (UTF-8) and, while statusCode is 1, checks it against the
    // payment: -1505 for a wrong hash, -1504 for wrong data. Throws JsonError on a
    // malformed payload without touching statusCode.
    PaymentNotification verifyNotification(const std::string& payloadUtf8, const std::string& endToEndId,
                                           double expectedAmount);
    // The same against the account the checked payment pays (the hash covers it).
    PaymentNotification verifyNotification(const std::string& payloadUtf8, const std::string& endToEndId,
                                           double expectedAmount, const std::string& iban);
    bool apiServerStatus(std::string& text, bool bank);
    // Tries a connection of its own to the notification server and closes it again,
    // whatever came of it: the payment's connection is left alone and no client keeps
    // reconnecting after the check.
    bool nopServerStatus(std::string& text);

    // ---- the notification server ----
    bool connectMqtt(bool wait);
    int32_t subscribeTopic(const std::string& topic);
    bool unsubscribeTopic();
    void disconnectMqtt();
    std::string takePayload();
    // "VAT id/cash-register code/"; loads the certificate first when needed. Throws
    // FmException kCertificateNotLoaded ("Certifikát nenačítaný.") without one.
    std::string mqttTopic();
    // Waits for the notification: the connection up to NOPSRV CONN_TIM, the
    // notification up to timeoutMs from the call. Sets statusCode 1 on a
    // notification, -1502 without a connection, -1501 without a notification.
    std::string waitMqttAnswer(int32_t timeoutMs);
    // Subscribes the topic of transactionId, waits and disconnects. A transaction
    // identifier that may not extend a topic gives -1500 and no subscription.
    std::string subscribeAndWait(int32_t timeoutMs);
    NotificationConnection& mqtt() noexcept { return mqtt_; }

    // ---- the flows of a POS request (on the bill worker) ----
    // Every flow ends with its code in statusCode and its answer built: an exception
    // inside a flow becomes the failure code of the step it came from (the
    // transaction identifier -1500, showing and waiting -1502, the notification check
    // -1504) with the exception's message, and is logged; none leaves a flow.

    // The bank-confirmation window (never null); the windows install theirs.
    std::shared_ptr<IBankConfirmation> bankConfirmation = std::make_shared<RejectingBankConfirmation>();

    // Runs the POS request of a bill by its mode. False (nothing done) while QR
    // payments are off; else whether code is not 0. A bill without a request is a
    // receipt paying with the QR tender (notQrRequest), an ORVIK_JS request one in the
    // JSON format (asReceipt).
    bool processQrRequest(const std::string& bill, std::string& answer, uint8_t& code, bool& notQrRequest,
                          bool& asReceipt);
    // The PAVRIX payment: identifier, link, display, bank step, wait, check, answer.
    // Returns 6 at once with an empty answer when the code went to the printer
    // (printQrSlip); then the caller prints it and waits (awaitPrintedPayment).
    int32_t qrPavrix(const std::string& id, double value, std::string& answer, std::string& error);
    // The payment of a receipt paying with the QR tender: 0 below 0.001, else 6.
    int32_t receiptRequest(const std::string& bill, bool jsonReceipt);
    int32_t paymeRequest(const BankAccount& bank, const std::string& id, double value, std::string& answer,
                         std::string& error);
    int32_t qrCodeRequest(std::string& answer, std::string& error);
    // The NOTIFY request and the status window's check: waits NOPSRV CONN_TIM for the
    // notification of the QR identifier and answers. A QR identifier that may not
    // become part of a topic gives -1500 without a subscription.
    // The notification is checked against iban (BANK IBAN when empty).
    int32_t checkPaymentStatus(const std::string& qrId, const std::string& id, double value, std::string& answer,
                               std::string& message, const std::string& iban = {});
    // The bank-confirmation step: only with BANK WINDOW on and against the test
    // service (IS_PRODUCT off), each use logged. A confirmation sends the bank's
    // notification; a rejection (or any failure of the step) sets -1503. Without a
    // window to ask in, the step is skipped (logged) and the real notification decides.
    void rejectTransaction();
    std::string buildPaymeLink(const std::string& reference, double value, const BankAccount& bank, bool payme);
    // The PAVRIX answer from the notification the check read (null: no check ran).
    std::string pavrixResponse(const PaymentNotification* checked) const;
    // The printed path's wait: subscribe, wait up to waitMs, check, and the PAVRIX
    // answer; never throws.
    std::string awaitPrintedPayment(int32_t waitMs);
    // The printouts of the current request (see QrSlips.h).
    std::string qrPaymentSlip(const std::string& printerQrCommand, bool framing) const;
    std::string qrErrorSlip(int32_t paymentCode) const;
    std::string paymentConfirmationSlip() const;
    // The slip of a DISPLAY request's own QR data, value and Id; empty without data.
    std::string displaySlip(const std::string& printerQrCommand, bool framing) const;

    // ---- the windows' port (TDMQPort.cpp) ----
    void installCustomerDisplay(std::shared_ptr<ICustomerDisplay> display) override;
    void installBankConfirmation(std::shared_ptr<IBankConfirmation> confirmation) override;
    void closeCustomerDisplay() override;
    bool paymentsOn() const override;
    std::optional<LastQrPayment> lastPayment() override;
    std::optional<int32_t> checkPayment(const std::string& qrId, double amount) override;
    bool confirmCurrentPayment() override;
    std::pair<std::string, bool> serverAvailability() override;
    void clearDisplay() override;
    void restartDisplay() override;
    void changeDisplayBaudrate(int32_t currentRate, int32_t newRate) override;
    void setDisplayCodePage() override;
    void setDisplayBrightness(int level) override;
    void setDisplayTexts(const Pd500Settings& settings) override;
    void setDisplayColours(const Pd500Settings& settings) override;
    void setDisplayPlayback(const Pd500Settings& settings) override;
    void showDisplayPicture(int32_t number) override;
    void uploadDisplayPicture(int32_t number, const std::string& bmpFile) override;
    bool showTestPayment(const BankAccount& bank, double amount, const std::string& line1) override;
    AuthDataReplacement replaceClientAuthData(const std::string& file, const std::string& password) override;
    bool importClientCertificate(const std::string& password) override;

private:
    MqttEndpoint endpoint();
    ServiceTls serviceTls() const;
    void writeMqttFiles();
    void removeMqttFiles();
    void fail(int32_t code, const std::string& text);
    void failFromException(int32_t code, const char* step, const std::exception& e);
    // Step 11-12 of a payment: stop the QR on the serial display and show the result.
    void showPaymentResult();
    // The transaction identifier of the service, refused unless it is usable.
    std::string obtainTransactionId();

    std::recursive_mutex operations_;
    bool passwordFailureTold_ = false;
    Clock& clock_;
    RandomSource& random_;
    std::string programFolder_;
    std::string iniPath_;
    std::string certFolder_;
    ClientCertificate certificate_;
    NotificationConnection mqtt_;
    // Last: its writer thread is stopped and joined before anything it reads goes.
    SerialDisplay serialDisplay_;
};

}  // namespace qr
