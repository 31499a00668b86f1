#pragma once
// Everything the windows do with the QR data module, on one Qt-free interface: the
// seams they install (the customer display and bank-confirmation windows), the
// cashier's payment check and bank step, the servers' availability, the settings
// pages' display commands and certificate steps, and pavrix.ini. The windows hold
// this port and nothing else of the module: they never read its request fields,
// take its lock or drive the PD500 display themselves. TDMQ implements it
// (TDMQPort.cpp); the window tests may script it.
#include "qr/BankConfirmation.h"
#include "qr/ClientCertificate.h"
#include "qr/CustomerDisplay.h"
#include "qr/QrRequest.h"
#include "qr/QrSettings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace qr {

// The last QR payment as the payment check opens with it.
struct LastQrPayment {
    std::string transactionId;  // CP1250
    double amount = 0;
};

class QrPort {
public:
    virtual ~QrPort() = default;

    // ---- the windows' seams (main thread) ----
    // Installs the on-screen customer display; null puts back the one that shows nothing.
    virtual void installCustomerDisplay(std::shared_ptr<ICustomerDisplay> display) = 0;
    // Installs the bank-confirmation window; null puts back the one that rejects.
    virtual void installBankConfirmation(std::shared_ptr<IBankConfirmation> confirmation) = 0;
    // Closes the on-screen customer display (the main window going away).
    virtual void closeCustomerDisplay() = 0;

    // ---- the cashier's commands ----
    // QR payments are on: switched on (QR_ENABLE) and the client certificate loaded.
    // Nothing is asked on the network; while off, the commands below that reach the
    // payment service are not to be started.
    virtual bool paymentsOn() const = 0;
    // The identifier and amount of the last QR payment; nullopt while another QR
    // operation (a POS request, the bank step) holds the module.
    virtual std::optional<LastQrPayment> lastPayment() = 0;
    // Checks the payment on the calling thread (a worker): the status code, 1 or above
    // confirmed, below 0 not found; nullopt while another QR operation holds the
    // module. Without a client certificate it throws with its CP1250 text.
    virtual std::optional<int32_t> checkPayment(const std::string& qrId, double amount) = 0;
    // Runs the bank step for the current payment; false (nothing done) while another
    // QR operation holds the module.
    virtual bool confirmCurrentPayment() = 0;
    // The notification and payment servers' status texts (CP1250) and whether the
    // payment server answered.
    virtual std::pair<std::string, bool> serverAvailability() = 0;

    // ---- the serial customer display (the settings page) ----
    // Clears the display at the port and writes the test text; a port that does not
    // open is told. True when it opened.
    virtual bool testDisplay(const std::string& portName) = 0;
    virtual void clearDisplay() = 0;
    virtual void restartDisplay() = 0;
    // Sends the new rate at the current one.
    virtual void changeDisplayBaudrate(int32_t currentRate, int32_t newRate) = 0;
    // Switches the display to CP1250 ("Czech").
    virtual void setDisplayCodePage() = 0;
    // level: 0 (darkest) upwards.
    virtual void setDisplayBrightness(int level) = 0;
    virtual void setDisplayTexts(const Pd500Settings& settings) = 0;
    virtual void setDisplayColours(const Pd500Settings& settings) = 0;
    virtual void setDisplayPlayback(const Pd500Settings& settings) = 0;
    // number: the display's picture slot, from 1.
    virtual void showDisplayPicture(int32_t number) = 0;
    virtual void uploadDisplayPicture(int32_t number, const std::string& bmpFile) = 0;
    // Shows a payment link of the account for amount on the window and the serial
    // display, with line1 under the code, for three seconds. False, and nothing shown,
    // while a QR operation of the POS holds the module: the test code must not reach
    // the customer's displays under a payment, nor clear the state it depends on.
    virtual bool showTestPayment(const BankAccount& bank, double amount, const std::string& line1) = 0;

    // ---- the client certificate ----
    virtual const std::string& certFolder() const noexcept = 0;
    // Replaces CERT/clientAuthData.xml by the file when the password opens it.
    virtual AuthDataReplacement replaceClientAuthData(const std::string& file, const std::string& password) = 0;
    // Imports CERT/clientAuthData.xml with the password, writing the key and
    // certificate files; false when there is none or it does not open.
    virtual bool importClientCertificate(const std::string& password) = 0;

    // ---- pavrix.ini ----
    virtual bool loadConfig() = 0;
    virtual bool saveConfig() = 0;
};

}  // namespace qr
