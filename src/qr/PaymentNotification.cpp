/*
 * Writes the bank's payment notification as JSON, reads one back into a record and decides whether
 * it belongs to the awaited payment. Writing and checking both go through computeIntegrityHash and
 * the same amount formatting, so a change to either alters what is sent and what is accepted. A
 * received payload passes through readNotification first, which fills gaps with defaults, and then
 * through checkNotification, which compares the record with the caller's expected values. The
 * functions share no mutable state.
 */
#include "qr/PaymentNotification.h"

#include "foundation/CodePage.h"
#include "foundation/OpenSSLv2.h"
#include "foundation/TimeUtil.h"
#include "qr/QrHelpers.h"
#include "qr/QrJson.h"
#include "foundation/JsonReader.h"

#include <optional>

#include <cmath>
#include <cstdio>

namespace qr {

const std::string kNoTransactionIdText = "Nepodarilo sa ziskat Qr identifikator.";
const std::string kNoNotificationText = "Notifikacny server neodpoveda, alebo nie su dostupne data.";
const std::string kNoNotificationServerText = utf8ToCp1250("Nepodarilo sa spojit s notifikacným serverom.");
const std::string kWrongNotificationDataText = utf8ToCp1250("Chyba v návratových údajoch z NOP servera");
const std::string kIntegrityHashMismatchText =
    utf8ToCp1250("Chyba kontrolného súčtu v údajoch prijatých z NOP servera.");

namespace {

// Amounts around zero take a fixed text, so a tiny negative such as -0.00005 hashes as "0.00" and
// not as "-0.00".
std::string hashAmountText(double amount) {
    return std::fabs(amount) > 0.0001 ? notificationAmountText(amount) : std::string("0.00");
}

void appendJsonString(std::string& out, std::string_view utf8) {
    out.push_back('"');
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
}

// Writes no separator: the caller puts the commas between members.
void member(std::string& out, std::string_view name, std::string_view utf8Value) {
    appendJsonString(out, name);
    out.push_back(':');
    appendJsonString(out, utf8Value);
}

}  // namespace

std::string notificationAmountText(double amount) { return formatNumber(amount, "%3.2f"); }

// The joined text is converted to UTF-8 before hashing, so an accented CP1250 character counts
// with its UTF-8 bytes.
std::string computeIntegrityHash(const std::string& iban, double amount, const std::string& endToEndId) {
    const std::string text = iban + "|" + hashAmountText(amount) + "|EUR|" + endToEndId;
    const Sha256Digest d = sha256Digest(cp1250ToUtf8(text));
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (uint8_t b : d) {
        // High half first: the byte 0xA7 gives "a7", so the 32 bytes make 64 characters.
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0xF]);
    }
    return out;
}

std::string notificationTime(Clock::SystemTime at) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
    // Rounds down for moments before 1970 too, which keeps the milliseconds within 0 to 999: ms =
    // -1 gives secs = -1 and millis = 999, where plain division would give 0 and -1.
    const time_t secs = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const int millis = static_cast<int>(ms - static_cast<long long>(secs) * 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buf;
}

std::string buildNotification(const NotificationDocumentFields& f, Clock::SystemTime now) {
    // The hash takes the IBAN of this payment, while creditorAccount below carries creditorIban;
    // the two fields may differ.
    const std::string hash = computeIntegrityHash(f.paymentIban, f.amount, f.endToEndId);
    std::string out = "{";
    member(out, "transactionStatus", "ACCC");
    out += ",\"transactionAmount\":{";
    member(out, "currency", "EUR");
    out.push_back(',');
    member(out, "amount", notificationAmountText(f.amount));
    out += "},";
    member(out, "endToEndId", cp1250ToUtf8(f.endToEndId));
    out.push_back(',');
    member(out, "dataIntegrityHash", hash);
    out += ",\"creditorAccount\":{";
    member(out, "iban", cp1250ToUtf8(f.creditorIban));
    out += "},";
    member(out, "creditorName", cp1250ToUtf8(f.creditorName));
    out.push_back(',');
    member(out, "receivedAt", notificationTime(now));
    out.push_back('}');
    return out;
}

bool parseIsoTime(std::string_view s, time_t& out) {
    // Reads exactly n decimal digits at a position and checks the length itself, so it may be
    // called beyond the end of the text.
    auto digits = [&s](size_t at, size_t n, int& v) {
        if (at + n > s.size()) return false;
        v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            v = v * 10 + (s[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, se;
    // The order matters: the length test stands before the first direct index, and 19 characters
    // cover everything up to the seconds.
    if (!digits(0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' || !digits(8, 2, d) ||
        (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi) ||
        s[16] != ':' || !digits(17, 2, se))
        return false;
    // Second 60 is let through for a leap second; the conversion carries it into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return false;
    size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const size_t f = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        // A point needs at least one digit after it. The fraction is then skipped, since the
        // result holds whole seconds.
        if (i == f) return false;
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    if (i == s.size()) {
        // With -1 mktime works out itself whether summer time applied at that local time.
        tm.tm_isdst = -1;
        out = mktime(&tm);
        return out != static_cast<time_t>(-1);
    }
    long offset = 0;
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        const int sign = s[i] == '-' ? -1 : 1;
        int oh, om;
        if (!digits(i + 1, 2, oh)) return false;
        size_t j = i + 3;
        // The colon is optional, so +02:00 and +0200 read alike.
        if (j < s.size() && s[j] == ':') ++j;
        if (!digits(j, 2, om) || oh > 23 || om > 59) return false;
        // The offset is what local time is ahead of UTC, hence subtracted below: 12:00+02:00 gives
        // 7200 and the moment 10:00 UTC.
        offset = sign * (oh * 3600L + om * 60L);
        i = j + 2;
    } else {
        return false;
    }
    // Text left over after the zone makes the whole time invalid.
    if (i != s.size()) return false;
    out = timegm(&tm) - offset;
    return true;
}

namespace {
// The first member named key whose value is a JSON number, anywhere in the text.
std::optional<double> jsonNumberMember(std::string_view payloadUtf8, const std::u16string& key) {
    try {
        JsonReader reader(utf8ToUtf16(payloadUtf8));
        reader.parse();
        const std::u16string value = reader.get(key, true);
        // The character test keeps texts such as true or null away from parseFloat.
        if (value.empty() || value.find_first_not_of(u"-+.0123456789eE") != std::u16string::npos) return std::nullopt;
        const double d = parseFloat(value, u'.');
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
}  // namespace

PaymentNotification readNotification(std::string_view payload, const std::string& presetEndToEndId,
                                     Clock::SystemTime now) {
    PaymentNotification n;
    n.endToEndId = presetEndToEndId;
    QrJson json;
    // Leaves the field as it was when the key is missing, so the presets survive: "0.00" for the
    // amount and presetEndToEndId for the identifier. The result tells the amount step below
    // whether it needs its fallback.
    auto read = [&](std::string_view key, std::string& field) {
        auto item = json.getJsonValue(payload, key, true);
        if (item) field = item->text;
        return item.has_value();
    };
    read("transactionStatus", n.transactionStatus);
    read("currency", n.currency);
    if (!read("amount", n.amount)) {
        // The module's reader gives no item for a number with a fraction; a bank that
        // writes the amount as a JSON number means the same amount as the string.
        if (auto number = jsonNumberMember(payload, u"amount")) n.amount = notificationAmountText(*number);
    }
    read("endToEndId", n.endToEndId);
    read("dataIntegrityHash", n.dataIntegrityHash);
    read("iban", n.iban);
    read("creditorName", n.creditorName);
    read("receivedAt", n.receivedAt);
    time_t t = 0;
    // Text and time are replaced together, so both name the same moment even when the received
    // text was unreadable.
    if (!n.receivedAt.empty() && parseIsoTime(n.receivedAt, t)) {
        n.receivedAtTime = t;
    } else {
        n.receivedAtTime = std::chrono::system_clock::to_time_t(now);
        n.receivedAt = notificationTime(now);
    }
    return n;
}

int32_t checkNotification(const PaymentNotification& n, const std::string& paymentIban, double expectedAmount,
                          const std::string& expectedEndToEndId) {
    // The hash is computed from the expected values, not from the received fields, and comes
    // first: a notification that fails several checks reports the hash mismatch.
    if (n.dataIntegrityHash != computeIntegrityHash(paymentIban, expectedAmount, expectedEndToEndId))
        return kIntegrityHashMismatch;
    if (n.transactionStatus != "ACCC" || n.currency != "EUR") return kWrongNotificationData;
    // The hash covers these too, but a sender that knows the scheme could hash
    // anything: the notification must be for this very payment.
    if (n.endToEndId != expectedEndToEndId) return kWrongNotificationData;
    // Both amounts are compared as two-decimal text, so a received "12.5" equals an expected 12.50
    // and binary rounding of the doubles does not matter.
    const double received = parseFloat(cp1250ToUtf16(n.amount), u'.');
    if (n.amount.empty() || hashAmountText(received) != hashAmountText(expectedAmount)) return kWrongNotificationData;
    return kStatusPending;
}

}  // namespace qr
