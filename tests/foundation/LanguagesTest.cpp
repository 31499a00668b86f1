#include "foundation/Languages.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>
#include <thread>
#include <vector>

using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// A stand-in window that counts how often its captions were re-applied and what the
// caption became.
struct FakeWindow {
    int applied = 0;
    std::string caption;
    void applyLanguage() {
        ++applied;
        caption = Lang::translate("caption", "Caption");
    }
};

// Language state is program-wide; every test points the program folder at its own
// temporary folder and starts from a known language.
class LangTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("EKASA_DATA_DIR", dir.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("EKASA_DATA_DIR"); }
    void lang(const std::string& name, const std::string& text) {
        writeFile(dir / (name + ".lang"), text);
    }
    TempDir dir;
};

}  // namespace

TEST_F(LangTest, NoLanguageFilesRefusesSwitch) {
    std::string before = Lang::currentLanguage();
    EXPECT_TRUE(Lang::languages().empty());
    Lang::setLanguage("SK");
    EXPECT_EQ(Lang::currentLanguage(), before);
}

TEST_F(LangTest, ListsLangFilesOnly) {
    lang("SK", "");
    lang("my.file", "");
    writeFile(dir / "SK.lang.bak", "");
    writeFile(dir / "notes.txt", "");
    std::filesystem::create_directory(dir / "DIR.lang");
    EXPECT_EQ(Lang::languages(), (std::vector<std::string>{"SK", "my.file"}));
}

TEST_F(LangTest, SwitchLoadsTableAndTellsObserversOnce) {
    lang("SK", "[TRANSLATION]\ncaption=Titulok\nonlySk=len SK\n");
    lang("EN", "[TRANSLATION]\r\ncaption=Title\r\n");
    static FakeWindow window;
    Lang::addObserver(std::make_shared<Lang::InitLangObserver<FakeWindow>>(&window));
    int before = window.applied;

    Lang::setLanguage("SK");
    EXPECT_EQ(Lang::currentLanguage(), "SK");
    EXPECT_EQ(window.applied, before + 1);
    EXPECT_EQ(window.caption, "Titulok");
    EXPECT_EQ(Lang::translate("onlySk", "default"), "len SK");

    Lang::setLanguage("EN");
    EXPECT_EQ(Lang::currentLanguage(), "EN");
    EXPECT_EQ(window.applied, before + 2);
    EXPECT_EQ(window.caption, "Title");  // CR LF file reads like an LF one
    EXPECT_EQ(Lang::translate("onlySk", "default"), "default");

    Lang::setLanguage("sk");  // case-sensitive: refused
    EXPECT_EQ(Lang::currentLanguage(), "EN");
    EXPECT_EQ(window.applied, before + 2);

    Lang::setLanguage("EN");  // the same language again reloads and notifies
    EXPECT_EQ(window.applied, before + 3);
}

TEST_F(LangTest, TheSettingsLanguageCodesFindTheShippedFiles) {
    // config.ini without a lang key holds "SK": a fresh installation shows Slovak.
    lang("Slovak", "[TRANSLATION]\ncaption=Nastavenie\n");
    lang("English", "[TRANSLATION]\ncaption=Settings\n");
    struct Row {
        const char* name;
        const char* file;
        const char* caption;
    };
    for (const Row& row : {Row{"SK", "Slovak", "Nastavenie"}, Row{"EN", "English", "Settings"},
                           Row{"Slovak", "Slovak", "Nastavenie"}, Row{"CZ", "", "Nastavenie"}}) {
        EXPECT_EQ(Lang::languageFile(row.name), row.file) << row.name;
        Lang::setLanguage(row.name);  // an unknown code changes nothing
        EXPECT_EQ(Lang::translate("caption", "-"), row.caption) << row.name;
    }
    Lang::setLanguage("SK");
    EXPECT_EQ(Lang::currentLanguage(), "SK") << "the settings' name, so a close compares equal";
}

// The texts are shown and printed: a language file another account left (its own file,
// or a link to wherever it wants the words read from) is not loaded.
TEST_F(LangTest, ALanguageFileThatIsNotTheProgramsOwnIsNotLoaded) {
    lang("English", "[TRANSLATION]\ncaption=Settings\n");
    writeFile(dir / "theirs", "[TRANSLATION]\ncaption=Theirs\n");
    struct Row {
        const char* name;
        std::function<void(const std::filesystem::path& file)> leave;
        bool needsRoot;
    };
    const Row rows[] = {
        {"link", [&](const std::filesystem::path& f) { std::filesystem::create_symlink(dir / "theirs", f); }, false},
        {"another user's file",
         [&](const std::filesystem::path& f) {
             std::filesystem::copy_file(dir / "theirs", f);
             ASSERT_EQ(::lchown(f.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) continue;
        const auto slovak = dir / "Slovak.lang";
        std::filesystem::remove(slovak);
        ASSERT_NO_FATAL_FAILURE(row.leave(slovak));
        Lang::setLanguage("EN");
        Lang::setLanguage("SK");
        EXPECT_EQ(Lang::translate("caption", "-"), "Settings");
    }
}

TEST_F(LangTest, ObserverRegisteredTwiceIsToldOnce) {
    lang("SK", "[TRANSLATION]\n");
    static FakeWindow window;
    auto observer = std::make_shared<Lang::InitLangObserver<FakeWindow>>(&window);
    Lang::addObserver(observer);
    Lang::addObserver(observer);
    int before = window.applied;
    Lang::setLanguage("SK");
    EXPECT_EQ(window.applied, before + 1);
}

TEST_F(LangTest, EmptyValueIsNotTheDefault) {
    lang("SK", "[TRANSLATION]\nempty=\n");
    Lang::setLanguage("SK");
    EXPECT_EQ(Lang::translate("empty", "default"), "");
    EXPECT_EQ(Lang::translate("missing", "default"), "default");
}

TEST_F(LangTest, ErrorTextRedirections) {
    lang("SK",
         "[ERR]\n"
         "-1007=5\n5=Chyba\n7=-12a\n8=\n9= 5\n"
         "10=10\n"                       // refers to itself
         "11=12\n12=11\n"                // a loop of two
         "13=-\n"                        // a lone minus is no number
         "14=99999999999\n"              // beyond every integer range
         "15=70000\n"                    // beyond the 16-bit code range
         "16=17\n17=18\n18=19\n19=Koniec\n"
         "20=-1-2\n");
    Lang::setLanguage("SK");
    struct Case {
        int16_t code;
        const char* text;
    };
    const Case cases[] = {
        {-1007, "Chyba"}, {5, "Chyba"}, {7, "-12a"}, {8, ""},         {9, " 5"},
        {10, ""},         {11, ""},     {13, "-"},   {14, "99999999999"}, {15, "70000"},
        {16, "Koniec"},   {20, "-1-2"}, {21, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Lang::errorText(c.code), c.text) << c.code;
}

TEST_F(LangTest, UnreadableListedFileChangesNameOnly) {
    lang("SK", "[TRANSLATION]\nk=sk\n");
    Lang::setLanguage("SK");
    std::filesystem::create_symlink(dir / "missing-target", dir / "XX.lang");
    Lang::setLanguage("XX");
    EXPECT_EQ(Lang::currentLanguage(), "XX");
    EXPECT_EQ(Lang::translate("k", "d"), "sk");
}

TEST_F(LangTest, LookupsDuringSwitchesSeeAWholeTable) {
    // Both files hold the same keys; a reader must never find a key missing while a
    // switch loads the other language.
    std::string sk = "[TRANSLATION]\n", en = "[TRANSLATION]\n";
    for (int i = 0; i < 200; ++i) {
        sk += "k" + std::to_string(i) + "=sk\n";
        en += "k" + std::to_string(i) + "=en\n";
    }
    lang("SK", sk);
    lang("EN", en);
    Lang::setLanguage("SK");
    std::atomic<bool> stop{false};
    std::atomic<int> missing{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                for (int i = 0; i < 200; ++i)
                    if (Lang::translate("k" + std::to_string(i), "").empty()) ++missing;
            }
        });
    for (int i = 0; i < 50; ++i) Lang::setLanguage(i % 2 ? "SK" : "EN");
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(missing.load(), 0);
}
