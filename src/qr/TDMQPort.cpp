// The QR data module's side of the windows' port: each command takes the module's
// operation lock in the try form where a running POS request must not be crossed
// (the window then tells the cashier to try later), and the display commands go to
// the serial display and the PD500 driver as the settings page names them.
#include "qr/TDMQ.h"

#include "qr/QrConstants.h"

#include <filesystem>
#include <system_error>

namespace qr {

void TDMQ::installCustomerDisplay(std::shared_ptr<ICustomerDisplay> display) {
    customerDisplay = display ? std::move(display) : std::make_shared<NullCustomerDisplay>();
}

void TDMQ::installBankConfirmation(std::shared_ptr<IBankConfirmation> confirmation) {
    bankConfirmation = confirmation ? std::move(confirmation) : std::make_shared<RejectingBankConfirmation>();
}

void TDMQ::closeCustomerDisplay() {
    if (auto display = customerDisplay) display->close();
}

bool TDMQ::paymentsOn() const { return QrSettingsLocator::get()->qrEnable && certificateLoaded(); }

std::optional<LastQrPayment> TDMQ::lastPayment() {
    const auto hold = tryLockOperations();
    if (!hold.owns_lock()) return std::nullopt;
    return LastQrPayment{transactionId, amount};
}

std::optional<int32_t> TDMQ::checkPayment(const std::string& qrId, double value) {
    const auto hold = tryLockOperations();
    if (!hold.owns_lock()) return std::nullopt;
    // Loads the certificate when needed; without one it throws "Certifikát nenačítaný.".
    mqttTopic();
    std::string answer, message;
    checkPaymentStatus(qrId, "", value, answer, message);
    return statusCode.load();
}

bool TDMQ::confirmCurrentPayment() {
    const auto hold = tryLockOperations();
    if (!hold.owns_lock()) return false;
    rejectTransaction();
    return true;
}

std::pair<std::string, bool> TDMQ::serverAvailability() {
    std::string notification, api;
    nopServerStatus(notification);
    const bool answered = apiServerStatus(api, false);
    return {notification + api, answered};
}

void TDMQ::clearDisplay() { sendDisplayCommand(std::string(dspCmdClear), true); }

void TDMQ::restartDisplay() { sendDisplayCommand(std::string(dspCmdRestart), true); }

void TDMQ::changeDisplayBaudrate(int32_t currentRate, int32_t newRate) { pd500.setBaudrate(currentRate, newRate); }

void TDMQ::setDisplayCodePage() {
    sendDisplayCommand(std::string(dspCmdCodePage), false);
    pd500.setCharsetAndCodepage(1250, "Czech");
}

void TDMQ::setDisplayBrightness(int level) {
    sendDisplayCommand(std::string(dspCmdBrightness) + static_cast<char>(level + 1), true);
}

void TDMQ::setDisplayTexts(const Pd500Settings& settings) { pd500.setTexts(settings); }

void TDMQ::setDisplayColours(const Pd500Settings& settings) { pd500.setColors(settings); }

void TDMQ::setDisplayPlayback(const Pd500Settings& settings) { pd500.setPlayback(settings); }

void TDMQ::showDisplayPicture(int32_t number) { pd500.showPicture(number, false); }

void TDMQ::uploadDisplayPicture(int32_t number, const std::string& bmpFile) { pd500.uploadPicture(number, bmpFile); }

bool TDMQ::showTestPayment(const BankAccount& bank, double value, const std::string& line1) {
    const auto hold = tryLockOperations();
    if (!hold.owns_lock()) return false;
    const std::string link = buildPaymeLink(bank.vs, value, bank, false);
    startDisplayFormTimer();
    showQrCode(link, value, line1, "", 3000, true);
    return true;
}

AuthDataReplacement TDMQ::replaceClientAuthData(const std::string& file, const std::string& password) {
    return certificate_.replaceClientAuthData(file, password);
}

bool TDMQ::importClientCertificate(const std::string& password) {
    std::error_code ec;
    return std::filesystem::exists(certificate_.clientAuthDataPath(), ec) && loadCertificate(password, true);
}

}  // namespace qr
