/*
 * Checks Base64 in both directions and the two tests that tell whether a character or a text
 * belongs to it. Decoding is lenient: it skips white space and stops at padding or a foreign
 * character without an error. The text test is stricter and refuses white space.
 */
#include "foundation/Base64.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {
std::string decoded(std::string_view text) {
    auto bytes = base64Decode(text);
    return std::string(bytes.begin(), bytes.end());
}
std::string encoded(const std::string& bytes) { return base64Encode(bytes.data(), bytes.size()); }
}  // namespace

TEST(Base64, Encode) {
    struct Case { std::string bytes, text; };
    // Three, two and one bytes give no, one and two padding signs. The `s` suffix on the zero
    // bytes keeps their length; a plain literal would end at the first zero.
    const Case cases[] = {
        {"Man", "TWFu"}, {"Ma", "TWE="}, {"M", "TQ=="}, {"", ""},
        {"\x00\x00\x00"s, "AAAA"}, {"\xff\xff\xff", "////"}, {"\xfb\xef\xbe", "++++"},
        {"foobar", "Zm9vYmFy"}, {"fooba", "Zm9vYmE="}, {"foob", "Zm9vYg=="},
    };
    for (const auto& c : cases) EXPECT_EQ(encoded(c.bytes), c.text) << c.text;
    EXPECT_EQ(base64Encode(nullptr, 0), "");
    std::string long_(1000, 'x');
    EXPECT_EQ(encoded(long_).find_first_of("\r\n"), std::string::npos);  // never broken into lines
}

TEST(Base64, Decode) {
    struct Case { std::string text, bytes; };
    // Bits that do not fill a byte are dropped: "TW" holds 12 bits and gives one byte, "T" holds 6
    // and gives none.
    const Case cases[] = {
        {"TWE=", "Ma"}, {"TW", "M"}, {"T", ""}, {"", ""}, {"TWFu=TWFu", "Man"}, {"TWFu", "Man"},
        {"TWFuTQ==", "ManM"}, {"TWFu!TWFu", "Man"},            // a foreign character ends the data
        {"TWFu\xc3\xa1TWFu", "Man"},                           // so does a byte above 0x7F
        {"AAAA", "\x00\x00\x00"s}, {"////", "\xff\xff\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.bytes) << c.text;
}

TEST(Base64, LineBrokenTextDecodesWhole) {
    struct Case { std::string text, bytes; };
    const Case cases[] = {
        {"TW\nFu", "Man"}, {"TWFu\r\nTWFu\r\n", "ManMan"}, {" TWFu\tTW E=\n", "ManMa"},
        {"\r\n\r\n", ""}, {"Zm9v\nYmFy\n==", "foobar"},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.bytes) << c.text;

    // A PKCS#12 store as identity files carry it: 64 characters to a line.
    std::string bytes;
    // Because 37 is odd, the sequence passes through all 256 byte values before it repeats.
    for (int i = 0; i < 700; ++i) bytes += static_cast<char>((i * 37 + 11) & 0xFF);
    std::string text = encoded(bytes), wrapped;
    for (size_t i = 0; i < text.size(); i += 64) wrapped += text.substr(i, 64) + "\r\n";
    EXPECT_EQ(decoded(wrapped), bytes);
}

TEST(Base64, RoundTripOfEveryLengthAndByte) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(decoded(encoded(bytes)), bytes) << bytes.size();
        // The byte is added after the check, so the first round tests the empty string and the
        // last one 299 bytes.
        bytes += static_cast<char>(255 - i % 256);
    }
}

TEST(Base64, CharAndTextTests) {
    for (int c = 0; c < 256; ++c) {
        bool expected = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        EXPECT_EQ(isBase64Char(static_cast<char>(c)), expected) << c;
    }
    struct Case { const char* text; bool expected; };
    const Case cases[] = {
        {"TWE=", true}, {"TWE", false}, {"TW=u", true}, {"", true}, {"TW\nu", false}, {"====", true}, {"TWFu TWF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isBase64Text(c.text), c.expected) << c.text;
}
