#include "model/answers/JsonAnswers.h"

#include "foundation/FmException.h"
#include "foundation/Json.h"
#include "foundation/Utils.h"
#include "qr/QrHelpers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <limits>
#include <sstream>
#include <string_view>

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kConversionFailure = -999;
constexpr const char* kAmount = "%0.2f";

std::string amountText(double value) { return formatDouble(value, kAmount); }

// The whole text as a decimal int (an optional sign, then digits only).
int wholeInt(const std::string& text) {
    int value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    auto [at, ec] = std::from_chars(begin, end, value);
    if (begin == end || ec != std::errc() || at != end)
        throw FmException(kConversionFailure, "'" + text + "' is not a valid integer value");
    return value;
}

// The leading decimal digits as a number; 0 without any, the largest value on overflow.
uint64_t leadingNumber(const std::string& text) {
    uint64_t value = 0;
    auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)at;
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<uint64_t>::max();
    return ec == std::errc() ? value : 0;
}

// A device text as a JSON string: the device's bytes as they are, but quotes,
// backslashes and control bytes escaped so that no device answer breaks the document.
std::string quoted(const std::string& text) {
    std::ostringstream out;
    out.put('"');
    Json::details::writeEscaped(out, text.data(), text.size());
    out.put('"');
    return out.str();
}

// The text up to its first NUL (device fields are NUL-padded).
std::string cutAtNul(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

std::string formatDouble(double value, const char* format) { return qr::formatNumber(value, format); }

std::string billResultJson(const be::FullInfo& info, const VatRateSlots& rates, const std::string& qrId,
                           bool printed) {
    const double invoice = isNearlyZero(info.invoiceAmount) ? 0.0 : info.invoiceAmount + info.round;
    std::vector<Json::Object> vats;
    double sum = 0;
    for (size_t i = 0; i < rates.size(); ++i) {
        Json::Object vat;
        vat.add("vatRate", static_cast<int>(rates[i]))
            .add("amount", amountText(info.amount[i]))
            .add("tax", amountText(info.tax[i]))
            .add("vatBase", rates[i] != 0 ? amountText(info.amount[i] - info.tax[i]) : std::string("0.00"));
        vats.push_back(std::move(vat));
        sum += info.amount[i];
    }
    if (info.billType == "VK" || info.billType == "VY") sum = info.cashMovementAmount;
    const std::string& d = info.date;
    // DD.MM.YYYY to YYYY-MM-DD; six to nine characters give shortened pieces.
    if (d.size() < 6) throw FmException(kConversionFailure, "invalid string position");
    const std::string date = d.substr(6, 4) + "-" + d.substr(3, 2) + "-" + d.substr(0, 2);

    Json::Object result;
    result.add("VO", amountText(info.vo))
        .add("billAmount", info.invoiceAmount == 0 ? amountText(sum) : std::string("0.00"))
        .add("billMonthNumber", wholeInt(info.billMonthNumber))
        .add("billNumber", leadingNumber(info.billNumber))
        .add("billType", info.uid == be::kLocationUid ? std::string(be::kLocationUid) : info.billType)
        .add("date", date)
        .add("errCode", static_cast<short>(info.errCode))
        .add("invoiceAmount", amountText(invoice))
        .add("okp", info.okp);
    if (!printed) result.add("printed", false);
    result.add("qrId", qrId)
        .add("round", amountText(info.round))
        .add("time", info.time)
        .add("uid", info.uid)
        .add("vats", vats);
    // Only when pending: the POS programs that know nothing of it read the same document.
    if (!info.chduStored) result.add("chduStored", false);
    return Json::toString(result);
}

std::string withVatRates(const std::string& billResult, const VatRateSlots& rates) {
    static constexpr std::string_view kMember = "vatRate";
    std::string out;
    out.reserve(billResult.size());
    std::size_t slot = 0, at = 0;
    const std::size_t size = billResult.size();
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (at < size) {
        if (billResult[at] != '"') {
            out += billResult[at++];
            continue;
        }
        // A string token, escapes included, to its closing quote (or the text's end).
        std::size_t end = at + 1;
        while (end < size && billResult[end] != '"') end += billResult[end] == '\\' ? 2 : 1;
        end = std::min(end + 1, size);
        const std::string_view token(billResult.data() + at, end - at);
        out.append(token);
        at = end;
        if (token.size() != kMember.size() + 2 || token.substr(1, kMember.size()) != kMember) continue;
        // A member name when a colon follows; its number is replaced.
        std::size_t colon = at;
        while (colon < size && isSpace(billResult[colon])) ++colon;
        if (colon >= size || billResult[colon] != ':') continue;
        std::size_t value = colon + 1;
        while (value < size && isSpace(billResult[value])) ++value;
        std::size_t valueEnd = value;
        while (valueEnd < size && (std::isdigit(static_cast<unsigned char>(billResult[valueEnd])) ||
                                   billResult[valueEnd] == '-' || billResult[valueEnd] == '.'))
            ++valueEnd;
        if (valueEnd == value || slot >= rates.size()) continue;
        out.append(billResult, at, value - at);
        out += std::to_string(rates[slot++]);
        at = valueEnd;
    }
    return out;
}

std::string chduSerialText(const std::string& serialBytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < serialBytes.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += '-';
        auto c = static_cast<unsigned char>(serialBytes[i]);
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string deviceStatusJson(const DeviceStatusValues& values) {
    const CHDU::Info& ci = values.chdu;
    char procDate[32] = {};
    std::tm date = ci.lastProcessDate;
    std::strftime(procDate, sizeof procDate, "%Y-%m-%d", &date);
    // A CHDU without a failed receipt reports its field as NUL bytes: no receipt.
    const std::string errorReceipt = cutAtNul(ci.lastErrorReceipt);

    std::string out = "{";
    out += "\"name\":\"CHDU7300\"";
    out += ",\"printerReady\":";
    out += ci.state == '0' ? "true" : "false";
    out += ",\"serialNumber\":\"" + chduSerialText(ci.serialNumber) + "\"";
    out += ",\"spaceTotal\":" + std::to_string(ci.capacity);
    out += ",\"spaceFree\":" + std::to_string(ci.freeCapacity);
    out += ",\"version\":" + quoted(ci.chduVersion);
    out += ",\"type\":" + quoted(ci.model);
    out += ",\"ppekkVersion\":\"3.3.0\"";
    out += ",\"lastReceipt\":" + quoted(ci.lastReceipt);
    out += ",\"lastProcDate\":\"" + std::string(procDate) + "\"";
    out += ",\"certifValid\":" + (values.certificateDate.empty() ? std::string("null") : quoted(values.certificateDate));
    out += ",\"errorReceipt\":" + (errorReceipt.empty() ? std::string("null") : quoted(errorReceipt));
    out += ",\"offlineCount\":" + std::to_string(ci.offlineCount);
    // Only while something waits: the POS programs that know nothing of the outbox
    // read the same document as before.
    if (values.outboxWaiting > 0) out += ",\"outboxWaiting\":" + std::to_string(values.outboxWaiting);
    if (values.outboxSetAside > 0) out += ",\"outboxSetAside\":" + std::to_string(values.outboxSetAside);
    out += ",\"procType\":" + quoted(ci.processorVersion);
    out += ",\"cashCode\":" + quoted(values.cashCode);
    out += ",\"testMode\":";
    out += values.testMode ? "true" : "false";
    out += ",\"vat\":[";
    for (size_t k = 0; k < values.rates.size(); ++k) {
        if (k > 0) out += ',';
        out += "{\"vatId\":" + std::to_string(k + 1) + ",\"vatRate\":" + std::to_string(values.rates[k]) + "}";
    }
    out += "]}";
    return out;
}

}  // namespace orvik::zk7300::bll
