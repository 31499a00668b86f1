// The unique receipt number: the counter follows the highest of the CHDU's last
// receipt and the program's own record within a month, and restarts in a new month
// unless the CHDU's record of that month already holds receipts of it. A location
// record or a counter the CHDU cut to five digits never steers it.
#include "model/registration/ReceiptNumbering.h"

#include "foundation/FmException.h"
#include "model/registration/OfflineReceipts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

using orvik::zk7300::bll::makeUniqueNumber;
using orvik::zk7300::bll::MonthRecord;
using Reach = MonthRecord::Reach;
using orvik::zk7300::bll::NumberingSources;
using orvik::zk7300::bll::offlineUniqueNumber;
using orvik::zk7300::bll::uniqueNumberText;

namespace {

std::tm day(int year, int month, int mday) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = mday;
    return t;
}

// Only the CHDU's month record to read.
NumberingSources monthOnly(const std::optional<CHDU::Info>& month) {
    NumberingSources sources;
    sources.readMonth = [month](const std::tm&) { return month.value_or(CHDU::Info{}); };
    return sources;
}

CHDU::Info monthRecord(const std::string& lastReceipt, bool complete) {
    CHDU::Info info;
    info.model = complete ? "CHDU7301" : "";
    info.serialNumber = "\x01\x02";
    info.chduVersion = "1.3.4";
    info.lastReceipt = lastReceipt;
    return info;
}

// A printed copy the CHDU holds: its day of the month and its number.
struct Copy {
    int day;
    uint32_t number;
};

bool holds(const std::vector<Copy>& copies, const std::tm& day, uint32_t number) {
    return std::any_of(copies.begin(), copies.end(),
                       [&](const Copy& c) { return c.day == day.tm_mday && c.number == number; });
}

struct Case {
    const char* what;
    std::string last;
    std::tm today;
    std::optional<CHDU::Info> month;  // the CHDU's record of the month, when it is asked for
    std::string expected;
};

}  // namespace

TEST(ReceiptNumbering, CounterFollowsTheChduWithinAMonthAndRestartsInANewOne) {
    const Case cases[] = {
        {"same month", "26121200042", day(2026, 12, 13), std::nullopt, "26121300043"},
        {"same day", "26121300042", day(2026, 12, 13), std::nullopt, "26121300043"},
        {"new month, incomplete CHDU record", "26113000042", day(2026, 12, 1), monthRecord("26120100007", false),
         "26120100001"},
        {"new month, CHDU record of another month", "26113000042", day(2026, 12, 1), monthRecord("26113000042", true),
         "26120100001"},
        {"new month, CHDU already holds receipts of it", "26113000042", day(2026, 12, 1),
         monthRecord("26120100007", true), "26120100008"},
        {"new year", "26123100042", day(2027, 1, 1), monthRecord("", false), "27010100001"},
        {"all zero", "00000000000", day(2026, 12, 14), std::nullopt, "26121400001"},
        {"empty", "", day(2026, 12, 14), std::nullopt, "26121400001"},
        {"date gone back keeps counting", "26121500042", day(2026, 12, 14), std::nullopt, "26121400043"},
        {"last 99998", "26121699998", day(2026, 12, 16), std::nullopt, "26121699999"},
        {"last 99999", "26121699999", day(2026, 12, 16), std::nullopt, "261216100000"},
        {"last 100000", "261216100000", day(2026, 12, 16), std::nullopt, "261216100001"},
        {"beyond", "261215123456", day(2026, 12, 16), std::nullopt, "261216123457"},
        {"new month after one past 99999", "261130100042", day(2026, 12, 1), monthRecord("", false), "26120100001"},
        {"new month whose CHDU record is past 99999", "261130100042", day(2026, 12, 1),
         monthRecord("261201100007", true), "261201100008"},
        {"the month's last number is taken", "261216131068", day(2026, 12, 17), std::nullopt, "261217131069"},
        {"new month after a month that used its last number", "261130131069", day(2026, 12, 1),
         monthRecord("", false), "26120100001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool asked = false;
        std::tm askedFor{};
        NumberingSources sources;
        // The program noted no number of the month yet.
        sources.recorded = [](const std::string&) { return MonthRecord{0, MonthRecord::Reach::EveryNumber, {}}; };
        sources.readMonth = [&](const std::tm& m) {
            asked = true;
            askedFor = m;
            return c.month.value_or(CHDU::Info{});
        };
        auto n = makeUniqueNumber(c.last, c.today, sources);
        EXPECT_EQ(n.text, c.expected);
        EXPECT_EQ(n.date, c.expected.substr(0, 6));
        EXPECT_EQ(std::to_string(n.counter), std::to_string(std::stoul(c.expected.substr(6))));
        EXPECT_EQ(asked, c.month.has_value());
        if (asked) {
            EXPECT_EQ(askedFor.tm_year, c.today.tm_year);
            EXPECT_EQ(askedFor.tm_mon, c.today.tm_mon);
            EXPECT_EQ(askedFor.tm_mday, 0);
        }
    }
}

// The other places a receipt's number is made from its parts (a recovered receipt's
// date and counter, an offline record's name) write it as the numbering does.
TEST(ReceiptNumbering, ANumberMadeFromItsDateAndCounterMatchesTheNumberingPast99999) {
    EXPECT_EQ(uniqueNumberText("261216", 42), "26121600042");
    EXPECT_EQ(uniqueNumberText("261216", 99999), "26121699999");
    EXPECT_EQ(uniqueNumberText("261216", 100000), "261216100000");
    EXPECT_EQ(offlineUniqueNumber("202612161230000042"), "26121600042");
    EXPECT_EQ(offlineUniqueNumber("202612161230099999"), "26121699999");
    EXPECT_EQ(offlineUniqueNumber("202612161230100000"), "261216100000");
    EXPECT_EQ(offlineUniqueNumber("202612161230123456"), "261216123456");
}

// A last receipt that is not 11 or 12 digits is refused with the system's error, naming
// the CHDU's answer: never a library exception's text, never a number 0 or a counter
// read from a part of it.
TEST(ReceiptNumbering, ALastReceiptThatIsNoReceiptNumberIsRefused) {
    struct Bad {
        const char* what;
        std::string last;
        std::optional<CHDU::Info> month;
        std::string named;  // how the message shows the answer
    };
    const Bad cases[] = {
        {"letters in the counter", "261213abcde", std::nullopt, "'261213abcde'"},
        {"a signed counter", "261213-0001", std::nullopt, "'261213-0001'"},
        {"a plus sign", "261213+0001", std::nullopt, "'261213+0001'"},
        {"spaces", "261213 0001", std::nullopt, "'261213 0001'"},
        {"five characters only", "00042", std::nullopt, "'00042'"},
        {"ten digits", "2612130004", std::nullopt, "'2612130004'"},
        {"thirteen digits", "2612130000042", std::nullopt, "'2612130000042'"},
        {"a control byte", std::string("26121300\x01" "42"), std::nullopt, "'26121300\\x0142'"},
        {"the month record's last receipt", "26113000042", monthRecord("2612-1-0007", true), "'2612-1-0007'"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            makeUniqueNumber(c.last, day(2026, 12, 13), monthOnly(c.month));
            ADD_FAILURE() << "no error";
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), -999);
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("CHDU"), std::string::npos) << e.what();
        }
    }
}

// Past the month's last number (131069; the CHDU's location records are numbered from
// 131070 up) a receipt is refused with the system's error, whatever the last receipt
// says: never a number a location record uses, never one number twice.
TEST(ReceiptNumbering, AReceiptPastTheMonthsLastNumberIsRefused) {
    EXPECT_EQ(orvik::zk7300::bll::kLastReceiptNumber, 131069u);
    struct Full {
        const char* what;
        std::string last;
        std::tm today;
        std::optional<CHDU::Info> month;
    };
    const Full cases[] = {
        {"the month's last number used", "261217131069", day(2026, 12, 17), std::nullopt},
        {"a new month whose CHDU record used its last number", "261130000042", day(2026, 12, 1),
         monthRecord("261201131069", true)},
    };
    for (const Full& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const auto n = makeUniqueNumber(c.last, c.today, monthOnly(c.month));
            ADD_FAILURE() << "numbered " << n.text;
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), orvik::zk7300::bll::kMonthNumbersUsed);
            EXPECT_EQ(e.code(), -1284);
            EXPECT_NE(std::string(e.what()).find("131069"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("next month"), std::string::npos) << e.what();
        }
    }
}

// The CHDU's last receipt together with the program's own record of the month (its
// highest number, and how far it reaches): a location record the CHDU names never
// steers the count, a counter the CHDU cut to five digits is read as the number the
// record says it is, and a cut counter ahead of every number the program noted giving
// is the location record it may stand for. A CHDU one receipt ahead of the sales rows
// (a stop between its store and the row, or a refused receipt, which gets no row) is
// counted on from. The CHDU's printed copies are never read while the record knows the
// month.
TEST(ReceiptNumbering, ALocationRecordOrACutCounterNeverSteersTheCount) {
    struct Row {
        const char* what;
        std::string last;
        MonthRecord recorded;
        std::string expected;
    };
    const MonthRecord::Reach every = Reach::EveryNumber, rows_ = Reach::SalesRows;
    const Row rows[] = {
        {"6 digits: a refused location after receipt 2", "261217131070", {2, every, {}}, "26121700003"},
        {"5 digits: a refused location after receipt 2", "26121731070", {2, every, {}}, "26121700003"},
        {"6 digits: a refused location first in the month", "261217131070", {0, every, {}}, "26121700001"},
        {"5 digits: a refused location first in the month", "26121731070", {0, every, {}}, "26121700001"},
        {"6 digits: a location record numbered from 131071", "261217131075", {9, every, {}}, "26121700010"},
        {"5 digits: a location record numbered from 131071", "26121731075", {9, every, {}}, "26121700010"},
        {"6 digits: a location after sales rows only", "261217131070", {2, rows_, {}}, "26121700003"},
        {"6 digits: 100000 after 100000", "261217100000", {100000, every, {}}, "261217100001"},
        {"5 digits: 00000 after 100000", "26121700000", {100000, every, {}}, "261217100001"},
        {"5 digits: 00000 one ahead of 99999", "26121700000", {99999, rows_, {}}, "261217100001"},
        {"5 digits: 00007 after 100007", "26121700007", {100007, every, {}}, "261217100008"},
        {"6 digits: the CHDU one ahead of the sales rows", "261217000043", {42, rows_, {}}, "26121700044"},
        {"5 digits: the CHDU one ahead of the sales rows", "26121700043", {42, rows_, {}}, "26121700044"},
        {"5 digits: one ahead past 100000", "26121700001", {100000, rows_, {}}, "261217100002"},
        {"5 digits: one ahead where a location may stand, sales rows only (a refused receipt)", "26121731070",
         {31069, rows_, {}}, "26121731071"},
        {"5 digits: just past every number noted where a location may stand: counted as a receipt whose note "
         "failed (one number unused where it is the location)",
         "26121731070", {31069, every, {}}, "26121731071"},
        {"5 digits: far ahead of every number noted where a location may stand: the location", "26121731075",
         {31069, every, {}}, "26121731070"},
        {"5 digits: a refused receipt n, noted, a location n + 100000 earlier that day", "26121731070",
         {31070, every, {}}, "26121731071"},
        {"5 digits: in step where a location may stand (both read the same)", "26121731070", {31070, rows_, {}},
         "26121731071"},
        {"5 digits: a location after receipt 131068", "26121731070", {131068, every, {}}, "261217131069"},
        {"6 digits: the CHDU behind the program's record", "261217000040", {42, every, {}}, "26121700043"},
        {"5 digits: the CHDU behind the program's record", "26121700040", {42, every, {}}, "26121700043"},
        {"the program's record, the CHDU holding none", "", {7, every, {}}, "26121700008"},
        {"a fresh record: the CHDU counted on as it says", "261217000042", {}, "26121700043"},
        {"a fresh record: 6 digits past 100000", "261217100002", {}, "261217100003"},
        {"a fresh record: 5 digits that only a receipt can be", "26121763839", {}, "26121763840"},
        {"a fresh record: 5 digits 00000 is 100000", "26121700000", {}, "261217100001"},
        // Named by a later day or month than today: an earlier version named an online
        // receipt's record by the service's processing time when that was later.
        {"the CHDU's last receipt named on the next day", "261218000007", {9, every, {}}, "26121700010"},
        {"the CHDU's last receipt named in the next month", "270101000007", {9, every, {}}, "26121700010"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string recordedMonth;
        bool copyRead = false;
        NumberingSources sources;
        sources.recorded = [&](const std::string& month) {
            recordedMonth = month;
            return r.recorded;
        };
        sources.printed = [&](const std::tm&, uint32_t) { return copyRead = true; };
        const auto n = makeUniqueNumber(r.last, day(2026, 12, 17), sources);
        EXPECT_EQ(n.text, r.expected);
        EXPECT_EQ(std::to_string(n.counter), std::to_string(std::stoul(r.expected.substr(6))));
        EXPECT_EQ(recordedMonth, "2612");
        EXPECT_FALSE(copyRead);
    }
}

// Where the program's record does not know the month (a new data folder on the same
// printer, a sales database moved aside or unreadable, a copy behind the CHDU), the
// CHDU's last receipt tells the month's last number only where it can stand for one
// receipt: a cut counter is placed by the CHDU's printed copies on the month's days,
// its own day first (a location or a refused receipt prints none, so a printed receipt
// n that a location may stand for is the last one only where no later one was printed),
// and a location record, or what no copy places, refuses the receipt before
// registration with what the operator can do.
TEST(ReceiptNumbering, WithoutTheProgramsRecordOnlyWhatTheChduTellsIsCounted) {
    struct Row {
        const char* what;
        std::string last;
        std::vector<Copy> printed;            // the copies the CHDU holds in the month
        std::optional<std::string> expected;  // nothing: refused
    };
    const Row rows[] = {
        {"6 digits: a refused location last", "261217131070", {{17, 1}, {17, 2}, {17, 3}}, std::nullopt},
        {"6 digits: a location numbered from 131071 last", "261217131080", {{17, 1}, {17, 2}, {17, 3}}, std::nullopt},
        {"5 digits: a refused location last", "26121731070", {{17, 1}, {17, 2}, {17, 3}}, std::nullopt},
        {"5 digits: receipt 31070 last, printed (or a refused location after it)", "26121731070",
         {{17, 31069}, {17, 31070}}, std::nullopt},
        {"5 digits: receipt 31071 last, printed", "26121731071", {{17, 31070}, {17, 31071}}, "26121731072"},
        {"5 digits: receipt 31075 last, printed on an earlier day", "26121731075", {{3, 31075}}, "26121731076"},
        {"5 digits: receipt 31075 printed, a later one too", "26121731075", {{16, 31075}, {17, 31076}},
         std::nullopt},
        {"5 digits: a cut counter past 100000, printed", "26121700002", {{17, 100001}, {17, 100002}}, "261217100003"},
        {"5 digits: receipt 2, printed", "26121700002", {{17, 1}, {17, 2}}, "26121700003"},
        {"5 digits: receipt 2, printed the day before (named by the service's next day)", "26121700002",
         {{16, 1}, {16, 2}}, "26121700003"},
        {"5 digits: 2 or 100002, neither printed (a refused receipt)", "26121700002", {{17, 1}}, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::size_t asked = 0;
        NumberingSources sources;
        sources.recorded = [](const std::string&) { return MonthRecord{}; };
        sources.printed = [&](const std::tm& d, uint32_t number) {
            EXPECT_TRUE(d.tm_mday >= 1 && d.tm_mday <= 17 && d.tm_mon == 11) << d.tm_mday;
            ++asked;
            return holds(r.printed, d, number);
        };
        try {
            const auto n = makeUniqueNumber(r.last, day(2026, 12, 17), sources);
            EXPECT_EQ(std::optional<std::string>(n.text), r.expected);
        } catch (const FmException& e) {
            EXPECT_FALSE(r.expected) << e.what();
            EXPECT_EQ(e.code(), orvik::zk7300::bll::kLastNumberUnknown);
            EXPECT_EQ(e.code(), -1285);
            const std::string text = e.what();
            EXPECT_NE(text.find(r.last), std::string::npos) << text;
            EXPECT_NE(text.find("Sales/sales.db"), std::string::npos) << text;
            EXPECT_NE(text.find("--month-last-receipt"), std::string::npos) << text;
            EXPECT_EQ(text.find("backup"), std::string::npos) << "no way out that may repeat a number: " << text;
        }
        EXPECT_LE(asked, 17u * 4) << "a few reads a day";
    }
}

// The program's record steers the count only while it names the CHDU's last record as
// the one it saw or caused (its mark). A copy of it put back (as a backup is) or one
// whose note failed is behind and counts as none: the CHDU's own records place the
// number, or the receipt is refused. A mark that names a location or a cut counter as
// before is checked by the printed copy of the number after the record's last; the
// operator's number by the printed copy of the number after it on the month's days.
TEST(ReceiptNumbering, TheProgramsRecordSteersOnlyWhileItKnowsTheChdusLastRecord) {
    const std::string location4 = orvik::zk7300::bll::locationMark(4, "261217");
    const std::string vouched = orvik::zk7300::bll::kMarkVouched;
    struct Row {
        const char* what;
        std::string last;
        uint32_t recorded;
        ChduMark mark;
        std::vector<Copy> printed;
        std::optional<std::string> expected;  // nothing: refused
        bool behind;
    };
    const Row rows[] = {
        {"5 digits: the mark names the CHDU's last (a refused receipt, its note failed)", "26121731076", 31075,
         {"26121731075", "26121731076"}, {}, "26121731077", false},
        {"5 digits: the mark names the cut counter of 100007", "26121700007", 100006,
         {"261217100006", "261217100007"}, {}, "261217100008", false},
        {"5 digits: a copy taken after 31074 put back while the CHDU's last is 31076, printed", "26121731076", 31074,
         {"26121731073", "26121731074"}, {{17, 31075}, {17, 31076}}, "26121731077", true},
        {"5 digits: the same, 31076 refused (nothing printed)", "26121731076", 31074,
         {"26121731073", "26121731074"}, {{17, 31075}}, std::nullopt, true},
        {"6 digits: a copy taken after receipt 2 put back after 3, 4 and a refused location", "261217131070", 2,
         {"261217000001", "26121700002"}, {{17, 1}, {17, 2}, {17, 3}, {17, 4}}, std::nullopt, true},
        {"6 digits: the location the record marked, nothing printed after its last", "261217131070", 4,
         {"26121700004", location4}, {{17, 4}}, "26121700005", false},
        {"5 digits: the location the record marked, nothing printed after its last", "26121731070", 4,
         {"26121700004", location4}, {{17, 4}}, "26121700005", false},
        {"6 digits: a marked location, but the receipt after the record's last printed (a copy put back after a "
         "later location of the same name)",
         "261217131070", 4, {"26121500004", location4}, {{16, 5}, {16, 6}}, std::nullopt, true},
        {"6 digits: a marked location, the sales rows gone on past its count without a mark (its writes failed)",
         "261217131070", 6, {"26121700004", location4}, {{17, 4}, {17, 5}, {17, 6}}, std::nullopt, true},
        {"6 digits: the location as the record saw it, its number left unused", "261217131070", 4,
         {"261217131070", "26121700005"}, {}, "26121700005", false},
        {"6 digits: the location as the record saw it, the next receipt printed since", "261217131070", 4,
         {"261217131070", "26121700005"}, {{17, 5}}, std::nullopt, true},
        {"6 digits: a receipt the mark does not name counts as it says", "261217000009", 4,
         {"26121700003", "26121700004"}, {}, "26121700010", true},
        {"the operator's number, no later copy", "261217131070", 4, {"", vouched + " run-2"}, {{17, 4}},
         "26121700005", false},
        {"the operator's number too low: receipt 5 printed on the 3rd", "261217131070", 4, {"", vouched + " run-2"},
         {{3, 5}}, std::nullopt, true},
        {"the operator's number too low, the CHDU's last a receipt after it", "261217000009", 4,
         {"", vouched + " run-2"}, {{3, 5}}, "26121700010", true},
        {"the operator's number of an earlier run (a copy taken before its first receipt, put back)",
         "261217131070", 4, {"", vouched + " run-1"}, {{17, 4}}, std::nullopt, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::size_t asked = 0;
        NumberingSources sources;
        sources.recorded = [&](const std::string&) {
            return MonthRecord{r.recorded, Reach::EveryNumber, r.mark};
        };
        sources.run = "run-2";
        sources.printed = [&](const std::tm& d, uint32_t number) {
            ++asked;
            return holds(r.printed, d, number);
        };
        try {
            const auto n = makeUniqueNumber(r.last, day(2026, 12, 17), sources);
            EXPECT_EQ(std::optional<std::string>(n.text), r.expected);
            EXPECT_EQ(n.recordBehind, r.behind);
        } catch (const FmException& e) {
            EXPECT_FALSE(r.expected) << e.what();
            EXPECT_EQ(e.code(), orvik::zk7300::bll::kLastNumberUnknown) << e.what();
        }
        EXPECT_LE(asked, 17u * 4) << "a few reads a day";
    }
}

// The record the sales database gives: a month without a mark (a note an older version
// wrote, or sales rows only) is of unknown age and counts as none, though its numbers
// still count as given; a note or mark that failed in this run leaves it incomplete:
// none too.
TEST(ReceiptNumbering, AMonthWithoutAMarkIsOfUnknownAge) {
    using orvik::zk7300::bll::monthRecordOf;
    const ChduMark mark{"26121700003", "26121700004"};
    EXPECT_EQ(monthRecordOf(4, 3, std::nullopt, false).reach, Reach::None);
    EXPECT_EQ(monthRecordOf(4, 3, std::nullopt, false).last, 4u);
    EXPECT_EQ(monthRecordOf(std::nullopt, 3, std::nullopt, false).reach, Reach::None);
    EXPECT_EQ(monthRecordOf(4, 3, mark, false).reach, Reach::EveryNumber);
    EXPECT_EQ(monthRecordOf(4, 3, mark, true).reach, Reach::None);
    EXPECT_EQ(monthRecordOf(std::nullopt, 3, mark, false).reach, Reach::SalesRows);
    EXPECT_EQ(monthRecordOf(std::nullopt, 0, mark, false).reach, Reach::None);
    // An older version's note, a refused receipt, then a location: the first sale after
    // the update is placed by the CHDU or refused, never given the refused number again.
    NumberingSources sources;
    sources.recorded = [](const std::string&) { return monthRecordOf(31070, 31069, std::nullopt, false); };
    sources.printed = [](const std::tm&, uint32_t n) { return n <= 31069; };
    EXPECT_THROW(makeUniqueNumber("26121731071", day(2026, 12, 17), sources), FmException);
}

// In a new month the CHDU's record of the month and the program's record of it are
// counted alike: a refused location there leaves the program's count.
TEST(ReceiptNumbering, ANewMonthCountsTheProgramsRecordOfItBesideTheChdus) {
    struct Row {
        const char* what;
        std::optional<CHDU::Info> month;
        MonthRecord recorded;
        std::string expected;
    };
    const Row rows[] = {
        {"the month's record a refused location", monthRecord("261201131070", true), {0, Reach::EveryNumber, {}},
         "26120100001"},
        {"the month's record a refused location after receipt 3", monthRecord("261201131070", true),
         {3, Reach::EveryNumber, {}}, "26120100004"},
        {"the month's record incomplete, the program recorded 3", monthRecord("", false), {3, Reach::SalesRows, {}},
         "26120100004"},
        {"the month's record 5 digits cut after 100000", monthRecord("26120100000", true),
         {100000, Reach::SalesRows, {}}, "261201100001"},
        {"the month's record names none of it, the program's record empty", monthRecord("26113000042", true), {},
         "26120100001"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        NumberingSources sources = monthOnly(r.month);
        std::string recordedMonth;
        sources.recorded = [&](const std::string& month) {
            recordedMonth = month;
            return r.recorded;
        };
        const auto n = makeUniqueNumber("26113000042", day(2026, 12, 1), sources);
        EXPECT_EQ(n.text, r.expected);
        EXPECT_EQ(recordedMonth, "2612");
    }
}
