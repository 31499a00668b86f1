/*
 * Pins down, byte for byte, the text that Json::toString and operator<< give for a Json::Object.
 * The scalar, string and date tests pass single values through a helper that wraps each in an
 * object and cuts the wrapping off again; the others compare whole objects. The later tests check
 * that copies are independent and that no locale shows in the output. The locale test changes the
 * program-wide locale, so it has to put the old one back.
 */
#include "foundation/Json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <locale>
#include <sstream>
#include <thread>
#include "support/Dates.h"

namespace {

using testsupport::tmOf;

// The caller's type reaches add unchanged, so a short, a char or a tm is tested as itself. For -5
// the object prints as 8 characters, and substr(5, 2) leaves the two of the value.
template <typename T>
std::string one(const T& v) {
    Json::Object o;
    o.add("v", v);
    std::string s = Json::toString(o);
    return s.substr(5, s.size() - 6);  // strip {"v": and }
}

// A group of thousands and a comma decimal point: nothing of it may show.
struct GroupingPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return ' '; }
    // Groups of three digits: a writer that obeyed this facet would print 1234567 as 1 234 567.
    std::string do_grouping() const override { return "\3"; }
};

}  // namespace

TEST(JsonWriter, MembersInByteOrderOfNames) {
    Json::Object o;
    o.add("version", 1).add("name", "x").add("billNumber", 2u);
    EXPECT_EQ(Json::toString(o), R"({"billNumber":2,"name":"x","version":1})");

    Json::Object p;
    // Upper case sorts first (R is 0x52, e is 0x65), and err precedes errCode because it is a
    // prefix of it.
    p.add("errCode", 0).add("ReceiptFormat", "A").add("err", 1);
    EXPECT_EQ(Json::toString(p), R"({"ReceiptFormat":"A","err":1,"errCode":0})");

    Json::Object q;
    // A repeated name keeps one member with the later value, even when the type differs.
    q.add("b", 1).add("a", 2).add("b", "second");
    EXPECT_EQ(Json::toString(q), R"({"a":2,"b":"second"})");
}

TEST(JsonWriter, ScalarValues) {
    using L = std::numeric_limits<uint64_t>;
    EXPECT_EQ(one(static_cast<short>(-5)), "-5");
    // Written as a subtraction because 2147483648 does not fit an int and would make the
    // expression a wider type.
    EXPECT_EQ(one(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(one(4294967295u), "4294967295");
    EXPECT_EQ(one(L::max()), "18446744073709551615");
    EXPECT_EQ(one(uint64_t{0}), "0");
    EXPECT_EQ(one('A'), "\"A\"");
    EXPECT_EQ(one('"'), "\"\"\"");  // characters are not escaped
    EXPECT_EQ(one('\n'), "\"\\u000a\"");
}

TEST(JsonWriter, StringValues) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"null", "null"},
        {"Null", "\"Null\""},
        {"nul", "\"nul\""},
        {"a\"b/c\\d", R"("a\"b\/c\\d")"},
        {std::string("a\0b", 3), "\"ab\""},
        {"line\r\nbreak\ttab", R"("line\u000d\u000abreak\u0009tab")"},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
        {"Pe\xe8ivo \xc3\xa1", "\"Pe\xe8ivo \xc3\xa1\""},  // bytes above 127 unchanged
    };
    for (const auto& c : cases) {
        EXPECT_EQ(one(c.in), c.out) << c.in;
        // A C string ends at the first NUL, so "a\0b" would arrive as "a" and could not give the
        // expected "ab".
        if (c.in.find('\0') == std::string::npos) {
            EXPECT_EQ(one(c.in.c_str()), c.out) << c.in;
        }
    }
}

TEST(JsonWriter, DatesFrom2021OnAreTextOtherwiseNull) {
    EXPECT_EQ(one(tmOf(2020, 12, 31, 23, 59, 59)), "null");
    EXPECT_EQ(one(tmOf(2021, 1, 1, 0, 0, 0)), "\"2021-01-01T00:00:00\"");
    EXPECT_EQ(one(tmOf(2025, 7, 9, 8, 5, 3)), "\"2025-07-09T08:05:03\"");
    // tm_year counts from 1900, so a zeroed tm lies before the 2021 limit.
    EXPECT_EQ(one(std::tm{}), "null");
    // Fields are written as they stand, without normalisation.
    EXPECT_EQ(one(tmOf(2024, 13, 32, 24, 60, 61)), "\"2024-13-32T24:60:61\"");
}

TEST(JsonWriter, NestingAndArrays) {
    Json::Object inner;
    inner.add("id", 7).add("text", "a/b");
    // Reused in the expected text below: a nested object must print exactly as it does alone, with
    // its slash escaped once.
    const std::string innerText = Json::toString(inner);

    Json::Object outer;
    outer.add("data", inner).add("serialNumber", "S1").add("list", std::vector<Json::Object>{inner, Json::Object()});
    outer.add("empty", std::vector<Json::Object>{}).add("none", Json::Object());
    EXPECT_EQ(Json::toString(outer), R"({"data":)" + innerText + R"(,"empty":[],"list":[)" + innerText +
                                         R"(,{}],"none":{},"serialNumber":"S1"})");
    EXPECT_EQ(Json::toString(Json::Object()), "{}");
}

TEST(JsonWriter, CopiesAndNestedObjectsKeepTheirState) {
    Json::Object a;
    a.add("x", 1);
    Json::Object outer;
    // Nesting takes a snapshot: z, added to a later, must not appear in outer.
    outer.add("inner", a);
    Json::Object b = a;
    b.add("y", 2);
    a.add("z", 3);
    EXPECT_EQ(Json::toString(b), R"({"x":1,"y":2})");
    EXPECT_EQ(Json::toString(a), R"({"x":1,"z":3})");
    EXPECT_EQ(Json::toString(outer), R"({"inner":{"x":1}})");
}

TEST(JsonWriter, OutputIgnoresTheStreamAndGlobalLocale) {
    // The locale owns the facet made with new and deletes it, so nothing is freed here.
    std::locale old = std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
    Json::Object o;
    o.add("n", 1234567).add("u", uint64_t{9876543210}).add("s", static_cast<short>(-1234));
    EXPECT_EQ(Json::toString(o), R"({"n":1234567,"s":-1234,"u":9876543210})");

    std::ostringstream os;
    os.imbue(std::locale(std::locale::classic(), new GroupingPunct));
    // A width of 12 filled with zeros would pad the first piece written if the writer let it
    // through.
    os.width(12);
    os.fill('0');
    os << o;
    EXPECT_EQ(os.str(), R"({"n":1234567,"s":-1234,"u":9876543210})");
    // The stream keeps the writer's settings afterwards.
    os << 1.5;
    EXPECT_EQ(os.str().substr(os.str().size() - 4), "1.50");
    std::locale::global(old);
}

TEST(JsonWriter, CopiesLiveOnOtherThreads) {
    auto msg = std::make_unique<Json::Object>();
    msg->add("a", "x").add("b", Json::Object().add("c", 1));
    const std::string expected = Json::toString(*msg);
    Json::Object copy = *msg;
    std::string seen;
    std::thread t([copy, &seen] { seen = Json::toString(copy); });
    // Destroys the original while the thread may still be printing; a copy that pointed into it
    // would break.
    msg.reset();
    t.join();
    EXPECT_EQ(seen, expected);
}
