/*
 * Sends the HTTP requests of the payment service and turns the answers into a transaction
 * identifier with its date, a failure text or a status text for display. Each request builds its
 * own HttpClient and passes it through setUp before sending, so no connection settings carry over
 * between calls. Reading an answer is split from sending it: readTransactionIdAnswer and
 * readApiStatus work on an answer already received.
 */
#include "qr/PaymentService.h"

#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/HttpClient.h"
#include "foundation/TimeUtil.h"
#include "qr/PaymentNotification.h"
#include "qr/QrConstants.h"
#include "qr/QrJson.h"

#include <cstdio>

namespace qr {
namespace {

void setUp(HttpClient& client, const AuthServerSettings& auth, const ServiceTls& tls) {
    // A time-out of 0 or less would let a server that accepts and never answers hold
    // the caller for good: such a value counts as the built-in one.
    const AuthServerSettings defaults;
    client.setTimeouts(auth.connectTimeout > 0 ? auth.connectTimeout : defaults.connectTimeout,
                       auth.readTimeout > 0 ? auth.readTimeout : defaults.readTimeout);
    client.setCaBundle(tls.caBundle);
    client.setClientCertificate(tls.certPem, tls.keyPem);
}

// A status counts only when an answer arrived; 200 to 299 is success, so a redirect such as 302 is
// a failure here.
bool isSuccess(const HttpAnswer& a) { return a.answered && a.status >= 200 && a.status < 300; }

// Without an answer there is no status to show, so the client's own error text is used; otherwise
// the text is, for example, "HTTP 503".
std::string failureText(const HttpAnswer& a) {
    if (!a.answered) return a.error;
    return "HTTP " + std::to_string(a.status);
}

// Fills date and time in the local zone, for example 05.03.2024 and 09:07:00, and sets dated to
// mark them as filled.
void setLocalDateTime(time_t t, TransactionIdAnswer& out) {
    const std::tm tm = localTime(t);
    char date[48];
    char time[48];
    std::snprintf(date, sizeof date, "%.2d.%.2d.%.4d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    std::snprintf(time, sizeof time, "%.2d:%.2d:%.2d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    out.date = date;
    out.time = time;
    out.dated = true;
}

}  // namespace

TransactionIdAnswer generateNewTransactionId(const AuthServerSettings& auth, const ServiceTls& tls, Clock& clock) {
    TransactionIdAnswer out;
    HttpClient client(false);
    setUp(client, auth, tls);
    const std::string body(transactionRequestBody);
    const HttpAnswer a = client.send(transactionIdUrl(auth), &body);
    // A failed request and an empty body both give the default answer, without a reason.
    if (!isSuccess(a) || a.body.empty()) return out;
    return readTransactionIdAnswer(a.body, clock);
}

TransactionIdAnswer readTransactionIdAnswer(const std::string& body, Clock& clock) {
    TransactionIdAnswer out;
    try {
        QrJson json;
        std::string id;
        if (auto item = json.getJsonValue(body, transactionIdKey, true)) id = item->text;
        std::string created;
        if (auto item = json.getJsonValue(body, createdAtKey, true)) created = item->text;
        time_t t = 0;
        // A missing or unreadable creation time is replaced by the current time, so an answer that
        // parses is dated even when it holds no identifier.
        if (created.empty() || !parseIsoTime(created, t)) t = std::chrono::system_clock::to_time_t(clock.now());
        // The result is filled only after both keys have been read, so an FmException from the
        // reader leaves it at its defaults.
        setLocalDateTime(t, out);
        out.transactionId = id;
    } catch (const FmException&) {
        // A malformed answer gives no identifier.
    }
    return out;
}

std::string newRequestId(RandomSource& random) {
    unsigned char b[16];
    for (unsigned char& c : b) c = static_cast<unsigned char>(random.uniformInt(0, 255));
    // These two lines set the version and variant bits of a random (version 4) UUID: 0xAB in byte
    // 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF. The other 122 bits stay random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // The text takes 38 characters with braces and hyphens, plus the closing NUL.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return buf;
}

std::optional<std::string> postBankPayment(const AuthServerSettings& auth, const ServiceTls& tls,
                                           const std::string& documentUtf8, const std::string& requestId,
                                           Clock::SystemTime now) {
    HttpClient client(false);
    setUp(client, auth, tls);
    client.setExtraHeaders({"X-Request-ID: " + requestId, "Date: " + notificationTime(now)});
    const HttpAnswer a = client.send(bankPaymentsUrl(auth), &documentUtf8);
    // An empty result means success; a value is the reason for the failure.
    if (isSuccess(a)) return std::nullopt;
    return failureText(a);
}

ServiceStatus apiServerStatus(const AuthServerSettings& auth, const ServiceTls& tls, bool bank) {
    const std::string url = bank ? bankStatusUrl(auth) : statusUrl(auth);
    HttpClient client(false);
    setUp(client, auth, tls);
    return readApiStatus(url, client.send(url, nullptr));
}

// A success with an empty body counts as answered, with no text. A success with a body that cannot
// be read joins the failed requests: the text then names the address and the reason, and answered
// is not set.
ServiceStatus readApiStatus(const std::string& url, const HttpAnswer& a) {
    ServiceStatus out;
    std::string failure;
    if (isSuccess(a)) {
        if (a.body.empty()) {
            out.answered = true;
            return out;
        }
        try {
            QrJson json;
            // A key that the answer lacks gives an empty text, so its line is still shown, without
            // a value.
            auto textOf = [&](std::string_view key) {
                auto item = json.getJsonValue(a.body, key, true);
                return item ? item->text : std::string();
            };
            const std::string instance = textOf("instance");
            const std::string build = textOf("build");
            const std::string version = textOf("version");
            out.text = "API server: " + instance + "\r\n\n" + utf8ToCp1250("Dostupný: ANO\r\n") + "Verzia: " +
                       version + "\r\n" + "Build:  " + build + "\r\n";
            out.answered = true;
            return out;
        } catch (const FmException& e) {
            failure = e.what();
        }
    } else {
        failure = failureText(a);
    }
    out.text = "API Server: \r\n" + url + "\r\n" + failure;
    return out;
}

std::string nopServerStatusText(const std::string& host, bool available) {
    // Only the label with the accented letter needs conversion; the host is inserted as it was
    // passed.
    return "NOP server: " + host + "\r\n\n" + utf8ToCp1250("Dostupný: ") + (available ? "ANO" : "NIE") + "\r\n\r\n";
}

}  // namespace qr
