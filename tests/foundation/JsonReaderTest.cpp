/*
 * Pins a JSON reader that flattens a UTF-16 document into key and text pairs. parse() fills the
 * list and returns its size; get() then searches it with a cursor that either restarts or goes on
 * from the last match. The tests cover key choice, scalar formatting, the cursor, and what remains
 * after malformed input.
 */
#include "foundation/JsonReader.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

// Also checks that the value parse() returns, count() and the number of pairs agree, for each
// document the tests flatten.
Pairs flatten(const std::u16string& text) {
    JsonReader r(text);
    int n = r.parse();
    EXPECT_EQ(n, static_cast<int>(r.pairs().size()));
    EXPECT_EQ(r.count(), n);
    return r.pairs();
}

const std::u16string kDoc = uR"({"a":1,"b":{"c":2.5,"d":[true,null,"x"]},"e":"q\"r"})";

}  // namespace

TEST(JsonReader, FlattensInDocumentOrderWithBareKeys) {
    EXPECT_EQ(flatten(kDoc), (Pairs{{u"a", u"1"}, {u"c", u"2.500"}, {u"d", u"true"}, {u"d", u""}, {u"d", u"x"},
                                    {u"e", u"q\"r"}}));
}

TEST(JsonReader, KeysComeFromTheMostRecentPropertyName) {
    struct Case {
        std::u16string text;
        Pairs pairs;
    };
    // A scalar takes the last property name read, even outside that object: the 5 after {"b":1}
    // gets "b", not "a". Without a name the key is empty. Empty containers yield no pair, and
    // blank text is no error.
    const Case cases[] = {
        {uR"({"x":{"id":1},"y":{"id":2}})", {{u"id", u"1"}, {u"id", u"2"}}},
        {uR"({"a":[{"b":1},5]})", {{u"b", u"1"}, {u"b", u"5"}}},
        {uR"("bare")", {{u"", u"bare"}}},
        {uR"([1,false])", {{u"", u"1"}, {u"", u"false"}}},
        {uR"({"o":{},"p":[],"q":[[]]})", {}},
        {u"", {}},
        {u" \r\n\t ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(flatten(c.text), c.pairs);
}

TEST(JsonReader, ScalarsBecomeText) {
    struct Case {
        std::u16string json;
        std::u16string text;
    };
    // Whole numbers that fit 64 signed bits keep their digits; a fraction, an exponent or a larger
    // value gives three decimals. So 0.0005 rounds to 0.001, and one past the 64-bit maximum gains
    // ".000".
    const Case cases[] = {
        {u"7", u"7"},
        {u"-3", u"-3"},
        {u"-0", u"0"},
        {u"4294967296000", u"4294967296000"},
        {u"9223372036854775807", u"9223372036854775807"},
        {u"-9223372036854775808", u"-9223372036854775808"},
        {u"9223372036854775808", u"9223372036854775808.000"},
        {u"2.0", u"2.000"},
        {u"1e3", u"1000.000"},
        {u"12.5", u"12.500"},
        {u"-0.1", u"-0.100"},
        {u"0.0005", u"0.001"},
        {u"1.23E-2", u"0.012"},
        {u"true", u"true"},
        {u"false", u"false"},
        {u"null", u""},
        {uR"("a\/b\\c\n\t\b\f\r")", u"a/b\\c\n\t\b\f\r"},
        {uR"("\u010D\u00e1")", u"\u010d\u00e1"},
        {uR"("\ud83d\ude00")", u"\U0001F600"},
        {u"\"\u010dierna\"", u"\u010dierna"},
        {u"\"tab\there\"", u"tab\there"},  // raw control characters are tolerated
    };
    for (const auto& c : cases) {
        JsonReader r(u"{\"k\":" + c.json + u"}");
        ASSERT_EQ(r.parse(), 1) << std::string(c.json.begin(), c.json.end());
        EXPECT_EQ(r.get(u"k", true), c.text) << std::string(c.json.begin(), c.json.end());
    }
}

TEST(JsonReader, LookupCursorIsSharedAndDoesNotWrap) {
    JsonReader r(kDoc);
    ASSERT_EQ(r.parse(), 6);
    EXPECT_EQ(r.get(u"d", true), u"true");
    // This empty text is the null stored under "d". The one after "x" means no further match, so
    // the result alone does not tell the two apart.
    EXPECT_EQ(r.get(u"d", false), u"");
    EXPECT_EQ(r.get(u"d", false), u"x");
    EXPECT_EQ(r.get(u"d", false), u"");
    // "a" lies before the cursor, so it is found only when the search restarts.
    EXPECT_EQ(r.get(u"a", false), u"");
    EXPECT_EQ(r.get(u"a", true), u"1");
    EXPECT_EQ(r.get(u"A", true), u"");
    EXPECT_EQ(r.get(u"missing", true), u"");
}

TEST(JsonReader, ReadsRowsOneAfterAnother) {
    JsonReader r(uR"([{"tax":"1.00","vatRate":"20"},{"tax":"2.00","vatRate":"10"}])");
    ASSERT_EQ(r.parse(), 4);
    EXPECT_EQ(r.get(u"tax", true), u"1.00");
    // Passing false goes on from the "tax" just found, which keeps the two values in the same row.
    EXPECT_EQ(r.get(u"vatRate", false), u"20");
    EXPECT_EQ(r.get(u"tax", false), u"2.00");
    EXPECT_EQ(r.get(u"vatRate", false), u"10");
    EXPECT_EQ(r.get(u"tax", false), u"");
}

TEST(JsonReader, EmptyReaderAnswersEmpty) {
    JsonReader never(uR"({"a":1})");
    // Nothing is read before parse() is called, so a lookup finds no pair.
    EXPECT_EQ(never.count(), 0);
    EXPECT_EQ(never.get(u"a", true), u"");
    JsonReader blank(u"");
    EXPECT_EQ(blank.parse(), 0);
    EXPECT_EQ(blank.get(u"a", true), u"");
    EXPECT_EQ(blank.get(u"", false), u"");
}

TEST(JsonReader, MalformedTextThrowsJsonError) {
    // 1e999 is a well-formed number but too large for a double, and the last row opens 100000
    // arrays without closing one.
    const std::u16string cases[] = {
        u"{",
        u"}",
        u"[1,]",
        u"{\"a\":1,}",
        u"{\"a\" 1}",
        u"{a:1}",
        u"{'a':1}",
        u"[1 2]",
        u"01",
        u"1.",
        u".5",
        u"-",
        u"1e",
        u"+1",
        u"tru",
        u"nul",
        u"\"abc",
        u"\"\\x\"",
        u"\"\\u12g4\"",
        u"\"\\u12",
        u"{\"a\":1}}",
        u"{\"a\":1} 2",
        u"[\"a\"]]",
        u"1e999",
        u"NaN",
        u"[1}",
        u"{\"a\":1]",
        std::u16string(100000, u'['),
    };
    for (const auto& text : cases) {
        JsonReader r(text);
        try {
            r.parse();
            ADD_FAILURE() << "accepted: " << std::string(text.begin(), text.begin() + std::min<size_t>(text.size(), 20));
        } catch (const JsonError& e) {
            EXPECT_EQ(e.code(), JsonError::Code);
            EXPECT_NE(std::string(e.what()).find("Invalid JSON"), std::string::npos);
        }
    }
}

TEST(JsonReader, FailedParseKeepsEarlierCountAndPairsReadSoFar) {
    JsonReader r(uR"({"a":"x","b":)");
    EXPECT_THROW(r.parse(), JsonError);
    // The count is set only by a parse that succeeds, so it stays 0, while the pair read before
    // the error can still be looked up.
    EXPECT_EQ(r.count(), 0);
    EXPECT_EQ(r.get(u"a", true), u"x");
}

TEST(JsonReader, DeepNestingIsNotAProblem) {
    // A parser that made a nested call per level could run out of stack at 50000 levels.
    std::u16string text(50000, u'[');
    text += u"1";
    text += std::u16string(50000, u']');
    JsonReader r(text);
    EXPECT_EQ(r.parse(), 1);
    EXPECT_EQ(r.get(u"", true), u"1");
}
