/*
 * Pins down the exact results of the text, number, date, byte-order, key and random helpers. Many
 * tests run a local table of cases through one helper and stream the input into the failure
 * message, so a broken row names itself. The date expectations rely on the process running in the
 * Bratislava time zone. The tests that change the locale or the random source alter state shared
 * by the whole process, and set it back before they end.
 */
#include "foundation/Utils.h"

#include "foundation/TimeUtil.h"
#include "support/ScopedClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::string_literals;

TEST(Trim, RemovesWhitespaceAndBytesBelowTwenty) {
    struct Case { std::string in, left, right, both; };
    // Literals such as "\x13" "a" are split because a hex escape would otherwise swallow the
    // following a as another digit. The s suffix keeps embedded zero bytes, at which a plain C
    // string would end.
    const Case cases[] = {
        {"  x\t\r\n", "x\t\r\n", "  x", "x"},
        {"caf\xe9", "caf\xe9", "caf\xe9", "caf\xe9"},          // CP1250 letter stays
        {"a\x15", "a\x15", "a\x15", "a\x15"},                  // 21 is not below 20
        {"\x13" "a\x13", "a\x13", "\x13" "a", "a"},            // 19 is
        {"\x00\x01 a b \x00"s, "a b \x00"s, "\x00\x01 a b"s, "a b"},
        {" \t\r\n\v\f", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimLeft(c.in), c.left) << c.in;
        EXPECT_EQ(trimRight(c.in), c.right) << c.in;
        EXPECT_EQ(trim(c.in), c.both) << c.in;
    }
}

TEST(CharFilters, KeepOnlyWhatIsAsked) {
    // A minus is kept wherever it stands while spaces and commas go, so the result need not be a
    // valid number.
    EXPECT_EQ(keepNumberChars("a-1 2,3-x"), "-123-");
    EXPECT_EQ(keepNumberCharsW(u"č-1 2,3-ž"), u"-123-");
    EXPECT_EQ(keepCharsFrom("\x02" "AB\r\n\x03" "C\xe1", ' '), "ABC\xe1");  // 0xE1 is not below ' '
    EXPECT_EQ(keepCharsFrom("abc", 'b'), "bc");
    // Where char is signed, '\x80' is negative and a plain comparison would let 'a' through. The
    // expected result needs both sides compared as unsigned bytes: 0x61 is below 0x80, 0xE1 is
    // not.
    EXPECT_EQ(keepCharsFrom("a\xe1\xff", '\x80'), "\xe1\xff");
}

TEST(CharFilters, DigitsOnly) {
    struct Case { const char* text; bool expected; };
    // Empty text is not a number here, whereas allCharsInRanges accepts empty text because no
    // character fails.
    const Case cases[] = {{"", false}, {"0123456789", true}, {"12a", false}, {" 1", false}, {"-1", false}};
    for (const auto& c : cases) EXPECT_EQ(isDigitsOnly(c.text), c.expected) << c.text;
    EXPECT_TRUE(isAsciiDigit('0'));
    EXPECT_TRUE(isAsciiDigit('9'));
    // '/' and ':' are the direct ASCII neighbours of '0' and '9', so an off-by-one limit shows up
    // here.
    EXPECT_FALSE(isAsciiDigit('/'));
    EXPECT_FALSE(isAsciiDigit(':'));
}

TEST(CharFilters, AllCharsInRanges) {
    struct Case { std::string text, ranges; bool expected; };
    const Case cases[] = {
        {"", "0-9", true},
        {"", "", true},
        {"A", "09", false},
        {"aF3", "[0-9a-fA-F]", true},
        {"g", "[0-9a-fA-F]", false},
        {"Zz09", "0-9a-zA-Z", true},
        {"a b", "0-9a-zA-Z", false},
        {"\xe1", "0-9a-zA-Z", false},         // bytes above 127 lie in no ASCII range
        {"\xe1", "\xc0-\xff", true},          // compared unsigned
        {"-", "-", false},                    // a lone "-" makes no range
        {"a", "a-", false},
    };
    for (const auto& c : cases) EXPECT_EQ(allCharsInRanges(c.text, c.ranges), c.expected) << c.text << " / " << c.ranges;
}

TEST(Numbers, FormatDecimal) {
    struct Case { double value; int16_t decimals; const char* expected; };
    // 0.125 and 2.5 are exact in binary and therefore true ties, while 0.135 is stored slightly
    // above its written value and rounds up. A negative count of decimals acts as 0, and a
    // negative value that rounds to zero keeps its sign.
    const Case cases[] = {
        {-0.5, 2, "-0.50"}, {3, 0, "3"}, {1234567.891, 2, "1234567.89"}, {0.125, 2, "0.12"},  // ties to even
        {0.135, 2, "0.14"}, {2.5, 0, "2"}, {1e20, 1, "100000000000000000000.0"}, {7, -3, "7"},
        {-0.001, 2, "-0.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDecimal(c.value, c.decimals), c.expected) << c.value;
}

TEST(Numbers, FormatDecimalMatchesPrintfRounding) {
    // Values that look like ties in decimal but mostly are not in binary: 1.005 is stored just
    // below that, so two decimals give 1.00. Rounding by scaling with a power of ten could easily
    // differ from printf here.
    const double values[] = {0.005, 0.015, 0.025, 1.005, 2.675, 1.115, -3.145, 123.455, 1e-7};
    for (double v : values) {
        for (int16_t d = 0; d <= 4; ++d) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(d), v);
            EXPECT_EQ(formatDecimal(v, d), buf) << v << " " << d;
        }
    }
}

TEST(Numbers, FormatAndParseIgnoreTheProcessLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // The string returned by setlocale may be overwritten by the next call, so it is copied before
    // the locale is switched.
    std::string saved = old ? old : "C";
    // A locale with a decimal comma, where one is installed.
    bool switched = std::setlocale(LC_ALL, "sk_SK.UTF-8") || std::setlocale(LC_ALL, "de_DE.UTF-8");
    // These checks are EXPECT, not ASSERT, so that a failure still reaches the line that restores
    // the locale.
    EXPECT_EQ(formatDecimal(1.5, 2), "1.50");
    EXPECT_DOUBLE_EQ(parseNumber("1,5"), 1.5);
    EXPECT_DOUBLE_EQ(parseDecimal(u"2,25"), 2.25);
    // The restore comes before GTEST_SKIP, which returns from the test. Without a comma locale the
    // checks above have still run, but the test is reported as skipped.
    std::setlocale(LC_ALL, saved.c_str());
    if (!switched) GTEST_SKIP() << "no decimal-comma locale installed";
}

TEST(Numbers, ParseNumber) {
    struct Case { const char* text; double expected; };
    // Spaces are passed over and a comma counts as the point, so "1 234,50 EUR" gives 1234.5. A
    // minus before the first digit makes the number negative; after a digit it ends the number, so
    // "12-3" gives 12.
    const Case cases[] = {
        {"", 0}, {"-1,5", -1.5}, {"1-", 1}, {"1 234,50 EUR", 1234.5}, {"a-5", -5}, {"12-3", 12},
        {"1.2.3", 1.2}, {"-", 0}, {"abc", 0}, {".5", 0.5}, {"--5", -5}, {"5-5-5", 5}, {"0.10", 0.1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(parseNumber(c.text), c.expected) << c.text;
}

TEST(Numbers, ParseDecimal) {
    struct Case { std::u16string text; double expected; };
    // A second separator is dropped and the digits after it still count: "1,2,3" gives 1.23,
    // whereas parseNumber stops at the second point and reads "1.2.3" as 1.2.
    const Case cases[] = {
        {u"12,5", 12.5}, {u"12.5", 12.5}, {u"-", 0}, {u"5-", 5}, {u"", 0}, {u"1,2,3", 1.23},
        {u"-3.5", -3.5}, {u"x-3", -3}, {u"3-", 3}, {u"1 000,25 €", 1000.25}, {u".", 0}, {u",5", 0.5},
        {u"5.", 5}, {u"-.", 0},
    };
    // Copying char16_t units into a std::string cuts them to one byte, which affects only the
    // failure message.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(parseDecimal(c.text), c.expected) << std::string(c.text.begin(), c.text.end());
}

TEST(Numbers, ToIntReadsLikeStoulOn32Bits) {
    struct Case { const char* text; int32_t expected; };
    // Values up to the unsigned 32-bit maximum are accepted and wrap to signed, so 4294967295
    // becomes -1. Leading whitespace is skipped and trailing text ignored.
    const Case cases[] = {
        {"-5", -5}, {"  42abc", 42}, {"+7", 7}, {"0", 0}, {"2147483647", 2147483647},
        {"4294967295", -1}, {"\t\n12", 12},
    };
    for (const auto& c : cases) EXPECT_EQ(toInt(c.text), c.expected) << c.text;
    for (const char* bad : {"", "abc", "-", " x1", "--1"}) EXPECT_THROW(toInt(bad), std::invalid_argument) << bad;
    // 4294967296 is the first value that no longer fits in 32 unsigned bits.
    for (const char* big : {"4294967296", "99999999999999999999999"}) EXPECT_THROW(toInt(big), std::out_of_range) << big;
}

TEST(Numbers, ReadLeadingIntReadsLikeStoiWithoutThrowing) {
    struct Case { const char* text; std::optional<int32_t> expected; };
    // An empty result covers both text without a leading number and a number outside the signed
    // range. So 2147483648 is refused here although it lies within the range toInt accepts. The
    // sign must touch the first digit, hence " + 1" fails.
    const Case cases[] = {
        {"42", 42}, {"  -7x", -7}, {"+5", 5}, {"007", 7}, {"12-3", 12},
        {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"", std::nullopt}, {"-", std::nullopt}, {"x1", std::nullopt}, {" + 1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(readLeadingInt(c.text), c.expected) << c.text;
}

TEST(Numbers, ToIntOrZero) {
    struct Case { std::u16string text; int32_t expected; };
    const Case cases[] = {
        {u"", 0}, {u"abc", 0}, {u"12 ks", 12}, {u"-7", -7}, {u"1 000", 1000},
        {u"2147483647", 2147483647}, {u"-2147483648", INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(toIntOrZero(c.text), c.expected);
    // Zero is returned only when neither digit nor minus is left in the text. A lone "-", a minus
    // after digits or an overflow throws, so "12-3" fails here where readLeadingInt returns 12.
    for (std::u16string bad : {u"12-3", u"-", u"2147483648", u"-2147483649", u"99999999999999999999"})
        EXPECT_THROW(toIntOrZero(bad), std::invalid_argument);
}

TEST(Numbers, CommaToPoint) {
    EXPECT_EQ(commaToPoint(u"1,2,3"), u"1.2,3");
    EXPECT_EQ(commaToPoint(u"12"), u"12");
    EXPECT_EQ(commaToPoint(u""), u"");
}

TEST(Numbers, ParseHexBytes) {
    struct Case { std::string text, expected; };
    // Each item between commas yields one byte, and an item without hex digits yields zero.
    // Reading stops at the first non-hex character, so "7zz" gives 0x07. Larger values keep their
    // low 8 bits, but past 32 bits the value saturates first: 0x123456789 gives 0xFF, not 0x89.
    const Case cases[] = {
        {"0x1B,0x70,0x30", "\x1b\x70\x30"},
        {"1b,,x", "\x1b\x00\x00"s},
        {"0x1FF", "\xff"},
        {"", ""},
        {"0x1B,", "\x1b"},                  // a trailing comma adds no item
        {",0x1B", "\x00\x1b"s},             // a leading one does
        {" 0X0d, 0a", "\x0d\x0a"},
        {"0x", "\x00"s},
        {"0x123456789", "\xff"},            // beyond 32 bits: all bits set
        {"0x1B,0x74,0x12,0x0D", "\x1b\x74\x12\x0d"},
        {"0x1B,0x70,0x30,0x14,0x96", "\x1b\x70\x30\x14\x96"},
        {"7zz", "\x07"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseHexBytes(c.text), c.expected) << c.text;
}

TEST(Numbers, IsNearlyZero) {
    struct Case { double v; bool expected; };
    // The limit 5e-07 itself is already outside, for both signs.
    const Case cases[] = {{4.9e-07, true}, {5e-07, false}, {-4.9e-07, true}, {-5e-07, false}, {0, true}, {1, false}};
    for (const auto& c : cases) EXPECT_EQ(isNearlyZero(c.v), c.expected) << c.v;
}

// 2024-03-05 09:07:05 in Bratislava (CET, UTC+1).
constexpr time_t kMarch5 = 1709626025;

TEST(Dates, FormatDateLong) {
    // The expected texts are local times, so a wrong or unset zone stops the test here instead of
    // giving misleading mismatches.
    ASSERT_STREQ(std::getenv("TZ"), "Europe/Bratislava");
    EXPECT_EQ(formatDateLong(kMarch5), utf8ToCp1250(" Deň: 5 Mesiac: 3 Rok: 2024 Čas: 09:07:05"));
    // 2024-07-31 23:59:59 CEST: summer time shows.
    EXPECT_EQ(formatDateLong(1722463199), utf8ToCp1250(" Deň: 31 Mesiac: 7 Rok: 2024 Čas: 23:59:59"));
}

TEST(Dates, ParseIsoDateTimeReplacesTheDateAndTimeFieldsOnly) {
    std::tm now = localTime(kMarch5);  // a Tuesday, day 64 of the year
    std::tm tm = parseIsoDateTime("2019-04-15T15:23:46.123+02:00", kMarch5);
    // tm_year counts from 1900 and tm_mon from 0, so 119 and 3 mean April 2019. The hour is taken
    // as written; the "+02:00" does not shift it.
    EXPECT_EQ(tm.tm_year, 119);
    EXPECT_EQ(tm.tm_mon, 3);
    EXPECT_EQ(tm.tm_mday, 15);
    EXPECT_EQ(tm.tm_hour, 15);
    EXPECT_EQ(tm.tm_min, 23);
    EXPECT_EQ(tm.tm_sec, 46);
    // These three fields still describe the reference time: 15 April 2019 was a Monday in summer
    // time, yet the result says Tuesday and winter time. Code that needs them to match the parsed
    // date must recompute them.
    EXPECT_EQ(tm.tm_wday, now.tm_wday);
    EXPECT_EQ(tm.tm_yday, now.tm_yday);
    EXPECT_EQ(tm.tm_isdst, now.tm_isdst);
}

TEST(Dates, ParseIsoDateTimeKeepsTheCurrentTimeForUnreadableText) {
    std::tm now = localTime(kMarch5);
    // The one-argument overload takes its fallback from the program clock, so pinning that clock
    // to kMarch5 lets both overloads be held to the same expected time.
    ManualClock clock{std::chrono::system_clock::from_time_t(kMarch5)};
    testsupport::ScopedClock program(clock);
    // Text is taken whole or not at all: a missing time, a month 13 or a space instead of the T
    // leaves even the readable date unused.
    for (const char* text : {"", "garbage", "2019-04-15", "2019-13-01T00:00:00", "2019-04-15 15:23:46"}) {
        std::tm tm = parseIsoDateTime(text, kMarch5);
        EXPECT_EQ(std::mktime(&tm), std::mktime(&now)) << text;
        tm = parseIsoDateTime(text);  // now is the program clock's
        EXPECT_EQ(std::mktime(&tm), std::mktime(&now)) << text;
    }
}

TEST(Dates, IsoToDisplayDate) {
    struct Case { const char* text; bool dateOnly; const char* expected; };
    // A time with an offset is converted to local time: 23:30 at -01:00 is 00:30 UTC, shown as
    // 01:30 the next day in winter. Missing seconds or a missing time count as zero.
    const Case cases[] = {
        {"2019-04-15T15:23:46+02:00", false, "15.04.2019;15:23:46"},
        {"2019-04-15T15:23:46+02:00", true, "15.04.2019"},
        {"2019-04-15T13:23:46Z", false, "15.04.2019;15:23:46"},
        {"2019-04-15T15:23:46.987+02:00", false, "15.04.2019;15:23:46"},
        {"2019-01-01T00:30:00+0000", false, "01.01.2019;01:30:00"},
        {"2019-12-31T23:30:00-01:00", false, "01.01.2020;01:30:00"},   // crosses the year
        {"2019-04-15T15:23:46", false, "15.04.2019;15:23:46"},         // no offset: local
        {"2019-04-15T15:23", false, "15.04.2019;15:23:00"},
        {"2019-04-05", false, "05.04.2019;00:00:00"},
        {"2024-02-29T12:00:00+01", false, "29.02.2024;12:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(isoToDisplayDate(c.text, c.dateOnly), c.expected) << c.text;
    // Unlike parseIsoDateTime, this helper throws on bad text. Impossible dates are not rolled
    // over, and leftover characters after the offset are refused.
    for (const char* bad : {"", "15.04.2019", "2019-04-15T", "2019-02-30T00:00:00", "2019-04-15T25:00:00",
                            "2019-04-15T15:23:46+02:00x", "2019-4-15", "2019-04-15T15:23:46+2"})
        EXPECT_THROW(isoToDisplayDate(bad, false), std::invalid_argument) << bad;
}

TEST(ByteOrder, LittleAndBigEndian) {
    const unsigned char le[] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(readUInt32Le(le), 0x12345678u);
    EXPECT_EQ(toUInt32Le(0x12345678u), (std::array<uint8_t, 4>{0x78, 0x56, 0x34, 0x12}));
    // The round trip uses bytes above 0x7F, which would come back wrong if they were
    // sign-extended.
    EXPECT_EQ(readUInt32Le(toUInt32Le(0xFEDCBA98u).data()), 0xFEDCBA98u);

    // Only the first four bytes are read and extra ones are ignored. Input that is too short gives
    // 0, which a caller cannot tell from a real zero.
    EXPECT_EQ(fromBigEndian32("\x01\x02\x03\x04\x05"), 0x01020304u);
    EXPECT_EQ(fromBigEndian32("\xff\xfe\xfd\xfc"), 0xFFFEFDFCu);
    EXPECT_EQ(fromBigEndian32("\x01\x02\x03"), 0u);
    EXPECT_EQ(fromBigEndian64("\x01\x02\x03\x04\x05\x06\x07\x08\x09"), 0x0102030405060708ull);
    EXPECT_EQ(fromBigEndian64("\x80\x00\x00\x00\x00\x00\x00\x01"s), 0x8000000000000001ull);
    EXPECT_EQ(fromBigEndian64("\x01\x02\x03\x04\x05\x06\x07"), 0u);
}

TEST(KeyFilters, AcceptDecimalKey) {
    struct Case { char16_t key; bool accepted; char16_t after; };
    const Case cases[] = {
        {u'0', true, u'0'}, {u'9', true, u'9'}, {u'.', true, u'.'}, {u',', true, u'.'},
        {u'a', false, u'a'}, {u'-', false, u'-'}, {u'č', false, u'č'},
    };
    for (const auto& c : cases) {
        // A copy is needed because the helper may rewrite its argument: an accepted comma comes
        // back as a point, while rejected keys stay unchanged.
        char16_t k = c.key;
        EXPECT_EQ(acceptDecimalKey(k), c.accepted) << static_cast<int>(c.key);
        EXPECT_EQ(k, c.after) << static_cast<int>(c.key);
    }
}

TEST(KeyFilters, IsEditingKey) {
    std::set<int> editing = {8, 9, 13, 37, 39, 45, 46};
    // Walking all 256 codes also catches a code accepted by mistake, not just a missing one.
    for (int code = 0; code < 256; ++code) EXPECT_EQ(isEditingKey(static_cast<uint16_t>(code)), editing.count(code) == 1) << code;
    // As characters these codes are also "%", "'", "-" and ".".
    EXPECT_TRUE(isEditingKey(u'%'));
    EXPECT_TRUE(isEditingKey(u'.'));
}

TEST(LineBreaks, AfterEveryNthByte) {
    struct Case { std::string text; int16_t n; std::string expected; };
    // A break follows every full group, including one that ends the text, so "abcd" ends with a
    // break and "abcde" does not. A width of zero or less leaves the text unchanged.
    const Case cases[] = {
        {"abcd", 2, "ab\r\ncd\r\n"},
        {"abcde", 2, "ab\r\ncd\r\ne"},
        {"", 50, ""},
        {"abc", 50, "abc"},
        {"ab", 1, "a\r\nb\r\n"},
        {"ab", 0, "ab"},
        {"ab", -4, "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(insertLineBreaks(c.text, c.n), c.expected) << c.text << " " << c.n;
    std::string pkp(344, 'A');
    std::string broken = insertLineBreaks(pkp, 50);
    // 344 bytes hold six full groups of 50 with 44 left over, so six two-byte breaks are added.
    EXPECT_EQ(broken.size(), 344u + 2 * 6);
    EXPECT_EQ(broken.substr(50, 2), "\r\n");
}

TEST(Random, BoundsAreIncludedAndOrderDoesNotMatter) {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(randomInt(5, 5), 5);
    std::set<int32_t> seen;
    // With even draws over three values, the chance that 400 of them miss one is negligible, so
    // checking that all three appear is not flaky.
    for (int i = 0; i < 400; ++i) {
        int32_t v = randomInt(3, 1);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 3);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 3u);
    // The full range holds 2^32 values, a count that overflows 32-bit arithmetic. Any result is
    // valid, so the test only requires that the call completes.
    int32_t extreme = randomInt(INT32_MIN, INT32_MAX);
    (void)extreme;
}

TEST(Random, InjectedSourceMakesDrawsReproducible) {
    // Two sources with the same seed are needed because drawing advances a source; reusing the
    // first would continue its sequence instead of repeating it.
    MersenneRandomSource a(42), b(42);
    std::vector<int32_t> first, second;
    RandomLocator::set(&a);
    for (int i = 0; i < 10; ++i) first.push_back(randomInt(0, 1000));
    RandomLocator::set(&b);
    for (int i = 0; i < 10; ++i) second.push_back(randomInt(0, 1000));
    // The locator was given addresses of local objects, so it is cleared before they are destroyed
    // at the end of the test.
    RandomLocator::set(nullptr);
    EXPECT_EQ(first, second);
}
