/*
 * Exercises helpers for number text, text replacement, password storage and message boxes, mostly
 * through tables of input and expected result. The number tables run twice, once in the locale the
 * process already has and once inside a `CommaLocale`, so a helper that leaned on the process
 * locale would fail the second run. `CommaLocale` changes the locale of the whole process, so it
 * has to live exactly as long as the checks that need it.
 */
#include "qr/QrHelpers.h"

#include "foundation/Base64.h"
#include "foundation/CodePage.h"
#include "qr/QrTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdint>
#include <locale>
#include <stdexcept>
#include <string>

using namespace qr;

namespace {

// Where no decimal-comma locale is installed, one made with localedef for this run.
std::string makeSlovakLocale() {
    // Static, so the directory outlives this call and later calls reuse the result, a failure
    // included, without running localedef again.
    static testsupport::TempDir dir;
    static const bool made = [] {
        std::string out = (dir / "sk_SK.utf8").string();
        const char* argv[] = {"localedef", "-i", "sk_SK", "-f", "UTF-8", out.c_str(), nullptr};
        pid_t pid = 0;
        // `posix_spawnp` returns the error number itself, so any nonzero value means that no child
        // was started and there is nothing to wait for.
        if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return std::filesystem::exists(out);
    }();
    // The parent directory is returned, not the locale in it, because LOCPATH names the place
    // where locale names are looked up.
    return made ? dir.path().string() : std::string();
}

// A process locale whose numbers use a decimal comma: the C++ global locale and the C
// locale of printf.
class CommaLocale {
public:
    CommaLocale() {
        struct Comma : std::numpunct<char> {
            char do_decimal_point() const override { return ','; }
        };
        // The `std::locale` owns the new facet and deletes it with its last copy. The combined
        // locale has no name, so the C locale is set separately below.
        old_ = std::locale::global(std::locale(std::locale::classic(), new Comma));
        // A null name only queries. The result is copied because a later `setlocale` may overwrite
        // the string.
        const char* c = std::setlocale(LC_ALL, nullptr);
        savedC_ = c ? c : "C";
        // A failed `setlocale` returns null and leaves the locale as it was, so the loop stops at
        // the first name that is installed.
        for (const char* name : {"sk_SK.UTF-8", "de_DE.UTF-8", "cs_CZ.UTF-8"})
            if (std::setlocale(LC_ALL, name)) break;
        if (!hasComma()) {
            std::string path = makeSlovakLocale();
            if (!path.empty()) {
                ::setenv("LOCPATH", path.c_str(), 1);
                std::setlocale(LC_ALL, "sk_SK.UTF-8");
            }
        }
    }
    ~CommaLocale() {
        std::setlocale(LC_ALL, savedC_.c_str());
        std::locale::global(old_);
    }
    // Judges by what printf really writes, so it holds whichever way the locale was obtained.
    static bool hasComma() {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
        return std::string(buffer) == "1,5";
    }

private:
    std::locale old_;
    std::string savedC_;
};

void checkNumberHelpers() {
    struct FormatCase { double value; const char* format; const char* expected; };
    // The width in "%5.2f" is a minimum: 3.5 is padded to five characters, while 123.456 is
    // rounded and takes six. A null `expected` means that only the length is compared: 301 digits,
    // the point and two decimals make 304.
    const FormatCase formats[] = {
        {1234.5, "%0.2f", "1234.50"}, {-3.1, "%0.2f", "-3.10"}, {0, "%0.2f", "0.00"},
        {3.5, "%5.2f", " 3.50"}, {123.456, "%5.2f", "123.46"}, {2.5, "Suma: %0.2f EUR %%", "Suma: 2.50 EUR %"},
        {1e300, "%0.2f", nullptr},  // longer than any fixed buffer: whole, 304 characters
    };
    for (const auto& c : formats) {
        std::string text = formatNumber(c.value, c.format);
        if (c.expected) EXPECT_EQ(text, c.expected) << c.format << " " << c.value;
        else EXPECT_EQ(text.size(), 304u);
    }

    struct FloatCase { std::u16string text; double expected; };
    // `textToFloat` skips what it can't use. In "1.234,5" the first separator becomes the decimal
    // point and the second is dropped, giving 1.2345. A minus counts before the first digit, even
    // after a letter, but not behind the digits.
    const FloatCase lenient[] = {
        {u"12.50 EUR", 12.5}, {u"12,50", 12.5}, {u"1.234,5", 1.2345}, {u"--5", -5}, {u"5-", 5}, {u"x-5", -5},
        {u"-", 0}, {u".", 0}, {u"", 0}, {u"abc", 0},
    };
    for (const auto& c : lenient) EXPECT_DOUBLE_EQ(textToFloat(c.text), c.expected) << utf16ToCp1250(c.text);

    // `parseFloat` wants the whole text to be one number with the given separator, otherwise the
    // result is 0. "12.50 EUR" therefore gives 0 here and 12.5 above; outer spaces, a plus sign
    // and a complete exponent are accepted.
    const FloatCase withPoint[] = {
        {u"12.50", 12.5}, {u"12,50", 0}, {u"", 0}, {u"abc", 0}, {u" -1.5 ", -1.5}, {u"+2", 2}, {u"1e3", 1000},
        {u"1.", 1}, {u".5", 0.5}, {u"1.2.3", 0}, {u"-", 0}, {u"1e", 0}, {u"12.50 EUR", 0},
    };
    for (const auto& c : withPoint) EXPECT_DOUBLE_EQ(parseFloat(c.text, u'.'), c.expected) << utf16ToCp1250(c.text);
    EXPECT_DOUBLE_EQ(parseFloat(u"12,50", u','), 12.5);
    EXPECT_DOUBLE_EQ(parseFloat(u"12.50", u','), 0);
}

}  // namespace

TEST(QrHelpers, NumbersInTheCLocale) { checkNumberHelpers(); }

TEST(QrHelpers, NumbersIgnoreADecimalCommaLocale) {
    CommaLocale comma;
    // `GTEST_SKIP` returns from the test, and the destructor of `comma` still restores both
    // locales.
    if (!CommaLocale::hasComma()) GTEST_SKIP() << "no decimal-comma locale can be had here";
    checkNumberHelpers();
}

TEST(QrHelpers, FormatNumberRefusesFormatsThatAreNotOneFloat) {
    // One double is passed, so the format must consume exactly that: a second conversion or "*"
    // would read an argument that isn't there, and "%n" would write through one. "%lf" is refused
    // too, though printf treats it like "%f".
    for (const char* f : {"%s", "%d", "%0.2f %0.2f", "no conversion", "%*f", "%lf", "%0.2", "%n"})
        EXPECT_THROW(formatNumber(1.0, f), std::invalid_argument) << f;
    EXPECT_THROW(formatNumber(1.0, nullptr), std::invalid_argument);
}

TEST(QrHelpers, TextToInt) {
    struct Case { std::u16string text; int32_t expected; };
    // Digits are gathered across other characters, so "1 2 3" gives 123, but a minus makes the
    // result 0. Values past 32 bits keep their low bits: 4294967295 becomes -1. The twenty-digit
    // value gives 0, which is not its low 32 bits.
    const Case cases[] = {
        {u"12 ks", 12}, {u"007", 7}, {u"", 0}, {u"abc", 0}, {u"-5", 0}, {u"a-5b", 0}, {u"1-2", 0}, {u"-", 0},
        {u"4294967295", -1}, {u"4294967296", 0}, {u"2147483648", INT32_MIN}, {u"99999999999999999999", 0},
        {u"1 2 3", 123},
    };
    for (const auto& c : cases) EXPECT_EQ(textToInt(c.text), c.expected) << utf16ToCp1250(c.text);
}

TEST(QrHelpers, ReplaceAll) {
    struct Case { std::string text, pattern, replacement, expected; };
    // In "abb" the first replacement leaves "ab", which matches again and ends as "a"; a single
    // pass would stop at "ab".
    const Case cases[] = {
        {"Platba za tovar", " ", "+", "Platba+za+tovar"},
        {"bez medzier", "_", " ", "bez medzier"},
        {"abb", "ab", "a", "a"},            // the replacement is searched again
        {"a_b", "_", "__", "a__b"},         // the replacement holds the pattern: ends anyway
        {"xx", "x", "xx", "xxxx"},
        {"text", "", "+", "text"},          // an empty pattern changes nothing
        {"", " ", "+", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(replaceAll(c.text, c.pattern, c.replacement), c.expected) << c.text;
}

TEST(QrHelpers, ScrambledPasswordReadsBackAndVaries) {
    // The explicit length 4 keeps the zero byte inside the password; without it the string would
    // end there.
    for (std::string password : {std::string("53027461935820746"), std::string("a"), std::string("\xE1\x9A\x00\xFF", 4),
                                 std::string(40, 'x')}) {
        std::string stored = scramblePassword(password);
        // Each password byte is stored as two, then base64 turns every started group of three into
        // four characters: 17 bytes become 34, then 12 groups, then 48 characters.
        EXPECT_EQ(stored.size(), 4 * ((2 * password.size() + 2) / 3));
        EXPECT_TRUE(isBase64Text(stored));
        EXPECT_EQ(unscramblePassword(stored), password);
    }
    EXPECT_EQ(scramblePassword(""), "");
    EXPECT_EQ(unscramblePassword(""), "");
    EXPECT_NE(scramblePassword("53027461935820746"), scramblePassword("53027461935820746"));

    // The filler bytes come from the random source and the shifted bytes do not.
    ScriptedRandomSource zeros({0, 0, 0});
    std::string stored = scramblePassword("abc", zeros);
    std::vector<uint8_t> bytes = base64Decode(stored);
    // Three characters give six bytes, shifted ones at even positions and filler at odd ones. The
    // assertion stops the test before the indexing below could run past the end.
    ASSERT_EQ(bytes.size(), 6u);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(bytes[5], 0);
    EXPECT_NE(std::string(1, static_cast<char>(bytes[0])), "a");  // shifted, not plain
}

TEST(QrHelpers, UnscrambleRefusesWhatIsNoStoredForm) {
    // "abcd" and "QQ==" are well-formed base64 but decode to three bytes and one, which can't be
    // split into pairs. Refusal is `nullopt`, distinct from the empty password that "" yields.
    for (const char* s : {"abc", "abcd", "ab=c", "a b c d", "****", "QUJD=", "QQ=="})
        EXPECT_EQ(unscramblePassword(s), std::nullopt) << s;
}

TEST(QrHelpers, MessageBoxGoesToTheUserInterface) {
    qrtest::ScopedUi ui;
    EXPECT_EQ(messageBox("Titulok", "Text", MB_OK | MB_ICONWARNING | MB_TOPMOST), IDOK);
    EXPECT_EQ(messageBox("", "Bez titulku", MB_OK), IDOK);
    ui->answer(true);
    EXPECT_EQ(messageBox("Otázka", "Pokračovať?", MB_YESNO | MB_ICONQUESTION), IDYES);
    // The single `answer(true)` served the previous question; this one has no new answer and comes
    // back as `IDNO`.
    EXPECT_EQ(messageBox("Otázka", "Znova?", MB_YESNO), IDNO);
    ui->answer(false);
    EXPECT_EQ(messageBox("", "OK?", MB_OKCANCEL), IDCANCEL);
    // Yes/No and OK/Cancel boxes are logged as questions with "ask:", plain OK boxes without it.
    // An empty title drops its colon as well.
    EXPECT_EQ(ui->messages(), (std::vector<std::string>{"Titulok: Text", "Bez titulku", "ask:Otázka: Pokračovať?",
                                                          "ask:Otázka: Znova?", "ask:OK?"}));
}
