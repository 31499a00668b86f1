#pragma once
// The unique number of a receipt: the local date "YYMMDD" and a counter of the
// receipts of the month, at least 5 digits. The counter counts on from the highest of
// the CHDU's last receipt and the program's own record of the month (its note of the
// numbers it gave, its sales rows, pending sales and outbox entries), and in a new
// month it restarts at 1 unless either holds receipts of that month. A location record
// the CHDU names as its last receipt never steers it, nor does a counter the CHDU cut
// to five digits: the program's record tells which number the cut one is; where that
// record does not know the month, the CHDU's printed copies are asked (two reads a
// candidate), and where nothing tells, the receipt is refused before registration. No
// state here; what is read comes through the caller's functions.
#include "devices/ChduInfo.h"
#include "model/registration/Registration.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace orvik::zk7300::bll {

// The last receipt number of a month. The CHDU tells its location records from
// receipts by their number alone: 131071 (0x1FFFF) and up, and 131070 for a refused
// location stored without a number of its own. A receipt numbered among them would be
// taken for a location by the CHDU (never its last receipt, so every later receipt of
// the month would get the same number) and by the outbox and the settle, so the
// numbering ends before them.
constexpr uint32_t kLastReceiptNumber = registration::kLocationBase - 2;
static_assert(kLastReceiptNumber == 131069);
// A receipt that would pass the month's last number is refused before registration
// (not a device error: queries, commands and the next month's receipts go on).
constexpr int16_t kMonthNumbersUsed = -1284;
// Neither the CHDU nor the program's record tells the month's last receipt number (the
// CHDU names a location record or a counter cut to five digits as its last, and the
// program's record does not know the month): refused before registration, so no
// receipt takes a number the service or the CHDU may hold already.
constexpr int16_t kLastNumberUnknown = -1285;

struct UniqueNumber {
    std::string text;  // YYMMDD + counter (5 digits at least)
    int counter = 0;
    std::string date;  // YYMMDD
};

// The CHDU's information record of a month (the argument: year since 1900 and
// month 0-11, day and time 0).
using MonthInfoReader = std::function<CHDU::Info(const std::tm& month)>;

// The program's own record of a month's receipts.
struct MonthRecord {
    uint32_t last = 0;  // the highest receipt number it holds; 0: none
    enum class Reach {
        None,         // it does not know the month (no note, no sales row of it)
        SalesRows,    // sales rows only (a refused receipt has none)
        EveryNumber,  // its note of every number it gave in the month, refused receipts too
    } reach = Reach::None;
};

// What the numbering reads besides the CHDU's last receipt; a reader left empty reads
// nothing (no month record, a record that does not know the month, no printed copy).
struct NumberingSources {
    MonthInfoReader readMonth;
    // The program's record of the month ("YYMM").
    std::function<MonthRecord(const std::string& month)> recorded;
    // Whether the CHDU holds the printed copy of receipt `number` on the day (its date
    // fields, time 0): asked only for a five-digit last receipt the program's record
    // cannot place.
    std::function<bool(const std::tm& day, uint32_t number)> printed;
};

// The location record numbers a five-digit last receipt may stand for: a refused
// location stored without a number of its own (131070) and the location records
// numbered from kLocationBase by a location number (16 bits) or a second.
constexpr uint32_t kFirstLocationRecord = kLastReceiptNumber + 1;
constexpr uint32_t kLastLocationRecord = registration::kLocationBase + 32767;

// `lastNumber` is the CHDU's last receipt (empty while it holds none); `today` the
// local date. A last receipt of the CHDU, or of its month record, that is not 11 or
// 12 digits throws FmException -999 naming the CHDU's answer; a number past
// kLastReceiptNumber throws FmException kMonthNumbersUsed; a month whose last number
// nothing tells throws FmException kLastNumberUnknown saying what the operator can do;
// the readers' failures pass through.
UniqueNumber makeUniqueNumber(const std::string& lastNumber, const std::tm& today, const NumberingSources& sources);

// A receipt's unique number from its date ("YYMMDD") and its counter in the month: the
// counter with at least 5 digits, all of them past 99999.
std::string uniqueNumberText(const std::string& date, unsigned long counter);

}  // namespace orvik::zk7300::bll
