#pragma once
// The unique number of a receipt: the local date "YYMMDD" and a counter of the
// receipts of the month, at least 5 digits. The counter lives only in the numbers
// the CHDU reports back: it follows the CHDU's last receipt, and in a new month it
// restarts at 1 unless the CHDU already holds receipts of that month. No state here;
// the CHDU's month record comes through the caller's function.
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

struct UniqueNumber {
    std::string text;  // YYMMDD + counter (5 digits at least)
    int counter = 0;
    std::string date;  // YYMMDD
};

// The CHDU's information record of a month (the argument: year since 1900 and
// month 0-11, day and time 0).
using MonthInfoReader = std::function<CHDU::Info(const std::tm& month)>;

// `lastNumber` is the CHDU's last receipt (empty while it holds none); `today` the
// local date. A last receipt of the CHDU, or of its month record, that is not 11 or
// 12 digits throws FmException -999 naming the CHDU's answer; a number past
// kLastReceiptNumber throws FmException kMonthNumbersUsed; the month reader's
// failures pass through.
UniqueNumber makeUniqueNumber(const std::string& lastNumber, const std::tm& today, const MonthInfoReader& readMonth);

// A receipt's unique number from its date ("YYMMDD") and its counter in the month: the
// counter with at least 5 digits, all of them past 99999.
std::string uniqueNumberText(const std::string& date, unsigned long counter);

}  // namespace orvik::zk7300::bll
