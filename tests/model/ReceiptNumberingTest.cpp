// The unique receipt number: the counter follows the CHDU's last receipt within a
// month, and restarts in a new month unless the CHDU's record of that month already
// holds receipts of it.
#include "model/registration/ReceiptNumbering.h"

#include "foundation/FmException.h"
#include "model/registration/OfflineReceipts.h"

#include <gtest/gtest.h>

#include <optional>

using orvik::zk7300::bll::makeUniqueNumber;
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

CHDU::Info monthRecord(const std::string& lastReceipt, bool complete) {
    CHDU::Info info;
    info.model = complete ? "CHDU7301" : "";
    info.serialNumber = "\x01\x02";
    info.chduVersion = "1.3.4";
    info.lastReceipt = lastReceipt;
    return info;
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
        auto n = makeUniqueNumber(c.last, c.today, [&](const std::tm& m) {
            asked = true;
            askedFor = m;
            return c.month.value_or(CHDU::Info{});
        });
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
            makeUniqueNumber(c.last, day(2026, 12, 13), [&](const std::tm&) { return c.month.value_or(CHDU::Info{}); });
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
        {"the CHDU at the number of a refused location", "261217131070", day(2026, 12, 17), std::nullopt},
        {"a new month whose CHDU record used its last number", "261130000042", day(2026, 12, 1),
         monthRecord("261201131069", true)},
    };
    for (const Full& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const auto n = makeUniqueNumber(c.last, c.today, [&](const std::tm&) { return c.month.value_or(CHDU::Info{}); });
            ADD_FAILURE() << "numbered " << n.text;
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), orvik::zk7300::bll::kMonthNumbersUsed);
            EXPECT_EQ(e.code(), -1284);
            EXPECT_NE(std::string(e.what()).find("131069"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("next month"), std::string::npos) << e.what();
        }
    }
}
