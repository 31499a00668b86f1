#pragma once
// The unique number of a receipt: the local date "YYMMDD" and a counter of the
// receipts of the month, at least 5 digits. The counter counts on from the highest of
// the CHDU's last receipt and the program's own record of the month (its note of the
// numbers it gave, its sales rows, pending sales and outbox entries), and in a new
// month it restarts at 1 unless either holds receipts of that month. A location record
// the CHDU names as its last receipt never steers it, nor does a counter the CHDU cut
// to five digits: the program's record tells which number the cut one is, but only
// while it is current with the CHDU (its mark names the CHDU's last record as the one
// it saw or caused); a record that is behind (an older copy put back), incomplete (a
// note that failed) or of unknown age counts as none. Without a current record the
// CHDU's printed copies are asked (two reads a candidate and day), and where nothing
// tells, the receipt is refused before registration. No state here; what is read comes
// through the caller's functions.
#include "db/ReceiptDatabase.h"
#include "devices/ChduInfo.h"
#include "model/registration/Registration.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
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
    // The program's record of the month was there but not current with the CHDU's last
    // record, and counted as none (the caller logs it).
    bool recordBehind = false;
};

// The CHDU's information record of a month (the argument: year since 1900 and
// month 0-11, day and time 0).
using MonthInfoReader = std::function<CHDU::Info(const std::tm& month)>;

// The words of a mark's `next` besides a number given: a location is being stored (the
// CHDU may name its record from then on; with the count), and the operator's reading of the month's
// last number (--month-last-receipt), which any CHDU record passes once the CHDU's
// printed copies show no later receipt. The reading is followed by the run's token: it
// holds in the run it was given for, so a copy of the record taken before that run's
// first receipt and put back later is of unknown age.
inline constexpr const char* kMarkLocation = "location";
inline constexpr const char* kMarkVouched = "vouched";
// The mark before a location: the word, the month's count then (a record that went on
// to later numbers without marking them is not taken for current) and the day
// ("YYMMDD") the location's record is named by. Only a refused location's record
// (131070) becomes the CHDU's last; one of another day is another location's.
std::string locationMark(uint32_t count, const std::string& day);

// The token of this run of the program (random, made once a process).
const std::string& runToken();

// The program's own record of a month's receipts.
struct MonthRecord {
    uint32_t last = 0;  // the highest receipt number it holds; 0: none
    enum class Reach {
        None,         // it does not know the month (no note, no sales row of it, or no mark)
        SalesRows,    // sales rows only (a refused receipt has none)
        EveryNumber,  // its note of every number it gave in the month, refused receipts too
    } reach = Reach::None;
    // What it knows of the CHDU's last record; a record without one (written before the
    // mark was kept) is of unknown age and counts as none.
    std::optional<ChduMark> mark;
};

// The record of a month from the sales database: its note of the numbers given (none
// for a month without one), its highest sales row and its mark; `noteFailed`: a note or
// mark of the month failed in this run, so the record is incomplete and counts as none
// for the rest of the run.
MonthRecord monthRecordOf(std::optional<uint32_t> noted, uint32_t rowsLast, std::optional<ChduMark> mark,
                          bool noteFailed);

// What the numbering reads besides the CHDU's last receipt; a reader left empty reads
// nothing (no month record, a record that does not know the month, no printed copy).
struct NumberingSources {
    MonthInfoReader readMonth;
    // The program's record of the month ("YYMM").
    std::function<MonthRecord(const std::string& month)> recorded;
    // Whether the CHDU holds the printed copy of receipt `number` on the day (its date
    // fields, time 0): asked only where the CHDU names a location or a counter cut to
    // five digits, to place it without a current record, to see that a record whose
    // mark names that record as before is not behind it, and to check the operator's
    // number.
    std::function<bool(const std::tm& day, uint32_t number)> printed;
    // The run the numbering is in (runToken()): the operator's number of another run is
    // of unknown age.
    std::string run;
};

// The location record numbers a five-digit last receipt may stand for: a refused
// location stored without a number of its own (131070) and the location records
// numbered from kLocationBase by a location number (16 bits) or a second.
constexpr uint32_t kFirstLocationRecord = kLastReceiptNumber + 1;
constexpr uint32_t kLastLocationRecord = registration::kLocationBase + 32767;

// `lastNumber` is the CHDU's last receipt (empty while it holds none); `today` the
// receipt's own local date (its CreateDate), which the number carries. A last receipt of the CHDU, or of its month record, that is not 11 or
// 12 digits throws FmException -999 naming the CHDU's answer; a number past
// kLastReceiptNumber throws FmException kMonthNumbersUsed; a month whose last number
// nothing tells throws FmException kLastNumberUnknown saying what the operator can do;
// the readers' failures pass through.
UniqueNumber makeUniqueNumber(const std::string& lastNumber, const std::tm& today, const NumberingSources& sources);

// Notes the operator's reading of the month's ("YYMM") last receipt number
// (--month-last-receipt): the note raised to it (never lowered) and the month's mark
// made kMarkVouched, so the next receipt counts on from it, whatever the CHDU's last
// record, once the CHDU's printed copies show no later receipt. Database failures raise.
void noteMonthLastReceipt(ReceiptDatabase& database, const std::string& month, uint32_t number,
                          const std::string& run = runToken());

// A receipt's unique number from its date ("YYMMDD") and its counter in the month: the
// counter with at least 5 digits, all of them past 99999.
std::string uniqueNumberText(const std::string& date, unsigned long counter);

}  // namespace orvik::zk7300::bll
