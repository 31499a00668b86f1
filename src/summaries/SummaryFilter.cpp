/*
 * Builds the shared WHERE clause and the values for its placeholders side by side.
 * buildSummaryWhere starts from the condition on errCode, and the helpers add to it, each
 * condition beginning with " AND". A helper pushes its values in the order of its question marks,
 * so clause and params must be changed together.
 */
#include "summaries/SummaryFilter.h"

#include "db/SQLite3.h"
#include "foundation/Clock.h"
#include "foundation/TimeUtil.h"

#include <chrono>

namespace {

// The month as a half-open text range [prefix, successor): every text that begins
// with "YYYY-MM" and nothing else, exactly what LIKE 'YYYY-MM%' took, but
// searchable through the index. The successor raises the prefix's last character
// ("2026-12" -> "2026-13", "2026-09" -> "2026-0:").
void appendMonth(SummaryFilter& f, time_t moment) {
    std::tm tm = localTime(moment);
    std::string prefix = formatMonth(&tm);
    std::string successor = prefix;
    successor.back() = static_cast<char>(successor.back() + 1);
    f.where += " AND (Receipt.date >= ? AND Receipt.date < ?)";
    f.params.push_back(std::move(prefix));
    f.params.push_back(std::move(successor));
}

// An end earlier than the start means an open range that runs to now; an equal end selects that
// one day. Bounds are whole days: for 2026-03-05 alone they are "2026-03-05" and "2026-03-06". The
// text "2026-03-05 23:59:59" sorts between them, while "2026-03-06 00:00:00" is longer than the
// upper bound and sorts after it, so BETWEEN takes nothing of the next day.
void appendDates(SummaryFilter& f, const Interval& range, time_t now) {
    const time_t end = range.to < range.from ? now : static_cast<time_t>(range.to);
    std::tm start = localTime(static_cast<time_t>(range.from));
    f.where += " AND (Receipt.date BETWEEN ? AND ?)";
    f.params.push_back(formatDate(&start));
    f.params.push_back(dayAfter(end));
}

// One-sided bounds leave the given number out.
void appendNumbers(SummaryFilter& f, const Interval& range) {
    // With both numbers given, BETWEEN includes both ends; with neither, no condition is added.
    const bool from = !range.numberFrom.empty();
    const bool to = !range.numberTo.empty();
    if (from && to) {
        f.where += " AND (Receipt.uniqueNumber BETWEEN ? AND ?)";
        f.params.push_back(range.numberFrom);
        f.params.push_back(range.numberTo);
    } else if (to) {
        f.where += " AND (Receipt.uniqueNumber < ?)";
        f.params.push_back(range.numberTo);
    } else if (from) {
        f.where += " AND (Receipt.uniqueNumber > ?)";
        f.params.push_back(range.numberFrom);
    }
}

}  // namespace

std::string dayAfter(time_t t) {
    using namespace std::chrono;
    const std::tm tm = localTime(t);
    const year_month_day day{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                             std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
    // Going through sys_days carries over month and year ends: 2026-12-31 gives 2027-01-01. Adding
    // to tm_mday alone would give day 32.
    const year_month_day next{sys_days{day} + days{1}};
    std::tm out{};
    out.tm_year = static_cast<int>(next.year()) - 1900;
    out.tm_mon = static_cast<int>(static_cast<unsigned>(next.month())) - 1;
    out.tm_mday = static_cast<int>(static_cast<unsigned>(next.day()));
    return formatDate(&out);
}

SummaryFilter buildSummaryWhere(SummaryKind kind, const Interval& range, const Clock& clock) {
    SummaryFilter f{"WHERE Receipt.errCode == 1", {}};
    switch (kind) {
        case SummaryKind::Daily:
        // Both kinds select the same receipts and ignore the range.
        case SummaryKind::Intermediate:
            f.where += " AND Receipt.summaryId == 0";
            break;
        case SummaryKind::Monthly:
            appendMonth(f, unixNow(clock));
            break;
        case SummaryKind::Filtered:
            // Dates win over the month when both flags are set, while numbers narrow either of
            // them further. With no flag set, the errCode condition alone remains.
            if (range.flags & Interval::ByDates)
                appendDates(f, range, unixNow(clock));
            else if (range.flags & Interval::ByMonth)
                appendMonth(f, static_cast<time_t>(range.from));
            if (range.flags & Interval::ByNumbers) appendNumbers(f, range);
            break;
        case SummaryKind::ByUniqueNumber:
            f.where += " AND (Receipt.uniqueNumber == ?)";
            f.params.push_back(range.numberFrom);
            break;
        // The transaction id also travels in numberFrom.
        case SummaryKind::ByTransactionId:
            f.where += " AND (Receipt.transactionId == ?)";
            f.params.push_back(range.numberFrom);
            break;
    }
    return f;
}
