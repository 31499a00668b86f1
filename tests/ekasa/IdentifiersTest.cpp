/*
 * Pins the exact text of the values that identify an eKasa message: the software identifier, the
 * message identifier and the request date with its UTC offset, plus the SOAP fault text. Clock and
 * random source are passed in as arguments, so a fixed instant and scripted draws give a result
 * that can be compared character by character. The last test runs these parts together through
 * headerAttributes, where the date and identifier refusals have to come out as they do from the
 * single functions. Expected times with +01:00 and +02:00 hold only while the process runs in a
 * Central European zone.
 */
#include "support/Dates.h"
#include "support/ScopedTz.h"
#include "EkasaTestUtil.h"
#include "ekasa/Identifiers.h"
#include "ekasa/SwId.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstdlib>
#include <ctime>

using namespace EKasa;
using ekasatest::cp;
using ekasatest::failureOf;
using ekasatest::localInstant;

namespace {

using testsupport::tmOf;

using testsupport::ScopedTz;

}  // namespace

TEST(SwId, SupportedAndRefusedCombinations) {
    EXPECT_EQ(checkSwId("CHDU7301", "1.3.2"), "7F5D69196D44A780D4E8F0439FDC4A43FC9E3ADB");
    EXPECT_EQ(checkSwId("CHDU7301", "1.3.3"), "B02046B12FD0F54775A6241440F9BE225D80036D");
    EXPECT_EQ(checkSwId("CHDU7301", "1.3.4"), "D15971C893E2749519DC49A2A616B01CE79F44E1");
    // The list is ordered, and index 1 belongs to version 1.3.3; reordering it breaks this line
    // even if each lookup still works.
    EXPECT_EQ(checkSwId("CHDU7301", "1.3.3"), supportedSwIds()[1]);

    // swid and joined both appear in the error text, so a row pins the refused identifier and the
    // five fields behind it. Empty model and version keep their bars, which gives || in the middle
    // and one bar at the end.
    struct Row { const char* model; const char* version; const char* swid; const char* joined; };
    const Row rows[] = {
        {"CHDU7301", "1.3.5", "82B1B5150506C10C14B16FAADF6C316C0E73DC35", "ORVIK TECHNOLOGY|QK7300WS|CHDU7301|3.3.0|1.3.5"},
        {"", "", "8C1814518B58F4DE16A93C78AECD94F6955F0586", "ORVIK TECHNOLOGY|QK7300WS||3.3.0|"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.joined);
        try {
            checkSwId(r.model, r.version);
            // FAIL returns from the test body, so an accepted row also skips the rows after it;
            // the EXPECT checks let the loop go on.
            FAIL() << "accepted";
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), -557);
            EXPECT_TRUE(e.isDeviceError());
            EXPECT_EQ(std::string(e.what()), cp("Nepodporovaný typ verzie CHDU, nahrajte novú verziu.\r\nInvalid SWID: ") +
                                                 r.swid + "\r\n(" + r.joined + ")");
        }
    }
    // 1.3.3 is accepted for CHDU7301 above, so a known version does not help an unknown model.
    auto [code, msg] = failureOf([] { checkSwId("CHDU7302", "1.3.3"); });
    EXPECT_EQ(code, -557);
}

TEST(SwId, DigestAndJoin) {
    // This is the well-known SHA-1 digest of no input, in upper-case hex.
    EXPECT_EQ(computeSwId(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(joinFields({}), "");
    EXPECT_EQ(joinFields({"a"}), "a");
    EXPECT_EQ(joinFields({"a", "", "b"}), "a||b");
}

TEST(Identifiers, MessageIdentifier) {
    // 2024-03-01 12:00:00 UTC = 17092944000000000 in 100-ns units.
    ManualClock clock(std::chrono::system_clock::from_time_t(1709294400));
    // Traced for the first row: the first eight characters of dic, then four digits of ico, then
    // draws 3 and 456 as 3456, then B and draw 789. The ico digits are the four before its last
    // one: 12345678 gives 4567, 123456 gives 2345. An ico of five digits or none gives the fixed
    // 9753. The last group is the tick count without its first digit, cut to twelve digits:
    // 17092944000000000 gives 709294400000. A short dic such as 20201 is neither padded nor
    // refused.
    struct Row { const char* dic; const char* ico; const char* expected; };
    const Row rows[] = {
        {"2020123456", "12345678", "20201234-4567-3456-B789-709294400000"},
        {"2020123456", "123456789012", "20201234-8901-3456-B789-709294400000"},
        {"2020123456", "12345", "20201234-9753-3456-B789-709294400000"},
        {"2020123456", "123456", "20201234-2345-3456-B789-709294400000"},
        {"20201", "", "20201-9753-3456-B789-709294400000"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.ico);
        ScriptedRandomSource random({3, 456, 789});
        EXPECT_EQ(makeUuid(r.dic, r.ico, clock, random), r.expected);
        // Still three for a short ico: 9753 is a constant and must not cost a draw.
        EXPECT_EQ(random.calls(), 3u);
    }
    // The three draws span exactly 1-5, 100-999 and 100-999: the scripted source
    // refuses a value outside the range it is asked for.
    struct Draws { std::vector<int32_t> values; bool inRange; };
    // Each refused row moves one value a single step past its range, such as 0 and 6 for the first
    // draw.
    const Draws draws[] = {
        {{1, 100, 100}, true}, {{5, 999, 999}, true},  {{0, 100, 100}, false}, {{6, 100, 100}, false},
        {{1, 99, 100}, false}, {{1, 1000, 100}, false}, {{1, 100, 99}, false},  {{1, 100, 1000}, false},
    };
    for (const auto& d : draws) {
        ScriptedRandomSource random(d.values);
        if (d.inRange) EXPECT_NO_THROW(makeUuid("2020123456", "12345678", clock, random));
        else EXPECT_THROW(makeUuid("2020123456", "12345678", clock, random), std::logic_error);
    }
    // Real draws keep the shape.
    std::string id = makeUuid("2020123456", "12345678", clock, RandomLocator::get());
    ASSERT_EQ(id.size(), 8 + 1 + 4 + 1 + 4 + 1 + 4 + 1 + 12u);
    // Index 14 is the first draw, after 8+1+4+1 characters, and index 19 is the fixed B one group
    // later.
    EXPECT_TRUE(id[14] >= '1' && id[14] <= '5');
    EXPECT_EQ(id[19], 'B');
}

TEST(Identifiers, EkasaDateAndTheJuly2019Refusal) {
    // The limit is local midnight of 1 July 2019: that second is accepted, the one before it
    // refused. The refusal quotes the refused time, so text is needed for both outcomes.
    struct Row { std::chrono::system_clock::time_point now; const char* text; bool refused; };
    const Row rows[] = {
        {localInstant(2019, 7, 1, 0, 0, 0), "2019-07-01T00:00:00+02:00", false},
        {localInstant(2019, 6, 30, 23, 59, 59), "2019-06-30T23:59:59+02:00", true},
        {localInstant(2018, 12, 1, 8, 0, 0), "2018-12-01T08:00:00+01:00", true},
        {localInstant(2025, 1, 15, 9, 5, 7), "2025-01-15T09:05:07+01:00", false},
        {localInstant(2025, 7, 15, 9, 5, 7), "2025-07-15T09:05:07+02:00", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        ManualClock clock(r.now);
        if (r.refused) {
            try {
                formatEkasaDate(clock);
                FAIL() << "accepted";
            } catch (const InvalidDateException& e) {
                EXPECT_EQ(e.code(), -506);
                EXPECT_EQ(std::string(e.what()), std::string("EKasa has not been implemented before ") + r.text);
            }
        } else {
            EXPECT_EQ(formatEkasaDate(clock), r.text);
        }
    }
}

TEST(Identifiers, DateTimeWithOffsetOfThatDate) {
    // The clock reading stays 08:00; just the offset follows the date, winter or summer.
    EXPECT_EQ(formatDateTimeWithOffset(tmOf(2024, 1, 10, 8, 0, 0)), "2024-01-10T08:00:00+01:00");
    EXPECT_EQ(formatDateTimeWithOffset(tmOf(2024, 7, 10, 8, 0, 0)), "2024-07-10T08:00:00+02:00");
    {
        ScopedTz utc("UTC");
        EXPECT_EQ(formatDateTimeWithOffset(tmOf(2024, 7, 10, 8, 0, 0)), "2024-07-10T08:00:00+00:00");
    }
    {
        // POSIX zone strings count hours west of UTC, so EST5 means -05:00 and IST-5:30 means
        // +05:30. EST5 names no summer time, hence the same offset in July.
        ScopedTz west("EST5");
        EXPECT_EQ(formatDateTimeWithOffset(tmOf(2024, 7, 10, 8, 0, 0)), "2024-07-10T08:00:00-05:00");
        ManualClock clock(std::chrono::system_clock::from_time_t(1709294400));
        EXPECT_EQ(formatEkasaDate(clock), "2024-03-01T07:00:00-05:00");
    }
    {
        ScopedTz india("IST-5:30");
        EXPECT_EQ(formatDateTimeWithOffset(tmOf(2024, 7, 10, 8, 0, 0)), "2024-07-10T08:00:00+05:30");
    }
    EXPECT_EQ(formatUtcOffset(0), "+00:00");
    // The sign is written once and the minutes stay positive; rounding -5.5 hours down would give
    // -06 instead.
    EXPECT_EQ(formatUtcOffset(-5 * 3600 - 1800), "-05:30");
}

TEST(Identifiers, FormatInt64) {
    EXPECT_EQ(formatInt64(-1), "-1");
    EXPECT_EQ(formatInt64(0), "0");
    // The minimum has no positive counterpart in 64 bits, so negating it before printing the
    // digits would overflow.
    EXPECT_EQ(formatInt64(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(formatInt64(INT64_MAX), "9223372036854775807");
}

TEST(Identifiers, FaultText) {
    EXPECT_EQ(faultText(500, "Timeout"),
              "<env:Fault xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
              "xmlns:ek=\"http://financnasprava.sk/ekasa/schema/v2\" ek:EkasaErrorCode=\"500\">"
              "<env:Code><env:Value>env:Sender</env:Value></env:Code>"
              "<env:Reason><env:Text xml:lang=\"sk-SK\">Timeout</env:Text></env:Reason></env:Fault>");
    // A transport message with markup stays text: the fault remains well-formed XML.
    const std::string t = faultText(-1, "a<b>&c");
    EXPECT_NE(t.find("ek:EkasaErrorCode=\"-1\""), std::string::npos);
    EXPECT_NE(t.find(">a&lt;b&gt;&amp;c</env:Text>"), std::string::npos);
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(t.c_str()));
    // pugixml does not resolve namespaces, so the prefix is part of the name. A missing node
    // yields an empty string here, which fails the comparison without a crash.
    EXPECT_STREQ(doc.child("env:Fault").child("env:Reason").child_value("env:Text"), "a<b>&c");
}

TEST(Identifiers, HeaderAttributesInOrder) {
    ManualClock clock(localInstant(2025, 1, 15, 9, 5, 7));
    ScriptedRandomSource random({1, 100, 999});
    auto attrs = headerAttributes("2020123456", "12345678", "CHDU7301", "1.3.4", clock, random);
    ASSERT_EQ(attrs.size(), 3u);
    // The extra parentheses keep the preprocessor from splitting the braces at their comma.
    EXPECT_EQ(attrs[0], (std::pair<std::string, std::string>{"RequestDate", "2025-01-15T09:05:07+01:00"}));
    EXPECT_EQ(attrs[1].first, "SwId");
    EXPECT_EQ(attrs[1].second, "D15971C893E2749519DC49A2A616B01CE79F44E1");
    EXPECT_EQ(attrs[2].first, "Uuid");
    EXPECT_EQ(attrs[2].second.substr(0, 24), "20201234-4567-1100-B999-");

    ManualClock early(localInstant(2019, 1, 1));
    // The three scripted draws were spent by the call above, so both refusals below have to come
    // from the date and the model.
    EXPECT_THROW(headerAttributes("1", "2", "CHDU7301", "1.3.4", early, random), InvalidDateException);
    auto [code, msg] = failureOf([&] { headerAttributes("1", "2", "X", "1", clock, random); });
    EXPECT_EQ(code, -557);
}
