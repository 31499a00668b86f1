/*
 * Builds each report bill as an ESC command, its arguments closed by carriage returns where it has
 * them, and the common ending kEnd. Dates pass through localDay and dayText, so day borders follow
 * the host's time zone.
 */
#include "model/answers/ReportCommands.h"

namespace orvik::zk7300::bll {

namespace {

// The literal is split because 'e' is a hex digit and would otherwise be read as part of the \x
// escape; "d" below needs the same.
const std::string kEnd = "\x1B" "e";

std::tm localDay(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

std::string dayText(const std::tm& tm) {
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &tm);
    return text;
}

}  // namespace

int daysInMonth(const std::tm& time) {
    // tm_mon counts from 0, so 3 is April and 1 is February.
    switch (time.tm_mon) {
    case 3:
    case 5:
    case 8:
    case 10: return 30;
    case 1: {
        const int year = time.tm_year + 1900;
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    default: return 31;
    }
}

std::string dailyReportCommand() { return "\x1B" "d" + kEnd; }
std::string intermediateReportCommand() { return "\x1B" "x" + kEnd; }
std::string monthlyReportCommand() { return "\x1B" "m" + kEnd; }

std::string rangeReportCommand(const Interval& range) {
    if (range.flags & Interval::ByNumbers)
        return "\x1BXS" + range.numberFrom + "\r" + range.numberTo + "\r" + kEnd;
    if (range.flags & Interval::ByDates)
        return "\x1BXD" + dayText(localDay(range.from)) + "\r" + dayText(localDay(range.to)) + "\r" + kEnd;
    if (range.flags & Interval::ByMonth) {
        std::tm day = localDay(range.from);
        // Only the day is changed, which is enough because dayText reads just year, month and day.
        // A `from` in February 2028 gives 20280201 and 20280229; `to` is not used.
        day.tm_mday = 1;
        const std::string first = dayText(day);
        day.tm_mday = daysInMonth(day);
        return "\x1BXD" + first + "\r" + dayText(day) + "\r" + kEnd;
    }
    return {};
}

}  // namespace orvik::zk7300::bll
