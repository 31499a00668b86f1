#pragma once
// The report commands of the fiscal printer line: on that line the printer makes the
// daily, intermediate, monthly and range reports itself from a command bill, so the
// model only writes the bill text. Pure functions over the range and the calendar.
#include "summaries/Interval.h"

#include <ctime>
#include <string>

namespace orvik::zk7300::bll {

// Days of the month of `time` (tm_year, tm_mon): 30 for April, June, September and
// November, 28 or (in leap years of the Gregorian calendar) 29 for February, else 31.
int daysInMonth(const std::tm& time);

// The report bills of the fiscal printer.
std::string dailyReportCommand();         // ESC d ESC e
std::string intermediateReportCommand();  // ESC x ESC e
std::string monthlyReportCommand();       // ESC m ESC e
// The range report: receipt numbers (ESC X S) when flag ByNumbers is set, else dates
// (ESC X D, local "%Y%m%d") for ByDates, else the whole month of `from` for ByMonth;
// empty for a range with none of them.
std::string rangeReportCommand(const Interval& range);

}  // namespace orvik::zk7300::bll
