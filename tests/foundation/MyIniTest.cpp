/*
 * Pins down how the ini class reads, stores, writes and saves. Reading rules are tested on text in
 * memory through fromText, writing rules through toText, and saving on real files in a temporary
 * folder. The central contract is the round trip: saved text loads back to equal sections, except
 * that blanks at line ends are lost, and line breaks are refused when a value is set. The save
 * tests also check that a failed save leaves the folder as it was.
 */
#include "foundation/MyIni.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {
// The object gets no path here, so these tests touch no disk.
MyIni fromText(const std::string& text) {
    MyIni ini;
    ini.loadText(text);
    return ini;
}
}  // namespace

TEST(MyIni, BlanksAroundKeysAndValuesAreTrimmed) {
    // x=1 stands before any section and is dropped. Both k lines trim to the same key, so the
    // first value, v, stays and w is ignored.
    MyIni ini = fromText("x=1\n[A]\n k = v \r\nk=w\n");
    ASSERT_EQ(ini.sections().size(), 1u);
    const auto& a = ini.sections().at("A");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a.at("k"), "v") << "the first of the two spellings of k";
}

TEST(MyIni, ReadingRules) {
    struct Case {
        const char* name;
        const char* text;
        const char* section;
        const char* key;
        const char* expected;  // nullptr: key absent
    };
    // Two rows differ by one blank: in "name = Obchod" the blank after = goes, while in "k= v" it
    // stays. A value's leading blank is dropped only where a blank also stands before the =, which
    // the program itself does not write.
    const Case cases[] = {
        {"first duplicate wins", "[A]\na=1\na=2\n", "A", "a", "1"},
        {"doubled brackets", "[[B]]\nb=2\n", "B", "b", "2"},
        {"brackets removed anywhere", "[x[y]z]\nk=1\n", "xyz", "k", "1"},
        {"empty section name drops keys", "[]\nc=3\n", "", "c", nullptr},
        {"line before any section ignored", "c=3\n[A]\n", "A", "c", nullptr},
        {"line without = ignored", "[A]\nnoequals\n", "A", "noequals", nullptr},
        {"comment line is a key", "[A]\n;c=1\n", "A", ";c", "1"},
        {"empty key", "[A]\n=v\n", "A", "", "v"},
        {"value keeps later =", "[A]\nk=a=b\n", "A", "k", "a=b"},
        {"last line without LF", "[A]\nk=v", "A", "k", "v"},
        {"repeated section merges", "[A]\na=1\n[B]\n[A]\nb=2\n", "A", "b", "2"},
        {"CR LF line ends", "[A]\r\nk=v\r\n", "A", "k", "v"},
        {"lone CR ends a line", "[A]\rk=v\rj=w", "A", "j", "w"},
        {"value cut at a lone CR", "[A]\nk=v\rx=y\n", "A", "k", "v"},
        {"text after a lone CR is a line of its own", "[A]\nk=v\r[B]\r\nb=1\n", "B", "b", "1"},
        {"spaces inside section name stay", "[ A B ]\nk=1\n", " A B ", "k", "1"},
        {"blanks around = of a stored password", "[USER0]\npass = pbkdf2-sha256$1$s$h\n", "USER0", "pass",
         "pbkdf2-sha256$1$s$h"},
        {"tabs around =", "[LISTENER]\ntype\t=\t1\n", "LISTENER", "type", "1"},
        {"blanks inside a value stay", "[A]\nname = Obchod  u Jana \n", "A", "name", "Obchod  u Jana"},
        {"a blank value is empty", "[A]\nk =   \n", "A", "k", ""},
        {"as the program writes it, a value's leading blank stays", "[A]\nk= v\n", "A", "k", " v"},
    };
    for (const auto& c : cases) {
        MyIni ini = fromText(c.text);
        // The marker default tells an absent key from an empty value: "[A]\nk =   " must give an
        // empty string, not the marker.
        std::string got = ini.getValue(c.section, c.key, "<default>");
        EXPECT_EQ(got, c.expected ? c.expected : "<default>") << c.name;
    }
}

TEST(MyIni, GetValueDefaults) {
    MyIni ini = fromText("[A]\nempty=\n");
    EXPECT_EQ(ini.getValue("B", "k", "d"), "d");
    EXPECT_EQ(ini.getValue("A", "k", "d"), "d");
    EXPECT_EQ(ini.getValue("A", "empty", "d"), "");
    EXPECT_EQ(ini.getValue("a", "empty", "d"), "d");  // case-sensitive
}

TEST(MyIni, WritesInByteOrderWithLfOnly) {
    MyIni ini;
    ini.setValue("B", "x", "1");
    ini.setValue("A", "a", "2");
    ini.setValue("A", "Z", "3");
    ini.setValue("", "hidden", "4");
    // Z sorts before a because upper-case letters have the lower byte values. The nameless section
    // is left out, as a load would drop its keys anyway.
    EXPECT_EQ(ini.toText(), "[A]\nZ=3\na=2\n[B]\nx=1\n");
}

TEST(MyIni, SetValueFormatsLikeAStream) {
    MyIni ini;
    ini.setValue("S", "b1", true);
    ini.setValue("S", "b0", false);
    ini.setValue("S", "neg", -1007);
    ini.setValue("S", "u16", static_cast<uint16_t>(65535));
    ini.setValue("S", "i16", static_cast<int16_t>(-2));
    // Too large for a signed 32-bit integer, so it would come out negative if the value passed
    // through one.
    ini.setValue("S", "u32", 4000000000u);
    ini.setValue("S", "text", "Hotovos\x9d:");
    ini.setValue("S", "text", "replaced");
    // Keys come out sorted, not in the order they were set, and the second value for text replaces
    // the first.
    EXPECT_EQ(ini.toText(),
              "[S]\nb0=0\nb1=1\ni16=-2\nneg=-1007\ntext=replaced\nu16=65535\nu32=4000000000\n");
}

TEST(MyIni, SaveAndReloadRoundTrip) {
    TempDir dir;
    std::string path = (dir / "style.ini").string();
    MyIni ini(path);
    // A path with no file behind it is no error; the object simply starts empty.
    EXPECT_TRUE(ini.sections().empty());
    ini.setValue("GENERAL", "lang", "SK");
    // The blank after \xe1 is needed: b is a hex digit, and without the blank the escape would
    // swallow it. These bytes are not valid UTF-8, so any conversion on the way would show, and
    // the = inside the value must survive too.
    ini.setValue("GENERAL", "name", "\x8a\x9a\xe1 bytes=as is");
    ini.setValue("EMPTY", "v", "");
    ASSERT_TRUE(ini.save());
    MyIni again(path);
    EXPECT_EQ(again.sections(), ini.sections());
    EXPECT_EQ(readFile(path), ini.toText());
}

TEST(MyIni, SaveWithoutPathFails) {
    MyIni ini;
    ini.setValue("A", "k", "v");
    EXPECT_FALSE(ini.save());
}

TEST(MyIni, FailedSaveLeavesOldFileWhole) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    TempDir dir;
    auto folder = dir / "ro";
    std::filesystem::create_directory(folder);
    std::string path = (folder / "a.ini").string();
    writeFile(path, "[A]\nk=old\n");
    ::chmod(folder.c_str(), 0555);
    // Mode 0555 still lets the file be read, so the load works and only the save is stopped.
    MyIni ini(path);
    ini.setValue("A", "k", "new");
    // A check that does not end the test, so the folder gets its write permission back below even
    // if this fails; without it the folder's contents could not be deleted.
    EXPECT_FALSE(ini.save());
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(readFile(path), "[A]\nk=old\n");
    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(MyIni, FailedRenameLeavesNoTemporaryFile) {
    // A folder standing where the file should go makes the final rename fail, even
    // for a user whom permissions do not stop.
    TempDir dir;
    // The inner folder keeps a.ini from being empty, and its survival shows at the end that the
    // save removed nothing.
    std::filesystem::create_directories(dir / "a.ini" / "inner");
    MyIni ini((dir / "a.ini").string());
    ini.setValue("A", "k", "v");
    EXPECT_FALSE(ini.save());
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    // The iterator does not descend, so the one entry is a.ini itself; a leftover temporary file
    // would make it two.
    EXPECT_EQ(entries, 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a.ini" / "inner"));
}

TEST(MyIni, SaveIntoMissingFolderFails) {
    TempDir dir;
    // The folder nope is never made, and save() is expected to fail rather than create it.
    MyIni ini((dir / "nope" / "a.ini").string());
    ini.setValue("A", "k", "v");
    EXPECT_FALSE(ini.save());
}

TEST(MyIni, SaveKeepsTheOwnersPermissionBitsOnly) {
    // A file an earlier version left readable by its group is not so after a save.
    TempDir dir;
    std::string path = (dir / "a.ini").string();
    writeFile(path, "[A]\nk=1\n");
    ::chmod(path.c_str(), 0640);
    MyIni ini(path);
    ini.setValue("A", "k", "2");
    ASSERT_TRUE(ini.save());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file began as 0640, so the group's read bit must be gone. The mask strips the file type
    // bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(path), "[A]\nk=2\n");
}

TEST(MyIni, WhitespaceAtLineEndsIsLostOnReload) {
    MyIni ini;
    ini.setValue("A", " lead", "trail ");
    // The text holds " lead=trail " with its blanks: setting does not trim, loading does. The
    // default "-" would show that the trimmed key was not found.
    MyIni again = fromText(ini.toText());
    EXPECT_EQ(again.getValue("A", "lead", "-"), "trail");
}

TEST(MyIni, LineBreaksAreNeverStored) {
    // A line break in a section, key or value would split its line in the file.
    MyIni ini;
    ini.setValue("A", "k", "old");
    const std::string before = ini.toText();
    struct Case {
        std::string section, key, value;
    };
    std::vector<Case> cases;
    for (std::string br : {"\r", "\n", "\r\n"}) {
        // Written as it is, this value would load back as a section B with a key evil.
        cases.push_back({"A", "k", "x" + br + "[B]" + br + "evil=1"});
        cases.push_back({"A", "k", br});
        cases.push_back({"A", "k" + br + "evil", "v"});
        cases.push_back({"A" + br + "B", "k", "v"});
    }
    for (const auto& c : cases) {
        try {
            ini.setValue(c.section, c.key, c.value);
            // Records the failure and goes on, so one stored line break does not hide the result
            // of the remaining cases.
            ADD_FAILURE() << "stored [" << c.section << "] " << c.key << "=" << c.value;
        } catch (const IniLineBreak& e) {
            EXPECT_EQ(e.code(), -1192);
            EXPECT_EQ(std::string(e.what()).find("evil=1"), std::string::npos) << "the value stays out of the message";
        }
        EXPECT_EQ(ini.toText(), before);
    }
    // Nothing a load gives back holds one.
    MyIni read = fromText("[A]\rk=1\r\n[B\r]\nv=a\rb\n");
    // The text has a lone CR after a section line, within the brackets and within a value, so
    // names, keys and values are each put to the test.
    for (const auto& [name, keys] : read.sections()) {
        EXPECT_EQ(name.find_first_of("\r\n"), std::string::npos);
        for (const auto& [k, v] : keys) {
            EXPECT_EQ(k.find_first_of("\r\n"), std::string::npos) << k;
            EXPECT_EQ(v.find_first_of("\r\n"), std::string::npos) << k;
        }
    }
}
