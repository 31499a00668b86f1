#pragma once
// The payment notification: the JSON document by which the bank reports an accepted
// instant payment, forwarded to the cash register over MQTT on the transaction's
// topic. The system writes one itself for the bank-confirmation request and reads
// the received ones. Its integrity hash is SHA-256 over
//     IBAN "|" amount "|" "EUR" "|" end-to-end id
// (UTF-8, lower-case hex), the amount written "%3.2f" ("0.00" when |amount| is at
// most 0.0001).
//
// A received notification is accepted only when its hash matches the one expected
// for this payment, its status is "ACCC", its currency "EUR", and its endToEndId and
// amount are those of the payment being waited for. Pure: the current time comes in.
#include "foundation/Clock.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace qr {

inline constexpr int32_t kStatusPending = 1;
inline constexpr int32_t kNoTransactionId = -1500;
inline constexpr int32_t kNoNotification = -1501;
inline constexpr int32_t kNoNotificationServer = -1502;
inline constexpr int32_t kTransactionRejected = -1503;
inline constexpr int32_t kWrongNotificationData = -1504;
inline constexpr int32_t kIntegrityHashMismatch = -1505;
inline constexpr int32_t kAmountTooSmall = -1506;

// The operator's texts of the codes (CP1250).
extern const std::string kNoTransactionIdText;
extern const std::string kNoNotificationText;
extern const std::string kNoNotificationServerText;
extern const std::string kWrongNotificationDataText;
extern const std::string kIntegrityHashMismatchText;

// The amount as the document and the hash write it ("%3.2f").
std::string notificationAmountText(double amount);

// Texts are CP1250; the hash is over their UTF-8 form.
std::string computeIntegrityHash(const std::string& iban, double amount, const std::string& endToEndId);

// "yyyy-mm-ddThh:mm:ss.mmmZ" of the moment in UTC.
std::string notificationTime(Clock::SystemTime at);

struct NotificationDocumentFields {
    double amount = 0;
    std::string endToEndId;     // CP1250
    std::string paymentIban;    // the IBAN of this payment (hash)
    std::string creditorIban;   // BANK IBAN (creditorAccount)
    std::string creditorName;   // BANK FIRMA (CP1250)
};
// The document as UTF-8 JSON, members in the fixed order, no whitespace.
std::string buildNotification(const NotificationDocumentFields& fields, Clock::SystemTime now);

// A received notification; texts CP1250.
struct PaymentNotification {
    std::string transactionStatus;
    std::string amount = "0.00";
    std::string currency;
    std::string endToEndId;
    std::string dataIntegrityHash;
    std::string iban;
    std::string creditorName;
    std::string receivedAt;
    time_t receivedAtTime = 0;  // the moment of receivedAt (UTC seconds)
};

// Reads a UTF-8 payload into the record (endToEndId preset to presetEndToEndId).
// receivedAt that is missing or unreadable becomes now. Throws JsonError on
// malformed text.
PaymentNotification readNotification(std::string_view payloadUtf8, const std::string& presetEndToEndId,
                                     Clock::SystemTime now);

// ISO 8601 "yyyy-mm-ddThh:mm:ss[.fff](Z|+hh:mm|-hh:mm|+hhmm)"; without a zone the
// time is local. False when the text is no such time.
bool parseIsoTime(std::string_view text, time_t& out);

// The check of a notification read for the payment (paymentIban, amount,
// endToEndId): 1 when accepted, kIntegrityHashMismatch, or kWrongNotificationData.
int32_t checkNotification(const PaymentNotification& n, const std::string& paymentIban, double expectedAmount,
                          const std::string& expectedEndToEndId);

}  // namespace qr
