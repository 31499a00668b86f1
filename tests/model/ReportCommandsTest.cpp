// The report bills of the fiscal printer and the month's last day.
#include "model/answers/ReportCommands.h"
#include "support/Dates.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orvik::zk7300::bll;

namespace {
// Gives local time as epoch seconds. Cases that test a day's edges pass hour 0 or 23, the rest
// take noon.
int64_t at(int y, int m, int d, int h = 12) {
    return std::chrono::system_clock::to_time_t(testsupport::localInstant(y, m, d, h));
}
}  // namespace

TEST(ReportCommandsTest, DaysInMonthFollowTheGregorianCalendar) {
    struct Case {
        int year, month, days;
    };
    // Century years are the edge: 1900 and 2100 divide by 100 but not by 400 and keep 28 days,
    // while 2000 divides by 400 and has 29.
    const std::vector<Case> cases = {
        {2023, 2, 28}, {2024, 2, 29}, {1900, 2, 28}, {2000, 2, 29}, {2100, 2, 28},
        {2024, 1, 31}, {2024, 4, 30}, {2024, 6, 30}, {2024, 9, 30}, {2024, 11, 30}, {2024, 12, 31},
    };
    for (const auto& c : cases)
        EXPECT_EQ(daysInMonth(testsupport::tmOf(c.year, c.month, 15)), c.days) << c.year << "-" << c.month;
}

TEST(ReportCommandsTest, ReportBillsOfTheFiscalPrinter) {
    // The literal is split because d and e are hex digits: written together, "\x1Bd" would be read
    // as one longer escape. The x and m below need no split.
    EXPECT_EQ(dailyReportCommand(), "\x1B" "d\x1B" "e");
    EXPECT_EQ(intermediateReportCommand(), "\x1Bx\x1B" "e");
    EXPECT_EQ(monthlyReportCommand(), "\x1Bm\x1B" "e");

    struct Case {
        const char* name;
        Interval range;
        std::string expected;
    };
    // Both numbers are filled in for every case, so what selects the kind of range is the flags
    // value, not which fields hold data.
    auto range = [](uint8_t flags, int64_t from, int64_t to) {
        Interval r;
        r.flags = flags;
        r.from = from;
        r.to = to;
        r.numberFrom = "26010100001";
        r.numberTo = "26013100099";
        return r;
    };
    // Flag 2 selects numbers, 1 dates and 4 the whole month of from. Combined flags show the
    // precedence: 3 gives numbers, 5 gives dates. For flag 4 the to value stays 0, and 17 February
    // 2024 widens to 20240201 through 20240229. Flags 0 and 8 give an empty command.
    const std::vector<Case> cases = {
        {"numbers", range(2, 0, 0), "\x1BXS26010100001\r26013100099\r\x1B" "e"},
        {"numbers win over dates", range(3, at(2024, 1, 1), at(2024, 1, 31)),
         "\x1BXS26010100001\r26013100099\r\x1B" "e"},
        {"dates", range(1, at(2024, 1, 1, 0), at(2024, 1, 31, 23)), "\x1BXD20240101\r20240131\r\x1B" "e"},
        {"dates win over the month", range(5, at(2024, 3, 2), at(2024, 3, 9)), "\x1BXD20240302\r20240309\r\x1B" "e"},
        {"February of a leap year", range(4, at(2024, 2, 17), 0), "\x1BXD20240201\r20240229\r\x1B" "e"},
        {"February of a common year", range(4, at(2023, 2, 1, 0), 0), "\x1BXD20230201\r20230228\r\x1B" "e"},
        {"December", range(4, at(2024, 12, 31, 23), 0), "\x1BXD20241201\r20241231\r\x1B" "e"},
        {"no range", range(0, at(2024, 1, 1), at(2024, 1, 2)), ""},
        {"one receipt only", range(8, 0, 0), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(rangeReportCommand(c.range), c.expected) << c.name;
}
