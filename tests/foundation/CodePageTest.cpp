/*
 * Checks the code page converters against iconv as an independent reference and against byte
 * strings written out by hand. The byte sweep takes its expected UTF-8 from iconvByte and holds
 * both directions of each page to it. The remaining tests pin what the sweep does not reach:
 * page-to-page conversion, characters a page lacks, malformed input and UTF-16.
 */
#include "foundation/CodePage.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace {
// Converts one byte with iconv; returns false when iconv has no mapping for it.
bool iconvByte(const char* from, unsigned char b, std::string& utf8) {
    // iconv_open takes the target encoding first and the source second.
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char in[1] = {static_cast<char>(b)};
    char out[8];
    char* ip = in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return false;
    // iconv moves op past the last byte it wrote, so out..op is exactly the result.
    utf8.assign(out, op);
    return true;
}
}  // namespace

TEST(CodePage, SingleBytePagesAgreeWithIconvForEveryByte) {
    struct Page { const char* name; std::string (*toUtf8)(std::string_view); std::string (*fromUtf8)(std::string_view); };
    const Page pages[] = {{"CP852", cp852ToUtf8, utf8ToCp852}, {"CP1250", cp1250ToUtf8, utf8ToCp1250}};
    for (const auto& p : pages) {
        int mapped = 0;
        for (int b = 0; b < 256; ++b) {
            std::string expected;
            std::string byte(1, static_cast<char>(b));
            if (!iconvByte(p.name, static_cast<unsigned char>(b), expected)) continue;
            ++mapped;
            EXPECT_EQ(p.toUtf8(byte), expected) << p.name << " byte " << b;
            EXPECT_EQ(p.fromUtf8(expected), byte) << p.name << " byte " << b;
        }
        // Without this floor, a page name iconv does not know would skip all 256 bytes and still
        // pass. At most 5 bytes may be unmapped.
        EXPECT_GE(mapped, 251) << p.name;
    }
}

TEST(CodePage, ConversionsBetweenPages) {
    EXPECT_EQ(cp852ToAnsi("abc"), "abc");
    EXPECT_EQ(ansiToCp852(""), "");
    EXPECT_EQ(cp852ToAnsi("\xA0"), "\xE1");          // á
    EXPECT_EQ(utf8ToCp852("\xC3\xA1"), "\xA0");      // á
    EXPECT_EQ(utf8ToCp1250("\xE2\x82\xAC"), "\x80"); // €
    EXPECT_EQ(utf8ToCp852("\xE2\x82\xAC"), "?");     // CP852 has no euro sign
    EXPECT_EQ(utf8ToCp852("\xF0\x9F\x98\x80"), "?"); // outside the BMP
    EXPECT_EQ(cp1250ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(CodePage, MalformedUtf8IsRefused) {
    // In order: a lead byte alone, a continuation byte alone, an overlong "/", a surrogate
    // (U+D800), a value above U+10FFFF, and a sequence cut short after a good "a".
    const char* bad[] = {"\xC3", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xE2\x82"};
    for (const char* s : bad) {
        EXPECT_THROW(utf8ToCp852(s), EncodingError) << s;
        EXPECT_FALSE(isValidUtf8(s));
    }
}

TEST(CodePage, Utf16RoundTrip) {
    // The emoji lies above U+FFFF, so UTF-16 needs a surrogate pair for it.
    std::string s = "\xC5\xA1\xC5\xA5\xF0\x9F\x98\x80";  // š ť and an emoji
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(s)), s);
}
