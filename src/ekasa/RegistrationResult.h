#pragma once
// The evaluation of one registration answer (or of the synthetic fault the client
// made from a transport failure): process date, the identifiers the service
// assigned, a result code and a message. Messages are UTF-8.
#include <ctime>
#include <string>

namespace EKasa {

class Envelope;

class RegistrationResult {
public:
    // Strict certificate check unless the EET `test` flag is set in the settings.
    explicit RegistrationResult(const Envelope& answer);
    // FmException -1241 when the answer's certificate is not the service's, or when
    // a registered answer carries none in the strict check.
    RegistrationResult(const Envelope& answer, bool strictCertificate);
    // Code -10001: no answer to evaluate.
    static RegistrationResult notVerified();

    // Issued: registered (0) or kept offline after a transport failure.
    bool isValid() const;
    // Not a transport failure (true for 0 as well).
    bool hasEkasaError() const;
    bool isOfflineAcceptable() const;
    // A valid result's Id (empty after a transport failure), else the code.
    std::string idText() const;
    int errorCode() const { return code; }
    std::string errorText() const { return message; }
    const std::tm& data() const { return processDate; }

    // Codes of a failed exchange: 200 (no answer), -1, and HTTP 5xx statuses.
    static bool isTransportCode(int code);
    // FmException -1241 unless the Base64 DER certificate's subject is the
    // service's (CN e-Kasa, C SK, and in the strict check O Financne riaditelstvo
    // SR); a text that holds no certificate passes.
    static void verifyCertificate(const std::string& certificate, bool strict);

    std::tm processDate{};
    std::string id;
    std::string uuid;
    std::string requestUuid;
    int code = 0;
    std::string message;

private:
    RegistrationResult() = default;
};

}  // namespace EKasa
