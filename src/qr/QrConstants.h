#pragma once
// The fixed values the QR payment code, the settings window and pavrix.ini share:
// QR mode names, payment-link bases, the service endpoints of the test and the
// production environment, the texts of the REST exchange, certificate file names,
// the protocol version of the answers to the POS, the PD500 default texts and the
// byte commands of the serial customer display; plus the four builders of the REST
// URLs. Everything here is constant; the URL builders read only their argument.
#include "qr/QrSettings.h"

#include <array>
#include <string>
#include <string_view>

namespace qr {

// The QR modes by code: the position of a name is the mode code.
inline constexpr std::array<std::string_view, 8> qrModeNames = {
    "NONE", "PAVRIX", "PAYME", "QRCODE", "NOTIFY", "DISPLAY", "ORVIK_JS", "ORVIK_ESC",
};
// Exact, case-sensitive position of the name in qrModeNames; -1 when it is none of them.
int qrModeIndex(std::string_view name) noexcept;

// Bases of the bank payment link: version 1 (link version 0), version 2 for mobile
// (variant flag clear) and for e-mail (variant flag set).
inline constexpr std::string_view paymeLinkBaseV1 = "https://payme.sk/?V=1";
inline constexpr std::string_view paymeLinkBaseV2M = "https://payme.sk/2/m/PME?";
inline constexpr std::string_view paymeLinkBaseV2E = "https://payme.sk/2/e/PME?";

// Service endpoints, the load defaults of the host keys (UTF-8): the API base ends in
// "/api/v1/"; the MQTT and bank hosts are bare host names.
inline constexpr std::string_view apiBaseTest = "https://api-test.pavrix.sk/api/v1/";
inline constexpr std::string_view apiBaseProduction = "https://api.pavrix.sk/api/v1/";
inline constexpr std::string_view mqttHostTest = "mqtt-test.pavrix.sk";
inline constexpr std::string_view mqttHostProduction = "mqtt.pavrix.sk";
inline constexpr std::string_view bankHostTest = "bank-test.pavrix.sk";
inline constexpr std::string_view bankHostProduction = "bank.pavrix.sk";

// The REST exchange: the HTTPS client offers TLS 1.2 alone (as HttpClient does).
inline constexpr std::string_view transactionRequestBody = "{ \"comment\": \"Optional note about the transaction\"}";
inline constexpr std::string_view transactionIdKey = "transaction_id";
inline constexpr std::string_view createdAtKey = "created_at";
// "Version" of the QR module's JSON answers to the POS.
inline constexpr std::string_view protocolVersion = "1.0.0";

// Files of the folder CERT in the program folder.
inline constexpr std::string_view certFolderName = "CERT";
inline constexpr std::string_view caBundleTestFile = "pavrixo-ca-bundle.pem";
inline constexpr std::string_view caBundleProductionFile = "pavrixo-prod-ca-bundle.pem";
inline constexpr std::string_view clientP12File = "client.p12";
inline constexpr std::string_view clientPemFile = "client.pem";
inline constexpr std::string_view clientKeyFile = "client.key";
inline constexpr std::string_view clientAuthDataFile = "clientAuthData.xml";

// Load defaults of the PD500 texts (CP1250 bytes; the leading blanks belong to them).
inline constexpr std::string_view displayHeadDefault = "  Orvik s.r.o.";
inline constexpr std::string_view displayFootDefault = " ZOSN\xCD" "MAJTE K\xD3" "D POMOCOU TELEF\xD3" "NU";
inline constexpr std::string_view displayLine1Default = "   Platba mobilom";
inline constexpr std::string_view displayLine2Default = "   pomocou QR k\xF3" "du";

// Commands of the serial customer display (dspCmdQrPrefix ends in a zero byte).
inline constexpr std::string_view dspCmdRestart{"\x02\x1D\xAA\x55", 4};
inline constexpr std::string_view dspCmdClear{"\x0C", 1};
inline constexpr std::string_view dspCmdCodePage{"\x02\x43\x31", 3};
inline constexpr std::string_view dspCmdBrightness{"\x1F\x58", 2};  // + one byte, level 1..4
inline constexpr std::string_view dspCmdQrPrefix{"\x02\x07\x1D\x03\x00", 5};  // + the code's data
// Every command sequence of the display, in the order the display's command set lists
// them (the four named above among them; the others are not sent by this program).
inline constexpr std::array<std::string_view, 11> dspCommandSequences = {
    dspCmdRestart,
    dspCmdClear,
    dspCmdQrPrefix,
    dspCmdCodePage,
    std::string_view{"\x02\x43\x31\x34", 4},
    std::string_view{"\x02\x42\x34", 3},
    dspCmdBrightness,
    std::string_view{"\x1B\x74\x10", 3},
    std::string_view{"\x02\x07\x15\x27\x27", 5},
    std::string_view{"\x02\x07\x15\x01", 4},
    std::string_view{"\x02\x07\x16\x01", 4},
};

// REST URLs from the host settings, joined as they are: no separator is added and
// nothing is escaped or checked (the API host carries its scheme and trailing "/").
std::string transactionIdUrl(const AuthServerSettings& auth);  // host + "generateNewTransactionId"
std::string statusUrl(const AuthServerSettings& auth);         // host + "status"
std::string bankStatusUrl(const AuthServerSettings& auth);     // "https://" + bank host + "/api/v1/status"
std::string bankPaymentsUrl(const AuthServerSettings& auth);   // "https://" + bank host + "/api/v1/payments"

}  // namespace qr
