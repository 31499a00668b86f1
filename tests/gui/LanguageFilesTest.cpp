// The language files shipped in lang/: each parses as the program reads it and gives
// every key the program looks up a text, so a new caption or message without a
// translation fails here instead of showing its bare key in a shop.
#include "foundation/Files.h"
#include "foundation/Languages.h"
#include "foundation/MyIni.h"
#include "gui/settings/SettingsWindow.h"
#include "gui/common/TextBridge.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using orvik::zk7300::gui::fromAnsi;
namespace fs = std::filesystem;

const fs::path kSources = fs::path(ORVIK_SOURCE_DIR) / "src";
const fs::path kLanguages = fs::path(ORVIK_SOURCE_DIR) / "lang";

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every key the program passes to the translation lookup as a literal: the direct calls,
// the start-up captions, the tray menu's caption table and the file dialogs' titles.
std::set<std::string> keysLookedUp() {
    static const std::regex call(R"re((?:tr8|translate|showCaption)\((?:steps,\s*)?"(\w+)",\s*")re");
    static const std::regex trayRow(R"re(\{"(\w+)",\s*"[^"]*",\s*[\w.]+\})re");
    static const std::regex dialogRow(R"re(\{"btn\w+",\s*"\w+",\s*"(\w+)",\s*"[^"]*",)re");
    std::set<std::string> keys;
    for (const auto& entry : fs::recursive_directory_iterator(kSources)) {
        if (entry.path().extension() != ".cpp") continue;
        const std::string text = readBytes(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) keys.insert((*it)[1]);
        if (entry.path().filename() == "TrayMenu.cpp") {
            const auto from = text.find("captions[] = {");
            const std::string table = from == std::string::npos ? std::string() : text.substr(from, text.find("};", from) - from);
            for (std::sregex_iterator it(table.begin(), table.end(), trayRow), end; it != end; ++it) keys.insert((*it)[1]);
        }
        if (entry.path().filename() == "SettingsFilesPage.cpp")
            for (std::sregex_iterator it(text.begin(), text.end(), dialogRow), end; it != end; ++it)
                keys.insert((*it)[1]);
    }
    for (const char* key : orvik::zk7300::gui::SettingsWindow::captionKeys()) keys.insert(key);
    // The tray's external programs are looked up as "externPrg" and the item's number.
    for (const char* key : {"externPrg0", "externPrg1", "externPrg2"}) keys.insert(key);
    return keys;
}

TEST(LanguageFiles, TheKeyScanFindsEveryKindOfLookup) {
    const auto keys = keysLookedUp();
    for (const char* key : {"configSaved", "detecting", "stillSaving", "loadVerCapt", "trayConnect", "welcomeSign",
                            "inputPathDialName", "traySalesOverview", "noConfigMsg", "chduLowCapacity", "labelPort", "btnAddIp"})
        EXPECT_TRUE(keys.count(key)) << key;
}

struct Shipped {
    const char* language;
    const char* configSaved;  // UTF-8 of what the window shows for one key with accents
};

TEST(LanguageFiles, EachShippedFileParsesAndTranslatesEveryKey) {
    const Shipped files[] = {
        {"Slovak", "Nastavenie uložené"},
        {"English", "Configuration saved"},
    };
    const auto keys = keysLookedUp();
    testsupport::TempDir folder;
    for (const auto& f : files) {
        SCOPED_TRACE(f.language);
        const fs::path path = kLanguages / (std::string(f.language) + ".lang");
        ASSERT_TRUE(fs::exists(path)) << path;
        fs::copy_file(path, folder.path() / path.filename());
        // The text as the program reads it: the captions' section and the error texts'
        // (keyed by their codes), key=value lines, no key twice in a section, and only
        // bytes that code page 1250 defines.
        const std::string bytes = readBytes(path);
        for (unsigned char undefined : {0x81, 0x83, 0x88, 0x90, 0x98})
            EXPECT_EQ(bytes.find(static_cast<char>(undefined)), std::string::npos) << "byte " << int(undefined);
        std::istringstream lines(bytes);
        std::set<std::string> seen;
        std::string section;
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == ';') continue;
            if (line[0] == '[') {
                section = line;
                continue;
            }
            EXPECT_TRUE(section == "[TRANSLATION]" || section == "[ERR]") << line;
            const auto eq = line.find('=');
            ASSERT_NE(eq, std::string::npos) << "not a key=value line: " << line;
            if (section == "[ERR]") {
                EXPECT_TRUE(std::regex_match(line.substr(0, eq), std::regex("-[0-9]+"))) << "no code: " << line;
            }
            EXPECT_TRUE(seen.insert(section + line.substr(0, eq)).second) << "key twice: " << line.substr(0, eq);
        }
    }
    setApplicationDirectory(folder.path().string());
    for (const auto& f : files) {
        SCOPED_TRACE(f.language);
        Lang::setLanguage(f.language);
        ASSERT_EQ(Lang::currentLanguage(), f.language);
        for (const auto& key : keys) EXPECT_FALSE(Lang::translate(key, "").empty()) << "no text for " << key;
        EXPECT_EQ(fromAnsi(Lang::translate("configSaved", "")), QString::fromUtf8(f.configSaved));
    }
}

}  // namespace
