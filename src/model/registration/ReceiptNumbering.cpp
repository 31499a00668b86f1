#include "model/registration/ReceiptNumbering.h"

#include "foundation/CodePage.h"
#include "foundation/FmException.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>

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
                          chduLast + " is " + why + ", and the program's sales record of 20" + month.substr(0, 2) +
                          "-" + month.substr(2, 2) +
                          " is missing or behind the CHDU; nothing was registered. Put back the sales database "
                          "(Sales/sales.db) as this till left it at its last receipt (an older copy counts as no "
                          "record), or start the program once with --month-last-receipt and the month's last "
                          "receipt number as the printed receipts or the eKasa portal show it (move an "
                          "unreadable Sales/sales.db aside first))");
}

// The mark of the operator's number given in a run.
std::string vouchedIn(const std::string& run) { return std::string(kMarkVouched) + " " + run; }

std::string dayText(const std::tm& day) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
    return text;
}

// The counter after a checked number's date (every digit).
unsigned long counterOf(const std::string& text) { return std::stoul(text.substr(6)); }

bool isNumberText(const std::string& text) {
    return (text.size() == 11 || text.size() == 12) &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the CHDU's last record (checked) names the receipt numbered `given` (a number
// text): the same day, and the counter as the CHDU writes it (cut to five digits in an
// 11-digit record).
bool namesNumber(const std::string& chduLast, const std::string& given) {
    if (!isNumberText(given) || chduLast.compare(0, 6, given, 0, 6) != 0) return false;
    const unsigned long number = counterOf(given);
    return chduLast.size() == 12 ? counterOf(chduLast) == number : counterOf(chduLast) == number % 100000;
}

// A last record that tells no receipt number by itself: a location record, or a counter
// cut to five digits that stands for two numbers or a location.
bool tellsNoNumberAlone(const std::string& chduLast) {
    if (chduLast.empty() || chduLast.compare(0, 6, "000000") == 0) return false;
    const unsigned long named = counterOf(chduLast);
    if (chduLast.size() == 12) return named > kLastReceiptNumber;
    return named != 0 && named + 100000 <= kLastLocationRecord;
}

// A location mark ("location N YYMMDD"): the count and the day; nothing for any other text.
struct LocationMark {
    unsigned long count = 0;
    std::string day;
};
std::optional<LocationMark> locationMarkOf(const std::string& next) {
    const std::string word = std::string(kMarkLocation) + " ";
    const std::size_t space = next.find(' ', word.size());
    if (next.compare(0, word.size(), word) != 0 || space == std::string::npos || space == word.size() ||
        space > word.size() + 6 || next.size() != space + 7)
        return std::nullopt;
    auto digits = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (next[i] < '0' || next[i] > '9') return false;
        return true;
    };
    if (!digits(word.size(), space) || !digits(space + 1, next.size())) return std::nullopt;
    return LocationMark{std::stoul(next.substr(word.size(), space - word.size())), next.substr(space + 1)};
}

// The day a mark's text names, when it is a number of the month; else the month's first.
std::tm markDay(const ChduMark& mark, const std::tm& today) {
    std::tm day{};
    day.tm_year = today.tm_year;
    day.tm_mon = today.tm_mon;
    day.tm_mday = 1;
    for (const std::string* text : {&mark.next, &mark.seen}) {
        if (!isNumberText(*text)) continue;
        const std::tm named = dayOf(*text);
        if (named.tm_year == today.tm_year && named.tm_mon == today.tm_mon && named.tm_mday <= today.tm_mday)
            return named;
    }
    return day;
}

// The first day from `last` back to `first` (days of one month) on which the CHDU holds
// the printed copy of receipt `number`.
std::optional<std::tm> printedOn(const NumberingSources& sources, std::tm last, int first, unsigned long number) {
    if (!sources.printed || number > kLastReceiptNumber) return std::nullopt;
    for (std::tm day = last; day.tm_mday >= std::max(first, 1); --day.tm_mday)
        if (sources.printed(day, static_cast<uint32_t>(number))) return day;
    return std::nullopt;
}

// Whether the record is current with the CHDU's last record as read (`chduLast`,
// before a new month's record replaced it): its mark names it as the record it saw or
// as the one its last number (or a location) made. A record whose mark names a location
// or a cut counter as before may be a copy taken then and put back after the till went
// on and stored a like-named record: the printed copy of the number after the record's
// last, on a day since the mark, shows that it is behind. The record's last is raised
// to the number its mark names the CHDU as holding.
bool currentWithChdu(MonthRecord& record, const std::string& chduLast, const std::tm& today,
                     const NumberingSources& sources) {
    if (!record.mark) return false;
    const ChduMark& mark = *record.mark;
    // The number the mark gave (the location's count): a record holding a later one went
    // on without marking it.
    const std::optional<LocationMark> locationMark = locationMarkOf(mark.next);
    const bool location = locationMark.has_value();
    std::optional<unsigned long> given;
    if (location)
        given = locationMark->count;
    else if (isNumberText(mark.next))
        given = counterOf(mark.next);
    if (!given || record.last > *given) return false;
    if (!location && !chduLast.empty() && namesNumber(chduLast, mark.next)) {
        record.last = static_cast<uint32_t>(*given);
        return true;
    }
    // The location's record as the CHDU names it: a refused location's 131070 (five digits
    // cut it to 31070) of the location's day.
    const bool locationsRecord = location && (chduLast == locationMark->day + "131070" ||
                                              chduLast == locationMark->day + "31070");
    if (chduLast != mark.seen && !locationsRecord) return false;
    // The CHDU names what it named when the mark was written: the count then was the
    // number before the one given (the location's count).
    record.last = std::max<uint32_t>(record.last, static_cast<uint32_t>(location ? *given : *given - 1));
    if (!tellsNoNumberAlone(chduLast)) return true;
    // A like-named record since (a copy put back): the printed copy of the number after
    // the count, or of a receipt past it that the CHDU's last record may name.
    const int since = markDay(mark, today).tm_mday;
    if (printedOn(sources, today, since, record.last + 1)) return false;
    const unsigned long named = counterOf(chduLast);
    for (unsigned long receipt : {named, named + 100000})
        if (chduLast.size() == 11 && receipt > record.last + 1 && printedOn(sources, today, since, receipt)) return false;
    return true;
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
        // A refused location is stored as 131070, which a five-digit CHDU names 31070:
        // receipt 31070's copy, printed long before, tells nothing of what followed it.
        if (wide == kFirstLocationRecord) lastNumberUnknown(chduLast, month, "a receipt or a refused location's record");
        // A receipt's printed copy is named by its own day, the day its number names
        // (one an earlier version named by the service's later time lies on a day
        // before): that day first, then the month's earlier days. A location prints
        // none: a printed receipt n is the last receipt where no later one was printed.
        const std::tm lastDay = dayOf(chduLast);
        for (std::tm day = lastDay; day.tm_mday >= 1; --day.tm_mday) {
            if (wideReceipt && printedOn(sources, day, day.tm_mday, wide)) return std::max(wide, last);
            if (printedOn(sources, day, day.tm_mday, named)) {
                if (wideLocation && printedOn(sources, lastDay, day.tm_mday, named + 1)) break;
                return std::max(named, last);
            }
        }
        lastNumberUnknown(chduLast, month,
                          wideLocation ? "a receipt or a location record (its number cut to five digits) that no "
                                         "printed copy places"
                                       : "a counter cut to five digits that no printed copy places");
    }
    auto distance = [last](unsigned long n) { return n > last ? n - last : last - n; };
    unsigned long receipt = named;
    if (wideReceipt && distance(wide) <= distance(named)) receipt = wide;
    // Just past the note it may also be the next receipt whose note failed: counted as
    // that receipt (one number unused where it was the location), never repeated.
    if (receipt == named && named > last + 1 && wideLocation && recorded.reach == Reach::EveryNumber) return last;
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
    MonthRecord recorded = sources.recorded ? sources.recorded(month) : MonthRecord{};
    // The operator's number: a later receipt's printed copy on one of the month's days
    // shows it too low (the record then as none; where the CHDU cannot place the number
    // either, the refusal names the copy found). Any other record is judged by its mark.
    std::string refuted;
    bool behind = false;
    if (recorded.mark && recorded.mark->next == vouchedIn(sources.run)) {
        if (const auto day = printedOn(sources, today, 1, recorded.last + 1)) {
            refuted = "the last receipt number given with --month-last-receipt, " + std::to_string(recorded.last) +
                      ", is below the month's last receipt: the CHDU holds the printed copy of receipt " +
                      std::to_string(recorded.last + 1) + " of " + dayText(*day);
            behind = true;
        }
    } else if (recorded.mark && recorded.reach != MonthRecord::Reach::None) {
        // Behind the CHDU (an older copy put back), or a note that failed: as none.
        behind = !currentWithChdu(recorded, lastNumber, today, sources);
    }
    if (behind) {
        recorded.reach = MonthRecord::Reach::None;
        out.recordBehind = true;
    }
    unsigned long counter = recorded.last;
    if (!chduLast.empty() && chduLast.compare(0, 6, "000000") == 0)
        // A CHDU that names no record's date holds no receipt: its digits as they are.
        counter = std::max(std::stoul(chduLast.substr(6)), counter);
    else if (!chduLast.empty()) {
        try {
            counter = counterAfter(chduLast, month, recorded, sources);
        } catch (const FmException& e) {
            if (refuted.empty() || e.code() != kLastNumberUnknown) throw;
            throw FmException(kLastNumberUnknown, utf8ToCp1250("Neznáme číslo posledného dokladu v mesiaci") + " (" +
                                                      refuted + ", and the CHDU's last record " + chduLast +
                                                      " tells no number; nothing was registered. Start the program "
                                                      "once with --month-last-receipt and the month's true last "
                                                      "receipt number)");
        }
    }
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

MonthRecord monthRecordOf(std::optional<uint32_t> noted, uint32_t rowsLast, std::optional<ChduMark> mark,
                          bool noteFailed) {
    MonthRecord record;
    record.last = std::max(noted.value_or(0), rowsLast);
    // A note or mark that failed leaves the record incomplete (and the operator's number
    // unspent): as none. Without a mark it is of unknown age: as none too.
    if (noteFailed) mark.reset();
    if (!mark) return record;
    record.mark = std::move(mark);
    if (noted && !noteFailed)
        record.reach = MonthRecord::Reach::EveryNumber;
    else if (noted || record.last > 0)
        record.reach = MonthRecord::Reach::SalesRows;
    return record;
}

void noteMonthLastReceipt(ReceiptDatabase& database, const std::string& month, uint32_t number,
                          const std::string& run) {
    database.noteNumberGiven(month, number);
    database.noteChduMark(month, ChduMark{"", vouchedIn(run)});
}

std::string locationMark(uint32_t count, const std::string& day) {
    return std::string(kMarkLocation) + " " + std::to_string(count) + " " + day;
}

const std::string& runToken() {
    static const std::string token = [] {
        std::random_device device;
        char text[40];
        std::snprintf(text, sizeof text, "%08x%08x%08x", device(), device(), static_cast<unsigned>(::getpid()));
        return std::string(text);
    }();
    return token;
}

std::string uniqueNumberText(const std::string& date, unsigned long counter) {
    char number[32];
    std::snprintf(number, sizeof number, "%05lu", counter);
    return date + number;
}

}  // namespace orvik::zk7300::bll
