/*
 * Reads the type and total out of a bill's escape sequences and decides whether an info.json text
 * is that bill's result. What billKind, billType and billTotal find reaches notThisBill in a
 * SentBill, where it is compared with the fields that member() cuts out of the JSON by plain text
 * search. The functions keep no state between calls.
 */
#include "PosResult.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace posclient {

namespace {

// Compares within half a cent, since decimal amounts and their sums are not exact in a double.
bool sameAmount(const std::string& text, double amount) {
    return std::fabs(std::strtod(text.c_str(), nullptr) - amount) < 0.005;
}

}  // namespace

BillKind billKind(const std::string& bill) {
    const auto at = bill.find('\x1B');
    if (at == std::string::npos || at + 1 >= bill.size()) return BillKind::Command;
    switch (bill[at + 1]) {
    case 'b':
    case 'V':
    case 'v':
    case 'B':
        return BillKind::Receipt;
    case 'G':
        return BillKind::Location;
    default:
        return BillKind::Command;
    }
}

std::string billType(const std::string& bill) {
    const auto at = bill.find('\x1B');
    if (at == std::string::npos || at + 1 >= bill.size()) return {};
    switch (bill[at + 1]) {
    case 'b':
        return "PD";
    case 'B':
        return "UF";
    case 'V':
        return "VK";
    case 'v':
        return "VY";
    case 'G':
        return "GPS";
    default:
        return {};
    }
}

std::optional<double> billTotal(const std::string& bill) {
    const auto at = bill.find("\x1Bk");
    if (at == std::string::npos) return std::nullopt;
    const char* begin = bill.c_str() + at + 2;
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // strtod leaves end at begin when no number follows ESC k, which tells a missing amount from a
    // real 0.
    if (end == begin) return std::nullopt;
    // This finds the first escape sequence, which sets the sign; the ESC k matched above
    // guarantees that there is one.
    const auto code = bill.find('\x1B');
    const bool withdrawal = code + 1 < bill.size() && bill[code + 1] == 'v';
    return withdrawal ? -value : value;
}

std::string member(const std::string& json, const std::string& name) {
    // The colon must follow the name directly, and the first match in the text wins.
    const std::string key = "\"" + name + "\":";
    const auto at = json.find(key);
    if (at == std::string::npos) return {};
    size_t from = at + key.size();
    if (from < json.size() && json[from] == '"') {
        const auto end = json.find('"', from + 1);
        return end == std::string::npos ? std::string() : json.substr(from + 1, end - from - 1);
    }
    size_t end = from;
    while (end < json.size() && (std::isdigit(static_cast<unsigned char>(json[end])) || json[end] == '-')) ++end;
    return json.substr(from, end - from);
}

std::string minuteText(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

std::string notThisBill(const std::string& json, const SentBill& sent) {
    const std::string when = member(json, "date") + " " + member(json, "time").substr(0, 5);
    // Year-first, fixed-width text sorts in time order, so a string comparison is enough. A result
    // from the same minute as the sending passes; one without date and time compares as a lone
    // space and is turned down.
    if (when < sent.minute) return "written for " + when + ", before this bill was sent";
    if (member(json, "errCode") != "1") return {};  // a failure or refusal written since
    const std::string type = member(json, "billType");
    if (type != sent.type) return "billType " + type + ", not this bill's " + sent.type;
    if (sent.kind == BillKind::Location) return {};
    if (sent.total) {
        // A missing round parses as 0, which makes both passes of the inner loop the same test.
        const double round = std::strtod(member(json, "round").c_str(), nullptr);
        const std::string amount = member(json, "billAmount");
        const std::string invoice = member(json, "invoiceAmount");
        bool matches = false;
        // Either amount may match, with or without rounding: a total of 10.02 with round -0.02
        // accepts "10.02" and "10.00". An empty text is passed over because it would parse as 0
        // and match a zero total.
        for (const std::string& text : {amount, invoice})
            if (!text.empty())
                for (double r : {0.0, round}) matches = matches || sameAmount(text, *sent.total + r);
        if (!matches) return "amount " + amount + ", not this bill's total";
    }
    if (!sent.numberBefore.empty() && member(json, "billNumber") == sent.numberBefore)
        return "receipt " + sent.numberBefore + ", the one info.json told before this bill";
    return {};
}

}  // namespace posclient
