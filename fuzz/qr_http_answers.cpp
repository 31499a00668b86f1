// Answers of the QR payment services as the module takes them: the payment API's
// answer with a new transaction identifier (and the topic it may extend), the status
// answers of both APIs with any status, and MQTT messages through the filter that
// keeps notifications, then read and checked as the payment flow does. Only the
// readers' own errors may come out; an identifier that extends a topic holds no
// character that names other topics.
#include "JumpClock.h"

#include "foundation/FmException.h"
#include "foundation/JsonReader.h"
#include "qr/NotificationConnection.h"
#include "qr/PaymentNotification.h"
#include "qr/PaymeLink.h"
#include "qr/PaymentService.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    fuzzing::JumpClock clock;
    switch (data[0] % 3) {
        case 0: {
            const qr::TransactionIdAnswer a = qr::readTransactionIdAnswer(body, clock);
            if (!a.transactionId.empty() && !a.dated) std::abort();
            if (a.dated && (a.date.size() < 10 || a.time.size() < 8)) std::abort();
            if (qr::isUsableTransactionId(a.transactionId) &&
                a.transactionId.find_first_of("+#/") != std::string::npos)
                std::abort();
            break;
        }
        case 1: {
            HttpAnswer answer;
            answer.answered = (data[0] & 0x80) == 0;
            answer.status = answer.answered ? 100 + (data[0] >> 2 & 0x1F) * 16 % 500 : 0;
            if (data[0] & 0x40) answer.status = 200;
            answer.body = answer.answered ? body : std::string();
            answer.error = answer.answered ? std::string() : body;
            const qr::ServiceStatus s = qr::readApiStatus("https://api.example.invalid/status", answer);
            if (s.answered && answer.status != 200 && (answer.status < 200 || answer.status >= 300)) std::abort();
            break;
        }
        default: {
            if (!qr::isNotificationPayload(body)) break;
            try {
                const qr::PaymentNotification n = qr::readNotification(body, "preset", clock.now());
                (void)qr::checkNotification(n, "SK3112000000198742637541", 12.5, "tx1");
            } catch (const JsonError&) {
            }
        }
    }
    return 0;
}
