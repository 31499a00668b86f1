#include "model/registration/ReceiptNumbering.h"

#include "foundation/CodePage.h"
#include "foundation/FmException.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kBadLastReceipt = -999;

// The CHDU's answer as it can be shown in a message: bytes outside printable ASCII as \xNN.
std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// A receipt number as the CHDU reports it: 11 digits (12 once a month passes 99999
// receipts). Anything else would make a wrong or a repeated number; it stops the receipt.
void checkReceiptNumber(const std::string& text, const char* which) {
    bool digits = text.size() == 11 || text.size() == 12;
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    if (!digits)
        throw FmException(kBadLastReceipt, std::string("The CHDU answered '") + shown(text) + "' as its " + which +
                                               ", which is not a receipt number of 11 or 12 digits");
}

// The day a checked receipt number was made on (its date fields, time 0).
std::tm dayOf(const std::string& text) {
    std::tm day{};
    day.tm_year = std::stoi(text.substr(0, 2)) + 100;
    day.tm_mon = std::stoi(text.substr(2, 2)) - 1;
    day.tm_mday = std::stoi(text.substr(4, 2));
    return day;
}

// The receipt the CHDU's last record stands for, counted with the program's own record
// of the month (`recorded`, its highest number), as the counter the next one follows.
// A CHDU that reports six digits names its record's number: one past the month's last
// receipt number is a location record and leaves the program's record to count on. A
// CHDU that cut the number to five digits names one of two receipt numbers, n and
// n + 100000: the one nearer the program's record (the CHDU is at most a receipt ahead
// of it, or behind it while an outbox entry waits), the higher of two as near, so no
// number is given twice. Where n + 100000 may be a location record and n is ahead of
// the record, the CHDU is asked which of the two it holds.
unsigned long counterAfter(const std::string& chduLast, unsigned long recorded, const NumberingSources& sources) {
    const unsigned long named = std::stoul(chduLast.substr(6));
    if (chduLast.size() == 12) return named > kLastReceiptNumber ? recorded : std::max(named, recorded);
    const unsigned long wide = named + 100000;
    auto distance = [recorded](unsigned long n) { return n > recorded ? n - recorded : recorded - n; };
    std::optional<unsigned long> receipt;
    for (unsigned long candidate : {named, wide})
        if (candidate >= 1 && candidate <= kLastReceiptNumber && (!receipt || distance(candidate) <= distance(*receipt)))
            receipt = candidate;
    if (!receipt) return recorded;
    const bool mayBeLocation = wide >= kFirstLocationRecord && wide <= kLastLocationRecord;
    if (*receipt == named && named > recorded && mayBeLocation && sources.holdsLocation &&
        sources.holdsLocation(dayOf(chduLast), static_cast<uint32_t>(wide)))
        return recorded;
    return std::max(*receipt, recorded);
}

}  // namespace

UniqueNumber makeUniqueNumber(const std::string& lastNumber, const std::tm& today, const NumberingSources& sources) {
    char date[16];
    std::strftime(date, sizeof date, "%y%m%d", &today);
    UniqueNumber out;
    out.date = date;

    // An empty last receipt: the CHDU holds none yet.
    if (!lastNumber.empty()) checkReceiptNumber(lastNumber, "last receipt");
    std::string chduLast = lastNumber;
    std::string month = out.date.substr(0, 4);
    if (!chduLast.empty() && chduLast.compare(0, 6, "000000") != 0) {
        const std::string lastDate = chduLast.substr(0, 6);
        if (out.date > lastDate && out.date.substr(0, 4) > chduLast.substr(0, 4)) {
            // A new month: the CHDU may already hold receipts of it.
            std::tm monthStart{};
            monthStart.tm_year = std::stoi(out.date.substr(0, 2)) + 100;
            monthStart.tm_mon = std::stoi(out.date.substr(2, 2)) - 1;
            CHDU::Info info = sources.readMonth ? sources.readMonth(monthStart) : CHDU::Info{};
            if (info.isValid() && info.lastReceipt.compare(0, 4, out.date, 0, 4) == 0) {
                checkReceiptNumber(info.lastReceipt, "last receipt of the month");
                chduLast = info.lastReceipt;
            } else {
                chduLast.clear();
            }
        } else {
            // The same month, or a date gone back: the count of the last receipt's month goes on.
            month = chduLast.substr(0, 4);
        }
    }
    const unsigned long recorded = sources.recordedLast ? sources.recordedLast(month) : 0;
    unsigned long counter = recorded;
    if (!chduLast.empty() && chduLast.compare(0, 6, "000000") == 0)
        // A CHDU that names no record's date holds no receipt: its digits as they are.
        counter = std::max(std::stoul(chduLast.substr(6)), recorded);
    else if (!chduLast.empty())
        counter = counterAfter(chduLast, recorded, sources);
    ++counter;
    if (counter > kLastReceiptNumber)
        throw FmException(kMonthNumbersUsed,
                          utf8ToCp1250("Vyčerpané čísla dokladov v tomto mesiaci") + " (the receipt numbers of 20" +
                              out.date.substr(0, 2) + "-" + out.date.substr(2, 2) + " end at " +
                              std::to_string(kLastReceiptNumber) +
                              ", where the CHDU's location records begin; receipts are refused until the next "
                              "month)");
    out.counter = static_cast<int>(counter);
    out.text = uniqueNumberText(out.date, counter);
    return out;
}

std::string uniqueNumberText(const std::string& date, unsigned long counter) {
    char number[32];
    std::snprintf(number, sizeof number, "%05lu", counter);
    return date + number;
}

}  // namespace orvik::zk7300::bll
