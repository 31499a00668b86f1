#include "qr/QrConstants.h"

namespace qr {

int qrModeIndex(std::string_view name) noexcept {
    for (size_t i = 0; i < qrModeNames.size(); ++i)
        if (qrModeNames[i] == name) return static_cast<int>(i);
    return -1;
}

std::string transactionIdUrl(const AuthServerSettings& auth) { return auth.host + "generateNewTransactionId"; }
std::string statusUrl(const AuthServerSettings& auth) { return auth.host + "status"; }
std::string bankStatusUrl(const AuthServerSettings& auth) { return "https://" + auth.bankHost + "/api/v1/status"; }
std::string bankPaymentsUrl(const AuthServerSettings& auth) { return "https://" + auth.bankHost + "/api/v1/payments"; }

}  // namespace qr
