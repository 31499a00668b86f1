#pragma once
// Offline receipts: the identifier of one receipt kept for later registration (a
// date, a time of day and a serial number, read from the texts in which it travels)
// and a filter that selects such receipts by a range of serial numbers or of dates
// and times.
//
// Dates and times are day numbers as the CHDU and the windows count them: days
// since 30 December 1899, the time of day as the fraction of a day.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace EKasa {

// The day number of a calendar day; InvalidDateException (-506) for a day that does
// not exist (month 13, 30 February) or a year outside 1 to 9999.
double encodeDate(int year, int month, int day);
// The fraction of a day of a time of day; InvalidDateException (-506) for a time
// that does not exist (hour 25, minute 60).
double encodeTime(int hour, int minute, int second = 0);

class BillId {
public:
    // The all-zero identifier.
    BillId() = default;
    // From a line of the CHDU's list of offline records: its first 18 digit and "-"
    // characters read as YYYYMMDDhhmmNNNNNN. Fewer give the all-zero identifier; a
    // date or time that does not exist throws InvalidDateException (-506).
    explicit BillId(std::string_view record);

    // A receipt number YYMMDD followed by a 5-digit (11 characters) or 6-digit
    // serial; sets only `brokenDown` and `number`. Ten characters or fewer give the
    // all-zero identifier; fields that are no numbers throw InvalidDateException.
    static BillId fromReceiptNumber(std::string_view receiptNumber);
    // The receipt number that follows `marker` in `receiptText` up to the next CR
    // (the whole text when the marker does not occur); all zero when fewer than 11
    // digit and "-" characters are found there.
    static BillId fromTexts(std::string_view receiptText, std::string_view marker);

    double date = 0;      // the day, time part 0
    double time = 0;      // the time of day, date part 0
    double dateTime = 0;  // date + time
    int32_t number = 0;
    std::tm brokenDown{};  // the same moment for the CHDU commands
};

class BillFilter {
public:
    // A filter for day 0 / for `baseDate`: both bounds on that day at 00:00, numbers 0.
    BillFilter() { reset(); }
    explicit BillFilter(double baseDate) : baseDate(baseDate) { reset(); }

    BillFilter& setDates(double fromDate, double toDate);
    BillFilter& setTimes(double fromTime, double toTime);
    BillFilter& setNumbers(int32_t fromNumber, int32_t toNumber);

    // A serial-number bound is not 0; such a filter ignores dates.
    bool hasNumberRange() const noexcept { return from.number != 0 || to.number != 0; }
    // A bound's day differs from the day the filter was made for.
    bool hasDateRange() const noexcept;

    // The CHDU record lies within the filter, both bounds included: by serial number
    // when there is a number range, else by date and time. The record's identifier
    // is read as BillId(record) reads it (and throws as it does).
    bool matches(std::string_view record) const;

    // The command that makes a printer of type 2 print its unsent data report:
    // ESC @ N with the number range, ESC @ D with the date range, else ESC @ A; each
    // ended by CR ESC e.
    std::string reportCommand() const;

    BillId from;
    BillId to;
    double baseDate = 0;

private:
    void reset() noexcept;
};

}  // namespace EKasa
