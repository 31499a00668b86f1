/*
 * Checks two ways of reading JSON: `QrJson`, which flattens a text into a list of items in
 * document order and looks names up with a moving cursor, and `getJsonArrayValue`, which picks one
 * member out of one array element. The last argument of `getJsonValue` decides whether the text is
 * parsed afresh or the search goes on from the previous hit. Malformed text makes `parseJson`
 * throw, while `getJsonArrayValue` answers with an empty string.
 */
#include "qr/QrJson.h"

#include <gtest/gtest.h>

#include <optional>

using namespace qr;

namespace {

struct LookupRow {
    const char* json;
    const char* key;
    // When false, the columns after it are not compared.
    bool found;
    const char* text;
    int32_t integer;
    double number;
    bool flag;
};

}  // namespace

TEST(QrJson, ValuesAsTheLookupDeliversThem) {
    // Quoted text fills `number` and a bare integer fills `integer`, never both here: "12.50"
    // gives 12.5 and 0, while 12 gives 0 and 12. 4294967298 is 2^32 + 2, hence the integer 2,
    // although `text` keeps all digits.
    const LookupRow rows[] = {
        {R"({"Value":"12.50"})", "Value", true, "12.50", 0, 12.5, false},
        {R"({"Value":12.5})", "Value", false, "", 0, 0, false},         // fraction: no item
        {R"({"Value":1e3})", "Value", false, "", 0, 0, false},          // exponent: no item
        {R"({"Value":12})", "Value", true, "12", 12, 0, false},
        {R"({"Value":-7})", "Value", true, "-7", -7, 0, false},
        {R"({"big":4294967298})", "big", true, "4294967298", 2, 0, false},  // low 32 bits
        {R"({"big":9223372036854775807})", "big", true, "9223372036854775807", -1, 0, false},
        {R"({"big":99999999999999999999})", "big", false, "", 0, 0, false},  // beyond 64 bits
        {R"({"f":true})", "f", true, "true", 0, 0, true},
        {R"({"f":false})", "f", true, "false", 0, 0, false},
        {R"({"n":null})", "n", true, "", 0, 0, false},
        {R"({"s":"abc"})", "s", true, "abc", 0, 0, false},              // no number: 0
        {R"({"s":"1,5"})", "s", true, "1,5", 0, 0, false},              // "." only
        {R"({"Amount":"1"})", "amount", false, "", 0, 0, false},        // case matters
        {R"({"s":"\u010d\"\\\n"})", "s", true, "\xE8\"\\\n", 0, 0, false},  // CP1250 text
        {R"({"s":"\ud83d\ude00"})", "s", true, "?", 0, 0, false},       // not in CP1250
        {"", "x", false, "", 0, 0, false},
        {"  ", "x", false, "", 0, 0, false},
    };
    for (const LookupRow& r : rows) {
        SCOPED_TRACE(r.json);
        // A new reader for each row, so no item or cursor position carries over from the row
        // before.
        QrJson json;
        std::optional<JsonItem> item = json.getJsonValue(r.json, r.key, true);
        ASSERT_EQ(item.has_value(), r.found);
        if (!item) continue;
        EXPECT_EQ(item->text, r.text);
        EXPECT_EQ(item->integer, r.integer);
        EXPECT_DOUBLE_EQ(item->number, r.number);
        EXPECT_EQ(item->flag, r.flag);
    }
}

TEST(QrJson, LookupsWithoutParsingContinueInDocumentOrder) {
    const std::string text = R"({"a":{"b":"inner"},"b":"outer","ids":["x","y"]})";
    QrJson json;
    // Four items: "inner", "outer", "x" and "y". The object and the array themselves are not
    // counted.
    EXPECT_EQ(json.parseJson(text), 4);
    EXPECT_EQ(json.getJsonValue(text, "b", true)->text, "inner");
    // The search resumes behind "inner", so the same name now finds the outer member. Nothing is
    // parsed, which is why the text can be empty.
    EXPECT_EQ(json.getJsonValue({}, "b", false)->text, "outer");
    EXPECT_FALSE(json.getJsonValue({}, "b", false));
    // After a miss the cursor stays at the end.
    EXPECT_FALSE(json.getJsonValue({}, "ids", false));
    // Parsing again puts the cursor back at the start. Both array elements carry the name "ids",
    // so the next lookup delivers "y".
    EXPECT_EQ(json.getJsonValue(text, "ids", true)->text, "x");
    EXPECT_EQ(json.getJsonValue({}, "ids", false)->text, "y");
}

TEST(QrJson, FieldsOfAnArrayKeepTheirValuesUntilTheNextName) {
    // number/integer/flag are reset only by a member name, not between elements.
    QrJson json;
    json.parseJson(R"({"v":[5,"x",true]})");
    ASSERT_EQ(json.items().size(), 3u);
    EXPECT_EQ(json.items()[1].integer, 5);
    EXPECT_TRUE(json.items()[2].flag);
    // The 5 came from the first element; neither "x" nor true overwrote it.
    EXPECT_EQ(json.items()[2].integer, 5);
}

TEST(QrJson, MalformedTextRaisesJsonErrorAndKeepsTheItemsBeforeIt) {
    // Besides broken structure, the list has a leading zero, a point without decimals, a raw
    // control character, half a surrogate pair and a cut-off UTF-8 sequence.
    const char* bad[] = {
        R"({"a":)", R"({"a":"1",})", R"({"a" "1"})", R"({"a":tru})", R"({"a":01})", R"({"a":"1"}x)",
        R"({"a":"x)", "{\"a\":\"\x01\"}", R"(["\ud800"])", "{\"a\":\"\xC3\"}", R"({"a":1.})", R"([1,])",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        QrJson json;
        EXPECT_THROW(json.parseJson(text), JsonError);
    }
    QrJson json;
    EXPECT_THROW(json.parseJson(R"({"a":"1","b":)"), JsonError);
    // "a" was complete before the error and stays readable after the throw.
    EXPECT_EQ(json.items().size(), 1u);
    // Deep nesting is no problem for the iterative reader.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Empty arrays add no items, hence 0. A reader that called itself for each bracket would need
    // 100000 nested calls here.
    EXPECT_EQ(json.parseJson(deep), 0);
}

TEST(QrJson, ArrayValueReadsOneMemberOfOneElement) {
    // PaymentAmount occurs as a direct member, inside the nested "x" and at the top level, so a
    // search by name alone would return the wrong one. PaymentIdx is once a number and once a
    // string, and both read as "3".
    const std::string receipt =
        R"({"Payment":[{"PaymentIdx":3,"PaymentAmount":"5.00","x":{"PaymentAmount":"9"}},)"
        R"({"PaymentAmount":"1.00","PaymentIdx":"3","flag":true,"o":{"k":1}}, 7],"PaymentAmount":"top"})";
    struct Row {
        const char* array;
        const char* key;
        int index;
        const char* expected;
    } rows[] = {
        {"Payment", "PaymentAmount", 0, "5.00"},
        {"Payment", "PaymentIdx", 0, "3"},
        {"Payment", "PaymentAmount", 1, "1.00"},
        {"Payment", "PaymentIdx", 1, "3"},
        {"Payment", "flag", 1, "true"},
        {"Payment", "o", 1, R"({"k":1})"},
        {"Payment", "PaymentAmount", 2, ""},  // element is no object
        {"Payment", "PaymentAmount", 3, ""},  // beyond the array
        {"Payment", "PaymentAmount", -1, ""},
        {"payment", "PaymentAmount", 0, ""},  // case matters
        {"PaymentAmount", "x", 0, ""},        // no array
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.key) + "#" + std::to_string(r.index));
        // Every miss yields an empty string, whether the array, the element or the member can't be
        // found.
        EXPECT_EQ(getJsonArrayValue(receipt, r.array, r.key, r.index), r.expected);
    }
    EXPECT_EQ(getJsonArrayValue(R"([{"Payment":[{"a":"1"}]}])", "Payment", "a", 0), "");  // not an object
    // The wanted element is complete before the text breaks off, yet the result is empty: the
    // whole text has to be well formed.
    EXPECT_EQ(getJsonArrayValue(R"({"Payment":[{"a":"1"}],)", "Payment", "a", 0), "");    // malformed
    // The escape comes back as written in the source, whereas `getJsonValue` decodes it.
    EXPECT_EQ(getJsonArrayValue(R"({"Payment":[{"a":"\u0041"}]})", "Payment", "a", 0), "\\u0041");
}
