// The selection of receipts: the WHERE clause with its bound values, the calendar
// arithmetic of date ranges, the month as a text range, and that the summary
// queries of the open day and of date and number ranges reach the receipts through
// an index.
#include "SummaryFixture.h"

#include "summaries/SummaryFilter.h"

#include <algorithm>

namespace sumtest {
namespace {

using testsupport::localInstant;

// Midnight is the default hour here, while localInstant defaults to noon, so h is passed on
// explicitly.
time_t at(int y, int mo, int d, int h = 0) { return std::chrono::system_clock::to_time_t(localInstant(y, mo, d, h)); }

// The clock stands still at 14 December 2026, 10:00. Two rows depend on it: the monthly one takes
// its month from the clock, and the reversed date range ends on the clock's day, which gives the
// upper bound "2026-12-15".
TEST(SummaryFilter, ClauseAndValuesByKindAndRange) {
    ManualClock clock(localInstant(2026, 12, 14, 10));
    struct Case {
        const char* name;
        SummaryKind kind;
        Interval range;
        const char* where;
        std::vector<std::string> params;
    };
    // Each expected clause starts with this condition, so even a filter without flags or with an
    // unknown kind keeps receipts with another errCode out.
    const std::string base = "WHERE Receipt.errCode == 1";
    // The bounds are compared as text. For dates the upper one is the day after the end:
    // "2026-03-31 23:59:59" sorts below "2026-04-01", while "2026-04-01 00:00:00" is longer and
    // sorts above it, so BETWEEN leaves the next midnight out. For a month the last character goes
    // up by one, so "2026-09" ends before "2026-0:". An empty numberFrom leaves just the strict
    // upper comparison. Apostrophes reach the parameters unchanged because they are bound, not
    // pasted into the SQL.
    const Case cases[] = {
        {"daily", SummaryKind::Daily, {}, " AND Receipt.summaryId == 0", {}},
        {"intermediate", SummaryKind::Intermediate, {}, " AND Receipt.summaryId == 0", {}},
        {"monthly: the clock's month", SummaryKind::Monthly, {}, " AND (Receipt.date >= ? AND Receipt.date < ?)",
         {"2026-12", "2026-13"}},
        {"dates", SummaryKind::Filtered, {at(2026, 3, 1), at(2026, 3, 31, 18), "", "", Interval::ByDates},
         " AND (Receipt.date BETWEEN ? AND ?)", {"2026-03-01", "2026-04-01"}},
        {"dates ending before they start end today", SummaryKind::Filtered,
         {at(2026, 12, 1), at(2026, 11, 1), "", "", Interval::ByDates}, " AND (Receipt.date BETWEEN ? AND ?)",
         {"2026-12-01", "2026-12-15"}},
        {"month of September", SummaryKind::Filtered, {at(2026, 9, 17), 0, "", "", Interval::ByMonth},
         " AND (Receipt.date >= ? AND Receipt.date < ?)", {"2026-09", "2026-0:"}},
        {"numbers", SummaryKind::Filtered, {0, 0, "a'b", "c", Interval::ByNumbers},
         " AND (Receipt.uniqueNumber BETWEEN ? AND ?)", {"a'b", "c"}},
        {"month and numbers", SummaryKind::Filtered, {at(2026, 1, 5), 0, "", "x", Interval::ByMonth | Interval::ByNumbers},
         " AND (Receipt.date >= ? AND Receipt.date < ?) AND (Receipt.uniqueNumber < ?)", {"2026-01", "2026-02", "x"}},
        {"no flags", SummaryKind::Filtered, {at(2026, 1, 5), 0, "1", "2", 0}, "", {}},
        {"by number", SummaryKind::ByUniqueNumber, {0, 0, "' OR 1=1 --", "", Interval::OneReceipt},
         " AND (Receipt.uniqueNumber == ?)", {"' OR 1=1 --"}},
        {"by transaction id", SummaryKind::ByTransactionId, {0, 0, "T'1", "", 0}, " AND (Receipt.transactionId == ?)",
         {"T'1"}},
        {"unknown kind: all valid receipts", static_cast<SummaryKind>(9), {}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SummaryFilter f = buildSummaryWhere(c.kind, c.range, clock);
        EXPECT_EQ(f.where, base + c.where);
        // The vector comparison also fixes the order, which must follow the question marks from
        // left to right.
        EXPECT_EQ(f.params, c.params);
    }
}

// Adding 24 hours to midnight of 25 October gives 23:00 of the same day where the clock goes back.
// In a process time zone without clock changes the rows still hold, but they no longer tell
// calendar steps from 24-hour steps. The February rows cover a leap year, 2028, and a common one,
// 2027.
TEST(SummaryFilter, DayAfterIsCalendarArithmetic) {
    struct Case {
        time_t t;
        const char* next;
    };
    const Case cases[] = {
        {at(2026, 10, 25, 0), "2026-10-26"},   // 25 hours: midnight + 24 h is still the 25th
        {at(2026, 10, 25, 23), "2026-10-26"},
        {at(2026, 3, 29, 0), "2026-03-30"},    // 23 hours
        {at(2026, 12, 31, 12), "2027-01-01"},
        {at(2028, 2, 28, 12), "2028-02-29"},
        {at(2027, 2, 28, 12), "2027-03-01"},
    };
    for (const Case& c : cases) EXPECT_EQ(dayAfter(c.t), c.next) << c.t;
}

TEST(SummaryFilter, MonthRangeTakesWhatLikeTook) {
    RawDb db(":memory:");
    db.exec("CREATE TABLE R(date DATE)");
    // The odd values probe the edges of the prefix: "2026-12x" and "2026-120" match LIKE and also
    // sort between "2026-12" and "2026-13", while "2026-1" is a shorter prefix and sorts before
    // both.
    for (const char* t : {"2026-12-01 00:00:00", "2026-12-31 23:59:59", "2026-12", "2026-12x", "2026-11-30 23:59:59",
                          "2026-13-01 00:00:00", "2027-01-01 00:00:00", "2026-1", "2026-120", "2026-12-00"})
        db.exec(std::string("INSERT INTO R VALUES('") + t + "')");
    // An integer in the column: SQLite sorts numbers before text, so the range misses it, and as
    // the text 20261201 it lacks the dash that LIKE asks for.
    db.exec("INSERT INTO R VALUES(20261201)");
    for (const char* month : {"2026-12", "2026-09"}) {
        std::string successor = month;
        // For "2026-09" this gives "2026-0:", as ':' follows '9' in ASCII. An upper bound of
        // "2026-10" would let the row "2026-1" in, which LIKE does not match.
        successor.back() = static_cast<char>(successor.back() + 1);
        EXPECT_EQ(db.rows(std::string("SELECT date FROM R WHERE date LIKE '") + month + "%' ORDER BY rowid"),
                  db.rows(std::string("SELECT date FROM R WHERE date >= '") + month + "' AND date < '" + successor +
                          "' ORDER BY rowid"))
            << month;
    }
}

// Every statement the summary runs, with its values, recorded through SQLite's trace.
class QueryPlanTest : public SummaryTest {
protected:
    // Writes the fixture through a service of its own, reads one summary and returns the receipt,
    // payment and item queries in the order they ran. The service is gone when this returns, so
    // the caller can open or remove the file.
    std::vector<std::string> statementsOf(SummaryKind kind, const Interval& range) {
        ReceiptDatabase::Options o;
        o.clock = &clock;
        o.afterOpen = [this](sqlite3* db) {
            sqlite3_trace_v2(
                db, SQLITE_TRACE_STMT,
                [](unsigned, void* self, void* stmt, void*) {
                    // The expanded text carries the bound values as literals, so it can be
                    // explained later on another connection without binding anything. SQLite
                    // allocates it, hence sqlite3_free; it can be null when memory runs out.
                    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
                    if (sql) static_cast<QueryPlanTest*>(self)->traced.emplace_back(sql);
                    sqlite3_free(sql);
                    return 0;
                },
                this);
        };
        SummaryService service(dbPath(), 40, o);
        service.tenderNames = {"Hotovost"};
        writeFixture(service);
        // The inserts of the fixture were traced as well; only what readSummary runs may remain.
        traced.clear();
        service.readSummary("CHDU-1", kind, range);
        std::vector<std::string> out;
        // The receipts through the filter; their payments and items through the
        // filter again (the join), by receipt id or by a range of item ids.
        for (const std::string& s : traced)
            if (s.find("WHERE Receipt.errCode == 1") != std::string::npos ||
                s.find(".receiptId BETWEEN") != std::string::npos || s.find("Item.id BETWEEN") != std::string::npos)
                out.push_back(s);
        return out;
    }
    std::vector<std::string> traced;
};

TEST_F(QueryPlanTest, OpenDayAndRangesUseAnIndex) {
    Interval dates;
    dates.flags = Interval::ByDates;
    dates.from = at(2026, 12, 1);
    dates.to = at(2026, 12, 14);
    Interval numbers;
    numbers.flags = Interval::ByNumbers;
    numbers.numberFrom = "26121400001";
    numbers.numberTo = "26121400009";
    struct Case {
        const char* name;
        SummaryKind kind;
        Interval range;
        const char* index;
    };
    const Case cases[] = {
        {"daily", SummaryKind::Daily, {}, "idx_receipt_summaryId"},
        {"intermediate", SummaryKind::Intermediate, {}, "idx_receipt_summaryId"},
        {"date range", SummaryKind::Filtered, dates, "idx_receipt_date"},
        {"number range", SummaryKind::Filtered, numbers, "idx_receipt_uniqueNumber"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // statementsOf writes the fixture each time, so a file left from the previous case would
        // hold the receipts twice.
        std::filesystem::remove(dbPath());
        const std::vector<std::string> statements = statementsOf(c.kind, c.range);
        // Without this an empty list would skip the loop below and the case would pass unchecked.
        ASSERT_GE(statements.size(), 3u);  // the receipts, their payments, their items
        RawDb raw(dbPath());
        for (const std::string& sql : statements) {
            const std::vector<std::string> plan = raw.rows("EXPLAIN QUERY PLAN " + sql);
            std::string all;
            // RawDb joins the columns with '|', and the plan's description is the last column, so
            // the text after the last '|' is the part to search.
            for (const std::string& row : plan) all += row.substr(row.rfind('|') + 1) + "\n";
            if (sql.find("WHERE Receipt.errCode == 1") != std::string::npos)
                EXPECT_NE(all.find(std::string("SEARCH Receipt USING INDEX ") + c.index), std::string::npos)
                    << sql << "\n" << all;
            else  // through the receiptId index or a rowid range
                EXPECT_TRUE(all.find("SEARCH Tender USING ") != std::string::npos ||
                            all.find("SEARCH Item USING ") != std::string::npos)
                    << sql << "\n" << all;
            // SQLite reports a temporary B-tree when it has to sort or group rows that no index
            // delivers in order.
            EXPECT_EQ(all.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << all;
            // The search is for a substring, so a walk over a whole index, "SCAN Receipt USING
            // INDEX ...", fails here too.
            for (const char* fullScan : {"SCAN Receipt", "SCAN Item", "SCAN Tender"})
                EXPECT_EQ(all.find(fullScan), std::string::npos) << sql << "\n" << all;
        }
    }
}

}  // namespace
}  // namespace sumtest
