#pragma once
// The selection of receipts for a summary: the WHERE clause every summary query
// shares. Outside values (dates, receipt numbers, transaction ids) never enter the
// SQL text; they are placeholders whose values come in params, in order. Dates are
// ranges on the stored text ("YYYY-MM-DD HH:MM:SS", local time), so the index on
// Receipt(date) serves both the date range and the month.
#include "summaries/Interval.h"
#include "summaries/SaleSummary.h"

#include <ctime>
#include <string>
#include <vector>

class Clock;

struct SummaryFilter {
    std::string where;                // "WHERE Receipt.errCode == 1 ..."
    std::vector<std::string> params;  // values of its '?', in order
};

// Kinds 0 and 2 take the open receipts, 1 the current month, 3 the range's dates,
// month and numbers, 4 and 5 the receipt sought; every kind only receipts
// registered without error. The clock gives "now" (month, open end of a range).
SummaryFilter buildSummaryWhere(SummaryKind kind, const Interval& range, const Clock& clock);

// "YYYY-MM-DD" of the calendar day after the local day of t (calendar arithmetic,
// so a 23- or 25-hour day changes nothing).
std::string dayAfter(time_t t);
