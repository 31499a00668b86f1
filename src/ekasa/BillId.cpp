/*
 * Reads receipt identifiers into dates, times and serial numbers, and filters records by them.
 * Dates are day numbers and times fractions of a day, so the two add up to one comparable stamp.
 * The BillId constructor reads full records, fromReceiptNumber the short form. BillFilter holds
 * two BillId bounds and either tests a record against them or writes them as a report command; in
 * both, a number range goes before dates. Fields that cannot be read end in InvalidDateException
 * through refuse.
 */
#include "ekasa/BillId.h"

#include "ekasa/Identifiers.h"
#include "ekasa/detail/Text.h"
#include "foundation/Utils.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace EKasa {

namespace {

constexpr double kSecondsPerDay = 86400.0;

bool isLeapYear(int y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; callers test the month earlier in the same
// condition. February has 29 days in 2000 but 28 in 1900.
int daysInMonth(int y, int m) noexcept {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// Identifier texts come from the CHDU and from stored receipts; what cannot be read
// is refused with the system's own date error, never with a library exception.
[[noreturn]] void refuse(std::string_view what, std::string_view text) {
    constexpr std::size_t shown = 40;
    std::string message = detail::messageText(what);
    message += text.substr(0, shown);
    throw InvalidDateException(message);
}

int32_t field(std::string_view all, std::size_t pos, std::size_t len) {
    try {
        return toInt(all.substr(pos, len));
    } catch (const std::exception&) {
        refuse("Neplatné číslo v identifikátore dokladu: ", all);
    }
}

}  // namespace

double encodeDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
        char text[48];
        std::snprintf(text, sizeof text, "%d.%d.%d", day, month, year);
        refuse("Neplatný dátum: ", text);
    }
    return detail::dayNumber(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

double encodeTime(int hour, int minute, int second) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        char text[48];
        std::snprintf(text, sizeof text, "%d:%d:%d", hour, minute, second);
        refuse("Neplatný čas: ", text);
    }
    // 12:30:00 is 45000 seconds, about 0.5208 of a day.
    return (hour * 3600 + minute * 60 + second) / kSecondsPerDay;
}

BillId::BillId(std::string_view record) {
    const std::string kept = keepNumberChars(record);
    // Fewer than 18 kept characters leave the default id, and further ones are ignored.
    // "202403151230000042" is read as 15 March 2024, 12:30, number 42, with tm_year 124 and tm_mon
    // 2.
    if (kept.size() < 18) return;
    const std::string_view k(kept.data(), 18);
    const int32_t year = field(k, 0, 4), month = field(k, 4, 2), day = field(k, 6, 2), hour = field(k, 8, 2),
                  minute = field(k, 10, 2), serial = field(k, 12, 6);
    // Checked before the encoders run, so that the message shows the whole identifier rather than
    // the date or time alone.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59)
        refuse("Neplatný dátum alebo čas v identifikátore dokladu: ", k);
    date = encodeDate(year, month, day);
    time = encodeTime(hour, minute);
    dateTime = date + time;
    number = serial;
    brokenDown.tm_year = year - 1900;
    brokenDown.tm_mon = month - 1;
    brokenDown.tm_mday = day;
    brokenDown.tm_hour = hour;
    brokenDown.tm_min = minute;
}

BillId BillId::fromReceiptNumber(std::string_view receiptNumber) {
    BillId id;
    if (receiptNumber.size() <= 10) return id;
    // After YYMMDD the serial has 5 digits in an 11-character number, else 6. "240315000042" gives
    // tm_year 124 (years since 1900), tm_mon 2, day 15 and number 42; date, time and dateTime keep
    // their defaults.
    const std::size_t serialLength = receiptNumber.size() == 11 ? 5 : 6;
    const int32_t year = field(receiptNumber, 0, 2), month = field(receiptNumber, 2, 2),
                  day = field(receiptNumber, 4, 2), serial = field(receiptNumber, 6, serialLength);
    id.brokenDown.tm_year = year + 100;
    id.brokenDown.tm_mon = month - 1;
    id.brokenDown.tm_mday = day;
    id.number = serial;
    return id;
}

BillId BillId::fromTexts(std::string_view receiptText, std::string_view marker) {
    std::string_view taken = receiptText;
    const std::size_t at = receiptText.find(marker);
    // With the marker present, only the text from it up to the next CR counts; otherwise the whole
    // text is used.
    if (at != std::string_view::npos) {
        const std::size_t cr = receiptText.find('\r', at);
        taken = receiptText.substr(at, cr == std::string_view::npos ? std::string_view::npos : cr - at);
    }
    const std::string kept = keepNumberChars(taken);
    if (kept.size() < 11) return {};
    return fromReceiptNumber(kept);
}

void BillFilter::reset() noexcept {
    from = BillId();
    to = BillId();
    from.date = baseDate;
    to.date = baseDate;
}

BillFilter& BillFilter::setDates(double fromDate, double toDate) {
    from.date = fromDate;
    to.date = toDate;
    return *this;
}

BillFilter& BillFilter::setTimes(double fromTime, double toTime) {
    from.time = fromTime;
    to.time = toTime;
    return *this;
}

BillFilter& BillFilter::setNumbers(int32_t fromNumber, int32_t toNumber) {
    from.number = fromNumber;
    to.number = toNumber;
    return *this;
}

bool BillFilter::hasDateRange() const noexcept {
    // Whole days are compared, and one bound off baseDate is enough to make a range.
    const double base = std::trunc(baseDate);
    return std::trunc(from.date) != base || std::trunc(to.date) != base;
}

// Both ends belong to the range: numbers 5 to 9 accept 5 and 9. An exception from reading a
// malformed record passes through.
bool BillFilter::matches(std::string_view record) const {
    const BillId id(record);
    if (hasNumberRange()) return from.number <= id.number && id.number <= to.number;
    return from.date + from.time <= id.dateTime && id.dateTime <= to.date + to.time;
}

namespace {

void appendNumber5(std::string& out, int32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%05d", n);
    out += text;
}

void appendStamp(std::string& out, const BillId& bound) {
    // Day and clock are taken from date and time, because setDates and setTimes do not update
    // dateTime. Seconds are written as 00: 15 March 2024, 12:30 gives 20240315123000.
    const detail::CivilDateTime day = detail::decodeDayNumber(bound.date);
    const detail::CivilDateTime time = detail::decodeDayNumber(bound.time);
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d00", day.year, day.month, day.day, time.hour, time.minute);
    out += text;
}

}  // namespace

std::string BillFilter::reportCommand() const {
    std::string out = "\x1B@";
    // Numbers 1 to 25 give ESC @N0000100025, then CR and ESC e.
    if (hasNumberRange()) {
        out += 'N';
        appendNumber5(out, from.number);
        appendNumber5(out, to.number);
    } else if (hasDateRange()) {
        out += 'D';
        appendStamp(out, from);
        appendStamp(out, to);
    } else {
        out += 'A';
    }
    out += "\r\x1B" "e";
    return out;
}

}  // namespace EKasa
