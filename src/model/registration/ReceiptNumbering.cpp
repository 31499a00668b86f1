#include "model/registration/ReceiptNumbering.h"

#include "foundation/CodePage.h"
#include "foundation/FmException.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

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

[[noreturn]] void lastNumberUnknown(const std::string& chduLast, const std::string& month, const char* why) {
    throw FmException(kLastNumberUnknown,
                      utf8ToCp1250("Neznáme číslo posledného dokladu v mesiaci") + " (the CHDU's last record " +
                          chduLast + " is " + why + ", and the program's sales record holds no receipt of 20" +
                          month.substr(0, 2) + "-" + month.substr(2, 2) +
                          "; nothing was registered. Put back the sales database (Sales/sales.db) this till used "
                          "this month, or start the program once with --month-last-receipt and the month's last "
                          "receipt number as the printed receipts or the eKasa portal show it)");
}

// The receipt the CHDU's last record stands for, counted with the program's own record
// of the month, as the counter the next one follows. A CHDU that reports six digits
// names its record's number: one past the month's last receipt number is a location
// record, which leaves the program's record to count on. A CHDU that cut the number to
// five digits names one of two receipt numbers, n and n + 100000, or a location record
// n + 100000: the program's record takes the one nearer to it (the CHDU is at most a
// receipt ahead of it, or behind it while an outbox entry waits), the higher of two as
// near. A cut number ahead of every number the program noted giving is no receipt of
// its own: where it may be a location record, it is that one. Without a record of the
// month, the CHDU's printed copies tell a receipt n from n + 100000 (a location prints
// none, nor does a refused receipt); what nothing tells is refused.
unsigned long counterAfter(const std::string& chduLast, const std::string& month, const MonthRecord& recorded,
                           const NumberingSources& sources) {
    using Reach = MonthRecord::Reach;
    const unsigned long named = std::stoul(chduLast.substr(6));
    const unsigned long last = recorded.last;
    const bool known = recorded.reach != Reach::None;
    if (chduLast.size() == 12) {
        if (named <= kLastReceiptNumber) return std::max(named, last);
        if (!known) lastNumberUnknown(chduLast, month, "a location record");
        return last;
    }
    const unsigned long wide = named + 100000;
    const bool wideReceipt = wide <= kLastReceiptNumber;
    const bool wideLocation = wide >= kFirstLocationRecord && wide <= kLastLocationRecord;
    if (named == 0) return std::max(wide, last);                           // 00000: 100000
    if (!wideReceipt && !wideLocation) return std::max(named, last);        // only n reads as a number here
    if (!known) {
        if (wideLocation) lastNumberUnknown(chduLast, month, "a receipt or a location record (its number cut to five digits)");
        auto printed = [&](unsigned long n) {
            return sources.printed && sources.printed(dayOf(chduLast), static_cast<uint32_t>(n));
        };
        if (printed(wide)) return wide;
        if (printed(named)) return named;
        lastNumberUnknown(chduLast, month, "a counter cut to five digits that no printed copy places");
    }
    auto distance = [last](unsigned long n) { return n > last ? n - last : last - n; };
    unsigned long receipt = named;
    if (wideReceipt && distance(wide) <= distance(named)) receipt = wide;
    if (receipt == named && named > last && wideLocation && recorded.reach == Reach::EveryNumber) return last;
    return std::max(receipt, last);
}

}  // namespace

UniqueNumber makeUniqueNumber(const std::string& lastNumber, const std::tm& today, const NumberingSources& sources) {
    char date[16];
    std::strftime(date, sizeof date, "%y%m%d", &today);
    UniqueNumber out;
    out.date = date;
    const std::string month = out.date.substr(0, 4);

    // An empty last receipt: the CHDU holds none yet.
    if (!lastNumber.empty()) checkReceiptNumber(lastNumber, "last receipt");
    std::string chduLast = lastNumber;
    if (!chduLast.empty() && chduLast.compare(0, 6, "000000") != 0 && chduLast.compare(0, 4, month) < 0) {
        // A new month: the CHDU may already hold receipts of it.
        std::tm monthStart{};
        monthStart.tm_year = std::stoi(out.date.substr(0, 2)) + 100;
        monthStart.tm_mon = std::stoi(out.date.substr(2, 2)) - 1;
        CHDU::Info info = sources.readMonth ? sources.readMonth(monthStart) : CHDU::Info{};
        if (info.isValid() && info.lastReceipt.compare(0, 4, month) == 0) {
            checkReceiptNumber(info.lastReceipt, "last receipt of the month");
            chduLast = info.lastReceipt;
        } else {
            chduLast.clear();
        }
    }
    // A last receipt named by a later day or month than today (a clock gone back, or a
    // record named by the service's later time) counts in today's month: counting on
    // from it may leave numbers unused, never gives one twice.
    const MonthRecord recorded = sources.recorded ? sources.recorded(month) : MonthRecord{};
    unsigned long counter = recorded.last;
    if (!chduLast.empty() && chduLast.compare(0, 6, "000000") == 0)
        // A CHDU that names no record's date holds no receipt: its digits as they are.
        counter = std::max(std::stoul(chduLast.substr(6)), counter);
    else if (!chduLast.empty())
        counter = counterAfter(chduLast, month, recorded, sources);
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
