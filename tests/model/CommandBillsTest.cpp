// The text rules of the POS's command bills: report ranges, the ESC + forms, VAT
// rates, the query parameter and the framing of answers on the bill channel.
#include "foundation/FmException.h"
#include "model/bills/CommandBills.h"
#include "support/Dates.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace orvik::zk7300::bll;

namespace {

// A call that throws nothing gives 0, so a text wrongly accepted fails the comparison with -520
// just as a wrong code does. An exception of another type is not caught here and fails the test
// itself.
int codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const FmException& e) {
        return e.code();
    }
    return 0;
}

// Goes through the local calendar, as the expected values must be midnights of the zone the test
// runs in. The result is in whole seconds, like the bounds of an Interval.
int64_t midnight(int y, int m, int d) {
    return std::chrono::system_clock::to_time_t(testsupport::localInstant(y, m, d, 0, 0, 0));
}

}  // namespace

TEST(CommandBillsTest, ReceiptNumberRangesTakeTwoElevenDigitNumbers) {
    struct Case {
        const char* name;
        std::string text;
        int error;
    };
    // The final "e" stands in a literal of its own because a hex escape takes in every hex digit
    // that follows: "\x1Be" would be one escape of value 0x1BE, not ESC and then e. Before X, + or
    // ! no split is needed.
    const std::vector<Case> cases = {
        {"two numbers", "\x1BXS26010100001\r26013100099\r\x1B" "e", 0},
        {"second ends the text", "\x1BXS26010100001\r26013100099", 0},
        {"ten digits", "\x1BXS2601010001\r26013100099\r\x1B" "e", -520},
        {"twelve digits", "\x1BXS26010100001\r260131000990\r\x1B" "e", -520},
        {"a letter", "\x1BXS2601010000A\r26013100099\r\x1B" "e", -520},
        {"no CR at all", "\x1BXS26010100001\x1B" "e", -520},
        {"empty", "\x1BXS\r\r\x1B" "e", -520},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused text has no interval to look at, so its row ends with the code.
        if (c.error) {
            EXPECT_EQ(codeOf([&] { readNumberInterval(c.text); }), c.error);
            continue;
        }
        const Interval r = readNumberInterval(c.text);
        EXPECT_EQ(r.flags, Interval::ByNumbers);
        EXPECT_EQ(r.numberFrom, "26010100001");
        EXPECT_EQ(r.numberTo, "26013100099");
    }
    // codeOf keeps only the code, so the message is read from the exception here. FAIL() returns
    // from the test and throws no FmException, so the handler cannot hide a text that was
    // accepted.
    try {
        readNumberInterval("\x1BXS1\r2\r");
        FAIL();
    } catch (const FmException& e) {
        EXPECT_STREQ(e.what(), "Invalid summary intervals inserted");
    }
}

TEST(CommandBillsTest, DateRangesTakeTwoLocalMidnights) {
    struct Case {
        const char* name;
        std::string text;
        // Zero can mark the refused rows because every accepted row lies in 2024, far from the
        // epoch.
        int64_t from, to;  // 0 with an error
    };
    // The bounds are built from calendar dates, not by adding days of 86400 seconds. Where clocks
    // go forward on 31 March 2024, 30 March to 1 April is 47 hours, not 48. The leap-day row also
    // shows that both bounds may be the same day and that the closing ESC e may be absent.
    const std::vector<Case> cases = {
        {"January", "\x1BXD20240101\r20240131\r\x1B" "e", midnight(2024, 1, 1), midnight(2024, 1, 31)},
        {"over the summer-time change", "\x1BXD20240330\r20240401\r\x1B" "e", midnight(2024, 3, 30),
         midnight(2024, 4, 1)},
        {"leap day", "\x1BXD20240229\r20240229\r", midnight(2024, 2, 29), midnight(2024, 2, 29)},
        {"a ten-character date", "\x1BXD2024-01-01\r20240131\r\x1B" "e", 0, 0},
        {"seven digits", "\x1BXD2024011\r20240131\r\x1B" "e", 0, 0},
        {"29 February of a common year", "\x1BXD20230229\r20230301\r\x1B" "e", 0, 0},
        {"month 13", "\x1BXD20241301\r20241331\r\x1B" "e", 0, 0},
        {"day 0", "\x1BXD20240100\r20240131\r\x1B" "e", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.from == 0) {
            EXPECT_EQ(codeOf([&] { readDateInterval(c.text); }), -520);
            continue;
        }
        const Interval r = readDateInterval(c.text);
        EXPECT_EQ(r.flags, Interval::ByDates);
        EXPECT_EQ(r.from, c.from);
        // The upper bound is the start of the last day, not its end: 20240131 gives 31 January
        // 00:00.
        EXPECT_EQ(r.to, c.to);
    }
}

TEST(CommandBillsTest, PlusCommandsAreTestModeThenVatRates) {
    struct Case {
        std::string text;
        PlusCommand expected;
    };
    // T1 and T0 count only with the ESC that ends them, and another digit after T is not taken for
    // a near match.
    const std::vector<Case> cases = {
        {"\x1B+T1\x1B" "e", PlusCommand::TestModeOn},
        {"\x1B+T0\x1B" "e", PlusCommand::TestModeOff},
        {"\x1B+d20\r10\r\x1B" "e", PlusCommand::VatRates},
        {"\x1B+T1", PlusCommand::Unknown},  // T1 without its end
        {"\x1B+T2\x1B" "e", PlusCommand::Unknown},
        {"\x1B+\x1B" "e", PlusCommand::Unknown},
    };
    // PrintToString writes ESC and CR as escapes, so a failing text can be read in the output.
    for (const auto& c : cases) EXPECT_EQ(readPlusCommand(c.text), c.expected) << testing::PrintToString(c.text);
}

TEST(CommandBillsTest, VatRatesFillTheirSlotsInCommandOrder) {
    using Rates = std::array<uint16_t, 7>;
    // No two slots hold the same rate, so a slot that kept its value can be told from one that was
    // filled from the wrong slot.
    const Rates configured = {20, 10, 7, 5, 4, 3, 2};
    struct Case {
        const char* name;
        std::string text;
        std::optional<Rates> expected;  // none: refused
    };
    // With seven values the fourth, 8, lands in slot 4, the fifth, 7, in slot 5 and the sixth, 6,
    // in slot 3, while the 9 meant for slot 2 is lost to the 0. With four, slot 4 becomes 5 and
    // slots 3, 5 and 6 stay as configured. A value of 150 is passed over but uses up its turn, so
    // 19 still goes to slot 1. Slot 2 is cleared even when no value comes.
    const std::vector<Case> cases = {
        // Values go to slots 0, 1, 2, 4, 5, 3, 6; slot 2 ends as 0.
        {"seven values", "\x1B+d23\r19\r9\r8\r7\r6\r1\r\x1B" "e", Rates{23, 19, 0, 6, 8, 7, 1}},
        {"four values", "\x1B+d23\r19\r0\r5\r\x1B" "e", Rates{23, 19, 0, 5, 5, 3, 2}},
        {"150 keeps its slot", "\x1B+d150\r19\r\x1B" "e", Rates{20, 19, 0, 5, 4, 3, 2}},
        {"CR LF lines", "\x1B+d23\r\n19\r\n\x1B" "e", Rates{23, 19, 0, 5, 4, 3, 2}},
        {"no value", "\x1B+d\x1B" "e", Rates{20, 10, 0, 5, 4, 3, 2}},
        {"not a number", "\x1B+d2x\r\x1B" "e", std::nullopt},
        {"empty value", "\x1B+d23\r\r\x1B" "e", std::nullopt},
        {"negative", "\x1B+d-5\r\x1B" "e", std::nullopt},
        {"far too long", "\x1B+d99999999999\r\x1B" "e", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Refusal is for text that is no usable number, such as an empty line, a minus sign or
        // eleven digits. The 150 above is a readable number and does not end the command.
        if (!c.expected) {
            EXPECT_EQ(codeOf([&] { readVatRates(c.text, configured); }), -520);
            continue;
        }
        EXPECT_EQ(readVatRates(c.text, configured), *c.expected);
    }
}

TEST(CommandBillsTest, SpecialCommandParameterRunsToTheFirstCrOrEsc) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The parameter starts after the letter, and the CR or ESC that ends it is not part of it. A
    // command that stops right after its letter gives an empty parameter, not an error.
    const std::vector<Case> cases = {
        {"\x1B!r26010100001\r\x1B" "e", "26010100001"},
        {"\x1B!r26010100001\x1B" "e", "26010100001"},
        {"\x1B!nabc-123\r\x1B" "e", "abc-123"},
        {"\x1B!r\x1B" "e", ""},
        {"\x1B!n", ""},
        {"\x1B!s\x1B" "e", ""},  // other letters carry no parameter
    };
    for (const auto& c : cases) EXPECT_EQ(specialCommandParameter(c.text), c.expected) << testing::PrintToString(c.text);
    EXPECT_TRUE(isReceiptNumber("26010100001"));
    EXPECT_FALSE(isReceiptNumber("2601010000"));
    EXPECT_FALSE(isReceiptNumber("2601010000x"));
}

TEST(CommandBillsTest, AnswersAreFramedForTheQueryCodesOnly) {
    // 300 is 0x012C, so the two length bytes differ and a swapped byte order would show: 01 first,
    // then 2C.
    const std::string data(300, 'a');
    const std::string framed = frameAnswer(data);
    EXPECT_EQ(framed.substr(0, 3), std::string("\x06\x01\x2C", 3));
    EXPECT_EQ(framed.substr(3), data);
    // Empty data gets the single byte 0x15, with no length after it.
    EXPECT_EQ(frameAnswer(""), "\x15");
    const std::string big(65536 + 5, 'b');
    // 65541 leaves 5 when divided by 65536, so the length bytes are 00 05. The expected string is
    // given its size of 3 because the zero byte would otherwise end it after the first character.
    EXPECT_EQ(frameAnswer(big).substr(0, 3), std::string("\x06\x00\x05", 3)) << "the length modulo 65536";

    struct Case {
        std::string code;
        bool framed;
    };
    const std::vector<Case> cases = {
        {"\x1B!r", true}, {"\x1B!", true},  {"\x1BU", true},   {"\x1BQ", true},   {"\x1Bq", true},
        {"\x1B+", false}, {"\x1B" "C", false}, {"\x1B" "c", false}, {"\x1Bx", false},  {"\x1B" "d", false},
        {"\x1Bm", false}, {"\x1BXS", false}, {"\x1BXD", false}, {"\x1BS", false},  {"\x1B\x11", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.code));
        EXPECT_EQ(takesFramedAnswer(c.code), c.framed);
        // The framing looks at the command code, not at the answer: even a lone 0x06 becomes 06 00
        // 01 06 for a query. For other codes the bytes pass unchanged, and an empty answer stays
        // empty instead of turning into 0x15.
        EXPECT_EQ(answerBytes(c.code, "\x06"), c.framed ? std::string("\x06\x00\x01\x06", 4) : "\x06");
        EXPECT_EQ(answerBytes(c.code, ""), c.framed ? "\x15" : "");
    }
}
