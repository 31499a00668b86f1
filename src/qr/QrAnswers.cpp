/*
 * Builds the answers to the POS as JSON text and frames them for sending. Each answer starts from
 * header(), which writes the four members common to all types, then chains its own members and
 * ends with done(). The order of the chained calls is the order of the members in the output, so
 * moving a call changes the answer. Nothing is kept between calls; dates and times are derived
 * from time_t values in the local time zone of the process.
 */
#include "qr/QrAnswers.h"

#include "qr/QrConstants.h"
#include "qr/QrHelpers.h"

#include <cstdio>
#include <ctime>

namespace qr {

namespace {

// A compact JSON object written member by member in the order of the calls.
class OrderedObject {
public:
    // The opening brace is in place from the start, and key() relies on its length of one to
    // recognise the first member.
    OrderedObject() : text_("{") {}
    OrderedObject& string(const char* name, const std::string& value) {
        key(name);
        text_ += '"';
        escape(value);
        text_ += '"';
        return *this;
    }
    OrderedObject& number(const char* name, int64_t value) {
        key(name);
        text_ += std::to_string(value);
        return *this;
    }
    // Returns a closed copy; the object's own text stays open.
    std::string done() { return text_ + "}"; }

private:
    // Names are written without escaping, so they must be plain literals free of quotation marks
    // and backslashes.
    void key(const char* name) {
        if (text_.size() > 1) text_ += ',';
        text_ += '"';
        text_ += name;
        text_ += "\":";
    }
    void escape(const std::string& s) {
        for (const char c : s) {
            // Where char is signed, the CP1250 byte 0xE1 would be negative and pass the test for
            // control characters below; as unsigned it is 225 and is kept.
            const auto u = static_cast<unsigned char>(c);
            switch (c) {
            case '"': text_ += "\\\""; break;
            case '\\': text_ += "\\\\"; break;
            case '\b': text_ += "\\b"; break;
            case '\f': text_ += "\\f"; break;
            case '\n': text_ += "\\n"; break;
            case '\r': text_ += "\\r"; break;
            case '\t': text_ += "\\t"; break;
            default:
                if (u < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", u);
                    text_ += buf;
                } else {
                    text_ += c;
                }
            }
        }
    }
    std::string text_;
};

OrderedObject header(const char* type) {
    OrderedObject o;
    o.string("ReceiptFormat", "ORVIK_JSON")
        .string("Version", std::string(protocolVersion))
        .string("ReceiptType", "QR")
        .string("type", type);
    return o;
}

std::string localDateText(time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 print as 2024-05.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::string localTimeText(time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace

// Fifteen digits hide binary rounding: a sum of 0.1 and 0.2 reads "0.3".
std::string generalAmountText(double amount) { return formatNumber(amount, "%.15g"); }

// The null case takes the same path as a notification without an identifier or with amount "0":
// both fallbacks are decided on the text, after the choice by pointer.
std::string pavrixAnswer(const PaymentNotification* checked, const PavrixAnswerState& state) {
    std::string qrId = checked ? checked->endToEndId : std::string();
    if (qrId.empty()) qrId = state.transactionId;
    std::string value = checked ? checked->amount : std::string("0");
    // An exact comparison of text, so a notified "0.00" is passed on as it stands.
    if (value == "0") value = generalAmountText(state.amount);
    const std::string date = checked ? localDateText(checked->receivedAtTime) : "1899-12-30";
    const std::string time = checked ? localTimeText(checked->receivedAtTime) : "00:00:00";
    return header("PAVRIX")
        .string("QrId", qrId)
        .string("Id", state.requestId)
        .string("Value", value)
        .string("Date", date)
        .string("Time", time)
        .string("IBAN", checked ? checked->iban : std::string())
        .number("errorCode", state.statusCode)
        .string("errorMsg", state.errorText)
        .done();
}

std::string paymeAnswer(const std::string& id, double amount, const std::string& iban) {
    // Value is a JSON string with two decimals, 12.5 giving "12.50", unlike the general form in
    // the PAVRIX answer.
    return header("PAYME").string("Id", id).string("Value", formatNumber(amount, "%0.2f")).string("IBAN", iban).done();
}

std::string qrCodeAnswer(const std::string& transactionId, const std::string& id, const std::string& qrCode,
                         double value, const std::string& iban, int32_t statusCode, const std::string& errorText) {
    // Without a transaction identifier the QrCode member is sent empty even if a code was passed
    // in. The error members are errCode and errMsg here and in NOTIFY, but errorCode and errorMsg
    // in PAVRIX, so the names cannot be shared.
    return header("QRCODE")
        .string("QrId", transactionId)
        .string("Id", id)
        .string("QrCode", transactionId.empty() ? std::string() : qrCode)
        .string("Value", formatNumber(value, "%0.2f"))
        .string("IBAN", iban)
        .number("errCode", statusCode)
        .string("errMsg", errorText)
        .done();
}

std::string notifyAnswer(const PaymentNotification& n, const std::string& id, double amount, int32_t statusCode,
                         const std::string& errorText) {
    // Value comes from the amount argument, not from the notification's own amount text.
    return header("NOTIFY")
        .string("QrId", n.endToEndId)
        .string("Id", id)
        .string("Value", formatNumber(amount, "%0.2f"))
        .string("Date", localDateText(n.receivedAtTime))
        .string("Time", localTimeText(n.receivedAtTime))
        .string("IBAN", n.iban)
        .number("errCode", statusCode)
        .string("errMsg", errorText)
        .done();
}

std::string framePosAnswer(const std::string& answer, uint8_t code) {
    // The code goes out bare, with neither ACK nor length, so the first byte tells the receiver
    // which form follows only if code differs from 0x06.
    if (answer.empty()) return std::string(1, static_cast<char>(code));
    // An answer of 300 bytes has the length 0x012C and is sent as 06 01 2C followed by the text.
    // The length counts bytes of the answer alone, without these three.
    const size_t n = answer.size() & 0xFFFF;
    std::string out;
    out += '\x06';
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(n & 0xFF);
    out += answer;
    return out;
}

}  // namespace qr
