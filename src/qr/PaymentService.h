#pragma once
// The HTTPS exchanges with the payment-notification service: a new transaction
// identifier from the payment API, the bank confirmation posted to the bank API,
// and the status of either API. Each request uses a new HttpClient: TLS 1.2, the
// server verified (system CAs plus the environment's CA bundle), the client
// certificate and key handed over from memory, and the AUTHSRV time-outs. Every
// outcome is a value; nothing here throws for a transport, status or JSON failure.
#include "foundation/Clock.h"
#include "foundation/HttpClient.h"
#include "foundation/Random.h"
#include "qr/QrSettings.h"

#include <optional>
#include <string>

namespace qr {

struct ServiceTls {
    std::string certPem;
    std::string keyPem;    // a secret
    std::string caBundle;  // path of the CA bundle; empty for the system CAs alone
};

struct TransactionIdAnswer {
    std::string transactionId;  // empty when none was obtained
    bool dated = false;         // the service answered: date and time below are set
    std::string date;           // "dd.mm.yyyy", local
    std::string time;           // "hh:nn:ss", local
};

// POST of the fixed request body to transactionIdUrl. The date and time come from
// the answer's created_at (ISO 8601) as local time, or from the clock when it has
// none that can be read.
TransactionIdAnswer generateNewTransactionId(const AuthServerSettings& auth, const ServiceTls& tls, Clock& clock);
// The body of the service's successful answer read as generateNewTransactionId reads it:
// an answer that is no JSON gives no identifier and no date.
TransactionIdAnswer readTransactionIdAnswer(const std::string& body, Clock& clock);

// "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}": a random version-4 UUID, upper case.
std::string newRequestId(RandomSource& random);

// POST of a notification document (UTF-8) to bankPaymentsUrl with the headers
// X-Request-ID and Date. nullopt on a 2xx answer; otherwise the failure's message.
std::optional<std::string> postBankPayment(const AuthServerSettings& auth, const ServiceTls& tls,
                                           const std::string& documentUtf8, const std::string& requestId,
                                           Clock::SystemTime now);

// The status report of the payment API (bank false) or of the bank API (CP1250 text).
struct ServiceStatus {
    bool answered = false;
    std::string text;
};
ServiceStatus apiServerStatus(const AuthServerSettings& auth, const ServiceTls& tls, bool bank);
// The answer to the status request of `url` read as apiServerStatus reads it.
ServiceStatus readApiStatus(const std::string& url, const HttpAnswer& answer);

// The notification server's report line for the status window.
std::string nopServerStatusText(const std::string& host, bool available);

}  // namespace qr
