/*
 * Pins how ProfileIni reads and changes INI text held in memory. Reading is checked with a table
 * of small texts, writing by comparing the whole text afterwards, so an unwanted change to any
 * other byte shows. The last test joins the two and reads back values that the file format cannot
 * hold as they are.
 */
#include "qr/ProfileIni.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using qr::ProfileIni;

TEST(ProfileIni, ReadsAsTheProfileFunctionsDo) {
    // An empty optional means that the key is absent, which differs from a key with an empty
    // value. The text is a std::string so that a row can hold a NUL byte.
    struct Case { const char* label; std::string text; const char* section; const char* key; std::optional<std::string> expected; };
    const std::string longValue(3000, 'v');
    // The row with the NUL passes its length, 12, because a plain literal would end at the NUL and
    // lose the rest of the line.
    const Case cases[] = {
        {"plain", "[S]\r\nK=v\r\n", "S", "K", "v"},
        {"names ignore case", "[bank]\nks=5\n", "BANK", "KS", "5"},
        {"blanks around name and value", "  [S]  \n \t K \t= \t v w \t\n", "S", "K", "v w"},
        {"double quotes go", "[S]\nK=\" v \"\n", "S", "K", " v "},
        {"single quotes go", "[S]\nK='v'\n", "S", "K", "v"},
        {"unmatched quotes stay", "[S]\nK=\"v'\n", "S", "K", "\"v'"},
        {"one quote stays", "[S]\nK=\"\n", "S", "K", "\""},
        {"inline ; is value", "[S]\nK=v ;c\n", "S", "K", "v ;c"},
        {"empty value", "[S]\nK=\n", "S", "K", ""},
        {"absent key", "[S]\nL=1\n", "S", "K", std::nullopt},
        {"absent section", "[T]\nK=1\n", "S", "K", std::nullopt},
        {"line without = is no key", "[S]\nK\n", "S", "K", std::nullopt},
        {"comment line is no key", "[S]\n;K=1\n", "S", "K", std::nullopt},
        {"first key counts", "[S]\nK=1\nK=2\n", "S", "K", "1"},
        {"first section counts", "[S]\nA=1\n[S]\nK=2\n", "S", "K", std::nullopt},
        {"key of the next section", "[S]\n[T]\nK=1\n", "S", "K", std::nullopt},
        {"cut at 2047", "[S]\nK=" + longValue + "\n", "S", "K", std::string(2047, 'v')},
        {"NUL ends a value", std::string("[S]\nK=ab\0cd\n", 12), "S", "K", "ab"},
        {"CR alone ends a line", "[S]\rK=1\rL=2", "S", "L", "2"},
        {"byte-order mark", "\xEF\xBB\xBF[S]\r\nK=1\r\n", "S", "K", "1"},
        {"no final line break", "[S]\nK=last", "S", "K", "last"},
        {"text after ] ignored", "[S] ; c\nK=1\n", "S", "K", "1"},
        {"CP1250 bytes kept", "[S]\nK=\xC8\xED\x9A\n", "S", "K", "\xC8\xED\x9A"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProfileIni(c.text).read(c.section, c.key), c.expected) << c.label;
}

TEST(ProfileIni, WritingKeepsEveryOtherByte) {
    const std::string before =
        "; pavrix\r\n[QR_CODE]\r\nIS_PRODUCT = 0\r\n  ; note\r\nOTHER=x\r\n\r\n[AUTHSRV]\r\nHOST=https://h/\r\n";
    ProfileIni ini(before);
    // Names match without regard to case, and the key keeps the spelling it has in the file. Only
    // that line is rewritten, which also drops the blanks around its equals sign.
    ini.write("qr_code", "is_product", "1");
    EXPECT_EQ(ini.text(), "; pavrix\r\n[QR_CODE]\r\nIS_PRODUCT=1\r\n  ; note\r\nOTHER=x\r\n\r\n[AUTHSRV]\r\nHOST=https://h/\r\n");
    ini.write("QR_CODE", "NEW", "n");  // after the section's last non-blank line
    EXPECT_EQ(ini.text(),
              "; pavrix\r\n[QR_CODE]\r\nIS_PRODUCT=1\r\n  ; note\r\nOTHER=x\r\nNEW=n\r\n\r\n[AUTHSRV]\r\nHOST=https://h/\r\n");
    ini.write("BANK", "KS", "0008");  // a new section at the end
    // The last 17 bytes are the 8 of the section line and the 9 of the key line, line ends
    // included.
    EXPECT_EQ(ini.text().substr(ini.text().size() - 17), "[BANK]\r\nKS=0008\r\n");

    // A key that already reads so stays byte for byte, however it is written.
    ProfileIni same("[S]\n  K =  \"v\"  \n");
    same.write("S", "K", "v");
    EXPECT_EQ(same.text(), "[S]\n  K =  \"v\"  \n");
}

// The line end is taken from the text itself, and a missing final one is added before the new key;
// otherwise B=2 would run on into the value of A. An empty text has none to follow and gets CRLF.
TEST(ProfileIni, WritingFollowsTheFilesLineEndsAndItsEnd) {
    ProfileIni lf("[S]\nA=1");  // LF file without a final line break
    lf.write("S", "B", "2");
    lf.write("T", "C", "3");
    EXPECT_EQ(lf.text(), "[S]\nA=1\nB=2\n[T]\nC=3\n");
    ProfileIni empty;
    empty.write("S", "A", "1");
    EXPECT_EQ(empty.text(), "[S]\r\nA=1\r\n");
}

TEST(ProfileIni, EveryValueReadsBackAsWritten) {
    // Reading trims blanks and drops a matching pair of quotes, so the writer has to protect such
    // values: "q" written bare would come back without its quotes. CR, LF and NUL each turn into
    // one blank, which makes two blanks of a CRLF.
    struct Case { std::string value; std::string readBack; };
    const Case cases[] = {
        {"", ""}, {"plain", "plain"}, {" lead", " lead"}, {"trail ", "trail "}, {"\"q\"", "\"q\""}, {"'q'", "'q'"},
        {"\"", "\""}, {"a=b", "a=b"}, {"[x]", "[x]"}, {"\t", "\t"},
        // A line cannot hold these; they must not make new lines or keys.
        {"a\r\n[QR_CODE]\r\nQR_ENABLE=0", "a  [QR_CODE]  QR_ENABLE=0"}, {std::string("a\0b", 3), "a b"},
        {std::string(2100, 'z'), std::string(2047, 'z')},
    };
    for (const auto& c : cases) {
        ProfileIni ini("[QR_CODE]\r\nQR_ENABLE=1\r\n");
        ini.write("QR_CODE", "K", c.value);
        EXPECT_EQ(ini.read("QR_CODE", "K"), c.readBack) << c.value;
        // The neighbouring key is read after each write, since a value with line breaks in it
        // could otherwise add a section or a key of its own.
        EXPECT_EQ(ini.read("QR_CODE", "QR_ENABLE"), "1") << c.value;
    }
}
