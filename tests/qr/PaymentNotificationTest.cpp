/*
 * Follows a payment notification through its life: building the JSON document, reading it back,
 * and checking it against the payment expected. The integrity hash ties these together, as the
 * builder puts it in and checkNotification compares it with one computed from the caller's own
 * IBAN, amount and id. The clock value is passed in, so documents and fallback times are exact.
 */
#include "qr/PaymentNotification.h"

#include "foundation/CodePage.h"
#include "foundation/JsonReader.h"
#include "support/ScopedTz.h"

#include <gtest/gtest.h>

using namespace qr;
using std::chrono::seconds;

namespace {

// 2025-03-01 10:15:30.250 UTC
const Clock::SystemTime kNow = Clock::SystemTime{seconds{1740824130}} + std::chrono::milliseconds{250};
// The payment's IBAN, which goes into the hash. The documents name SK11 as the creditor account
// and are still accepted, so the hash doesn't rest on that member.
const std::string kIban = "SK0000000000000000000000";

// The amount is inserted as raw JSON, so the caller adds the quotes and can send either a string
// or a number. The other values are placed between quotes unescaped and must not contain quotes or
// backslashes.
std::string notification(const std::string& status, const std::string& currency, const std::string& amount,
                         const std::string& e2e, const std::string& hash) {
    return R"({"transactionStatus":")" + status + R"(","transactionAmount":{"currency":")" + currency +
           R"(","amount":)" + amount + R"(},"endToEndId":")" + e2e + R"(","dataIntegrityHash":")" + hash +
           R"(","creditorAccount":{"iban":"SK11"},"creditorName":"Predajna","receivedAt":"2025-03-01T10:00:00Z"})";
}

}  // namespace

// The hashed text joins IBAN, amount with two decimals, currency and id with a bar, so amounts
// that round to the same cents share a hash.
TEST(PaymentNotification, IntegrityHashVectors) {
    // Computed independently: printf 'SK0000000000000000000000|12.50|EUR|abc' | sha256sum
    EXPECT_EQ(computeIntegrityHash(kIban, 12.5, "abc"),
              "505c4f01442e974ea1ce40f37aab0ba7e15ccb1a8ce97f94d0ee4c1a9f0fb984");
    const std::string zero = "74ea536abae2884c34680884d489033f9f46d555daa05561ada5785c03ccd5f3";
    EXPECT_EQ(computeIntegrityHash(kIban, 0, "abc"), zero);
    EXPECT_EQ(computeIntegrityHash(kIban, 0.00005, "abc"), zero);
    EXPECT_EQ(computeIntegrityHash(kIban, -0.00005, "abc"), zero);  // "-0.00" in the document only
    EXPECT_EQ(notificationAmountText(-0.00005), "-0.00");
    // Rounding carries into the whole part.
    EXPECT_EQ(notificationAmountText(999.999), "1000.00");
    EXPECT_EQ(notificationAmountText(-3), "-3.00");
}

TEST(PaymentNotification, DocumentHasTheFixedLayout) {
    NotificationDocumentFields f;
    f.amount = 12.5;
    f.endToEndId = "abc";
    f.paymentIban = kIban;
    f.creditorIban = "SK11";
    // The name is held in CP1250 and written to the document as UTF-8, with its quotes escaped;
    // reading converts it back.
    f.creditorName = utf8ToCp1250("Predajňa \"U Mlyna\"");
    EXPECT_EQ(buildNotification(f, kNow),
              R"({"transactionStatus":"ACCC","transactionAmount":{"currency":"EUR","amount":"12.50"},)"
              R"("endToEndId":"abc","dataIntegrityHash":"505c4f01442e974ea1ce40f37aab0ba7e15ccb1a8ce97f94d0ee4c1a9f0fb984",)"
              R"("creditorAccount":{"iban":"SK11"},"creditorName":"Predajňa \"U Mlyna\"",)"
              R"("receivedAt":"2025-03-01T10:15:30.250Z"})");
    // Our own document reads back as this payment's notification.
    const PaymentNotification n = readNotification(buildNotification(f, kNow), "", kNow);
    EXPECT_EQ(checkNotification(n, kIban, 12.5, "abc"), kStatusPending);
    EXPECT_EQ(n.creditorName, f.creditorName);
    // The 250 milliseconds appear in the text but are dropped from the time in seconds.
    EXPECT_EQ(n.receivedAtTime, 1740824130);
}

// kStatusPending is the code of an accepted notification; the other rows show which check refuses
// first.
TEST(PaymentNotification, VerificationTable) {
    const std::string good = computeIntegrityHash(kIban, 12.5, "tx1");
    std::string upper = good;
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An amount of 13.00 with its own matching hash still fails on the hash, since the expected
    // one is computed for 12.50. An amount of 99.00 with the hash for 12.50 passes that step and
    // fails on the data. With both a wrong status and a wrong hash, the hash code wins.
    struct Row {
        const char* what;
        std::string payload;
        int32_t code;
    } rows[] = {
        {"accepted", notification("ACCC", "EUR", "\"12.50\"", "tx1", good), kStatusPending},
        {"upper-case hash", notification("ACCC", "EUR", "\"12.50\"", "tx1", upper), kIntegrityHashMismatch},
        {"other amount's hash", notification("ACCC", "EUR", "\"13.00\"", "tx1", computeIntegrityHash(kIban, 13, "tx1")), kIntegrityHashMismatch},
        {"hash checked first", notification("RJCT", "EUR", "\"12.50\"", "tx1", upper), kIntegrityHashMismatch},
        {"status", notification("RJCT", "EUR", "\"12.50\"", "tx1", good), kWrongNotificationData},
        {"currency case", notification("ACCC", "eur", "\"12.50\"", "tx1", good), kWrongNotificationData},
        {"other transaction", notification("ACCC", "EUR", "\"12.50\"", "tx2", good), kWrongNotificationData},
        {"other amount", notification("ACCC", "EUR", "\"99.00\"", "tx1", good), kWrongNotificationData},
        {"amount as a JSON number", notification("ACCC", "EUR", "12.5", "tx1", good), kStatusPending},
        {"other amount as a JSON number", notification("ACCC", "EUR", "99.5", "tx1", good), kWrongNotificationData},
        {"amount as a JSON number with an exponent", notification("ACCC", "EUR", "1.25e1", "tx1", good), kStatusPending},
        {"empty", "{}", kIntegrityHashMismatch},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const PaymentNotification n = readNotification(r.payload, "preset", kNow);
        EXPECT_EQ(checkNotification(n, kIban, 12.5, "tx1"), r.code);
    }
    const PaymentNotification n = readNotification(notification("ACCC", "EUR", "12.5", "tx1", good), "p", kNow);
    EXPECT_EQ(n.amount, "12.50");  // a number reads as the string would
    // The id given by the caller stands in when the document has none. An empty object is
    // readable, whereas the cut-off JSON below throws.
    EXPECT_EQ(readNotification("{}", "preset", kNow).endToEndId, "preset");
    EXPECT_THROW(readNotification("{\"transactionStatus\":", "", kNow), JsonError);
}

// Offsets are taken off to reach UTC: 11:00 at +01:00 and 05:00 at -05:00 are both 10:00Z. A
// fraction is accepted and dropped, but a dot needs digits after it.
TEST(PaymentNotification, ReceivedAtTimes) {
    struct Row {
        const char* text;
        bool ok;
        time_t expected;
    } rows[] = {
        {"2025-03-01T10:00:00Z", true, 1740823200},
        {"2025-03-01T10:00:00.123Z", true, 1740823200},
        {"2025-03-01T11:00:00+01:00", true, 1740823200},
        {"2025-03-01T11:00:00+0100", true, 1740823200},
        {"2025-03-01T05:00:00-05:00", true, 1740823200},
        {"2025-03-01T11:00:00", true, 1740823200},  // no zone: local (Bratislava, UTC+1)
        {"2025-03-01", false, 0},
        {"2025-13-01T10:00:00Z", false, 0},
        {"2025-03-01T10:00:00Zx", false, 0},
        {"2025-03-01T10:00:00.Z", false, 0},
        {"garbage", false, 0},
    };
    // Fixes the local zone, on which the row without a zone depends; on 1 March Bratislava is one
    // hour ahead of UTC.
    testsupport::ScopedTz tz("Europe/Bratislava");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        time_t t = 0;
        EXPECT_EQ(parseIsoTime(r.text, t), r.ok);
        // The time is compared for readable texts alone; what a failed parse leaves in t is not
        // pinned.
        if (r.ok) {
            EXPECT_EQ(t, r.expected);
        }
    }
    // Missing or unreadable: now, written in the document's pattern.
    const PaymentNotification n = readNotification(R"({"receivedAt":"x"})", "", kNow);
    // The fallback text is in UTC although the local zone is still Bratislava.
    EXPECT_EQ(n.receivedAt, "2025-03-01T10:15:30.250Z");
    EXPECT_EQ(n.receivedAtTime, 1740824130);
}
