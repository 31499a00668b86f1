// Offline receipt identifiers read from CHDU record names, receipt numbers and
// receipt texts; filters by number and by date; the printer's report command.
#include "EkasaTestUtil.h"
#include "ekasa/BillId.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

using namespace EKasa;
using ekasatest::failureOf;

namespace {

// Month 1 to 12 and the full year; expectId() turns them into the offsets that std::tm uses.
struct Moment {
    int year, month, day, hour, minute;
};

struct Expected {
    Moment at;
    int32_t number;
};

// An empty optional stands for the zero identifier, which a text too short to read gives instead
// of an error.
void expectId(const BillId& id, const std::optional<Expected>& expected) {
    if (!expected) {
        EXPECT_EQ(id.date, 0);
        EXPECT_EQ(id.time, 0);
        EXPECT_EQ(id.dateTime, 0);
        EXPECT_EQ(id.number, 0);
        EXPECT_EQ(id.brokenDown.tm_year, 0);
        EXPECT_EQ(id.brokenDown.tm_mday, 0);
        return;
    }
    const Moment& m = expected->at;
    EXPECT_EQ(id.date, encodeDate(m.year, m.month, m.day));
    EXPECT_EQ(id.time, encodeTime(m.hour, m.minute));
    // Days are whole numbers and times fractions of a day, so the sum is one point in time: noon
    // on 1 January 2025 is 45658 + 0.5.
    EXPECT_EQ(id.dateTime, id.date + id.time);
    EXPECT_EQ(id.number, expected->number);
    EXPECT_EQ(id.brokenDown.tm_year, m.year - 1900);
    EXPECT_EQ(id.brokenDown.tm_mon, m.month - 1);
    EXPECT_EQ(id.brokenDown.tm_mday, m.day);
    EXPECT_EQ(id.brokenDown.tm_hour, m.hour);
    EXPECT_EQ(id.brokenDown.tm_min, m.minute);
    EXPECT_EQ(id.brokenDown.tm_sec, 0);
    // Weekday, day of the year and daylight flag stay zero. 31 January 2025 was a Friday, 5 in
    // std::tm, so brokenDown cannot be asked for the weekday.
    EXPECT_EQ(id.brokenDown.tm_wday + id.brokenDown.tm_yday + id.brokenDown.tm_isdst, 0);
}

TEST(BillId, FromRecordNames) {
    struct Row {
        const char* text;
        std::optional<Expected> expected;
        int code;  // 0: read, else the refusal
    };
    // The kept characters are cut by position: 8 for the date, 4 for the time, 6 for the number,
    // and what follows is ignored. Blanks, ":" and "#" drop out first, so the second row starts
    // 202501311405000123. The row of 17 digits is too short and gives the zero identifier, while
    // 18 with an impossible date or time are refused.
    const Row rows[] = {
        {"202501311405000123", Expected{{2025, 1, 31, 14, 5}, 123}, 0},
        {"20250131 14:05 #000123.rec", Expected{{2025, 1, 31, 14, 5}, 123}, 0},
        {"20240229235999999912345", Expected{{2024, 2, 29, 23, 59}, 999999}, 0},
        {"20250131140500012", std::nullopt, 0},
        {"", std::nullopt, 0},
        {"2025-01-31 14:05 000123", std::nullopt, -506},  // "-" is kept and shifts the month to "-0"
        {"202513011405000001", std::nullopt, -506},
        {"202502291405000001", std::nullopt, -506},
        {"202501312505000001", std::nullopt, -506},
        {"202501311460000001", std::nullopt, -506},
        {"000001311405000001", std::nullopt, -506},
        {"2025013114050-0001", Expected{{2025, 1, 31, 14, 5}, 0}, 0},  // "0-0001" reads as 0
        {"20250131140-----01", std::nullopt, -506},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // A refused name leaves no identifier to compare, so these rows check the error code
        // alone.
        if (row.code != 0) {
            EXPECT_EQ(failureOf([&] { BillId id(row.text); }).first, row.code);
            continue;
        }
        expectId(BillId(row.text), row.expected);
    }
}

TEST(BillId, FromReceiptNumbersAndTexts) {
    struct Row {
        const char* text;
        int32_t number;
        int year, month, day;  // years since 1900, 0-11; all 0 for the zero identifier
        int code;
    };
    // Six characters of date, YYMMDD, come before a serial of five or six digits: 25013100007 is
    // 31 January 2025, number 7. A 13th character is ignored, and ten characters give the zero
    // identifier. Letters do not drop out but are refused.
    const Row numbers[] = {
        {"25013100007", 7, 125, 0, 31, 0},
        {"250131000123", 123, 125, 0, 31, 0},
        {"2501310001234", 123, 125, 0, 31, 0},
        {"2501310001", 0, 0, 0, 0, 0},
        {"25AB31000123", 0, 0, 0, 0, -506},
        {"250131ABCDEF", 0, 0, 0, 0, -506},
    };
    for (const Row& row : numbers) {
        SCOPED_TRACE(row.text);
        if (row.code != 0) {
            EXPECT_EQ(failureOf([&] { BillId::fromReceiptNumber(row.text); }).first, row.code);
            continue;
        }
        const BillId id = BillId::fromReceiptNumber(row.text);
        EXPECT_EQ(id.number, row.number);
        EXPECT_EQ(id.brokenDown.tm_year, row.year);
        EXPECT_EQ(id.brokenDown.tm_mon, row.month);
        EXPECT_EQ(id.brokenDown.tm_mday, row.day);
        EXPECT_EQ(id.brokenDown.tm_hour + id.brokenDown.tm_min + id.brokenDown.tm_sec, 0);
        // Only the broken-down time and the number are set.
        EXPECT_EQ(id.date + id.time + id.dateTime, 0);
    }

    struct TextRow {
        const char* text;
        const char* marker;
        int32_t number;
    };
    // Reading starts behind the marker and ends at the CR; without the marker the line ends drop
    // out of the whole text, which leaves serial 000123. In the last row 2501-3 is taken as the
    // date and 100012 as the serial. The literals are split after \x1B because C is a hexadecimal
    // digit and would join the escape.
    const TextRow texts[] = {
        {"Doklad\r\n\x1B" "C250131000123\r\n260101999999\r\n", "\x1B" "C", 123},
        {"Doklad: 250131\r\n000123", "Doklad:", 0},  // the digits after the CR do not count
        {"Doklad: 250131\r\n000123", "Faktura:", 123},  // no marker: the whole text
        {"\x1B" "C25013100007", "\x1B" "C", 7},
        {"\x1B" "C2501310001", "\x1B" "C", 0},
        {"#2501-31000123", "#", 100012},  // "-" counts as a character and shifts the serial
    };
    for (const TextRow& row : texts) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(BillId::fromTexts(row.text, row.marker).number, row.number);
    }
}

TEST(BillFilter, MatchesByNumberOrByDate) {
    const double base = encodeDate(2025, 1, 1);
    const BillFilter byNumber = BillFilter(base).setNumbers(10, 20);
    const BillFilter oneDay = BillFilter(base)
                                  .setDates(encodeDate(2025, 1, 31), encodeDate(2025, 1, 31))
                                  .setTimes(encodeTime(0, 0), encodeTime(23, 59, 59));
    // The copy keeps the dates of oneDay, and 0 to 0 counts as no number range, so the dates still
    // decide.
    const BillFilter zeroNumbersOneDay = BillFilter(oneDay).setNumbers(0, 0);
    const BillFilter byNumberToFive = BillFilter(base).setNumbers(0, 5);
    const BillFilter fromYear2021 = BillFilter(encodeDate(2021, 1, 1))
                                        .setDates(encodeDate(2021, 1, 1), encodeDate(2100, 12, 31))
                                        .setTimes(encodeTime(0, 0), encodeTime(23, 59, 59))
                                        .setNumbers(0, 0);
    const BillFilter untouched;

    struct Row {
        const char* what;
        const BillFilter* filter;
        const char* record;
        bool matches;
    };
    // By number the date is not looked at: number 10 of the year 2030 matches. A record of 17
    // digits becomes the zero identifier, whose number 0 lies within 0 to 5 but whose date 0 lies
    // before 2021.
    const Row rows[] = {
        {"lower number", &byNumber, "203001010000000010", true},
        {"upper number", &byNumber, "203001010000000020", true},
        {"above", &byNumber, "202501310000000021", false},
        {"below, on the day", &byNumber, "202501311000000009", false},
        {"lower bound of the day", &oneDay, "202501310000000099", true},
        {"last minute of the day", &oneDay, "202501312359000099", true},
        {"next day at midnight", &oneDay, "202502010000000099", false},
        {"day before", &oneDay, "202501302359000099", false},
        {"numbers 0 to 0 filter by date", &zeroNumbersOneDay, "202501311200000001", true},
        {"numbers 0 to 0, other day", &zeroNumbersOneDay, "202501011200000001", false},
        {"17 digits by number", &byNumberToFive, "20250131120000001", true},
        {"17 digits by date", &fromYear2021, "20250131120000001", false},
        {"window range, first minute", &fromYear2021, "202101010000000001", true},
        {"window range, last minute", &fromYear2021, "210012312359999999", true},
        {"window range, before", &fromYear2021, "202012312359000001", false},
        {"untouched filter, real record", &untouched, "202501311200000001", false},
        {"untouched filter, zero identifier", &untouched, "short", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.filter->matches(row.record), row.matches);
    }
    // Month 13 is refused with an error and not answered with false, so a caller that runs over a
    // list of records has to expect it.
    EXPECT_EQ(failureOf([&] { (void)oneDay.matches("202513311200000001"); }).first, -506);
}

TEST(BillFilter, ReportCommand) {
    const double base = encodeDate(2025, 1, 15);
    struct Row {
        const char* what;
        BillFilter filter;
        bool numberRange, dateRange;
        std::string command;
    };
    // Numbers win when both ranges are set. They are padded to five digits, so 10 and 20 give
    // 0001000020, but a longer serial is written whole: 1 and 123456 give 00001123456. Dates carry
    // their time with the seconds as 00. A date range exists when a bound falls on another day
    // than the base; changed times alone make none and lead to the @A command.
    const Row rows[] = {
        {"numbers", BillFilter(base).setNumbers(10, 20), true, false, "\x1B@N0001000020\r\x1B" "e"},
        {"numbers before dates",
         BillFilter(base).setNumbers(0, 3).setDates(encodeDate(2025, 2, 1), encodeDate(2025, 2, 28)), true, true,
         "\x1B@N0000000003\r\x1B" "e"},
        {"serial above 99999", BillFilter(base).setNumbers(1, 123456), true, false, "\x1B@N00001123456\r\x1B" "e"},
        {"dates",
         BillFilter(base)
             .setDates(encodeDate(2025, 2, 1), encodeDate(2025, 2, 28))
             .setTimes(encodeTime(8, 0), encodeTime(17, 30, 45)),
         false, true, "\x1B@D2025020108000020250228173000\r\x1B" "e"},
        {"only the upper day moved", BillFilter(base).setDates(base, encodeDate(2025, 1, 16)), false, true,
         "\x1B@D2025011500000020250116000000\r\x1B" "e"},
        {"no range", BillFilter(base), false, false, std::string("\x1B@A\r\x1B" "e")},
        {"only times", BillFilter(base).setTimes(encodeTime(8, 0), encodeTime(9, 0)), false, false,
         "\x1B@A\r\x1B" "e"},
        {"a base with a time of day", BillFilter(base + 0.75).setDates(base, base + 0.5), false, false,
         "\x1B@A\r\x1B" "e"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.filter.hasNumberRange(), row.numberRange);
        EXPECT_EQ(row.filter.hasDateRange(), row.dateRange);
        EXPECT_EQ(row.filter.reportCommand(), row.command);
    }
    EXPECT_EQ(BillFilter(base).reportCommand().size(), 6u);
}

TEST(BillFilter, DayNumbers) {
    // Day 0 is 30 December 1899, and the date bounds built in the tests above rest on this count.
    EXPECT_EQ(encodeDate(1899, 12, 30), 0);
    EXPECT_EQ(encodeDate(2025, 1, 1), 45658);
    EXPECT_EQ(encodeTime(12, 0), 0.5);
    // 2025 has no 29 February; encodeDate() refuses such values instead of rolling over to a near
    // day, as mktime() would.
    for (auto bad : {std::make_tuple(2025, 2, 29), std::make_tuple(2025, 0, 1), std::make_tuple(0, 1, 1)})
        EXPECT_EQ(failureOf([&] { encodeDate(std::get<0>(bad), std::get<1>(bad), std::get<2>(bad)); }).first, -506);
    EXPECT_EQ(failureOf([] { encodeTime(24, 0); }).first, -506);
}

}  // namespace
