#include "foundation/Languages.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MyIni.h"
#include "foundation/OwnEntry.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <unistd.h>

namespace Lang {
namespace {

namespace fs = std::filesystem;

fs::path programFolder() { return fs::path(applicationDirectory()); }

constexpr std::string_view kExtension = ".lang";
constexpr int kMaxRedirections = 8;
// Far above any language file; a larger one is not a language file.
constexpr std::size_t kMaxLanguageFileBytes = std::size_t{16} * 1024 * 1024;

struct State {
    std::mutex mutex;
    std::string current{"SK"};
    std::shared_ptr<const MyIni> table{std::make_shared<const MyIni>()};
    std::set<std::shared_ptr<Observer>> observers;
};

State& state() {
    static State s;
    return s;
}

std::shared_ptr<const MyIni> snapshot() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.table;
}

// A redirection target: only the characters "-0123456789", a valid decimal number
// within the 16-bit code range.
bool parseCode(const std::string& value, int16_t& code) {
    if (value.find_first_not_of("-0123456789") != std::string::npos) return false;
    long v = 0;
    auto r = std::from_chars(value.data(), value.data() + value.size(), v);
    if (r.ec != std::errc() || r.ptr != value.data() + value.size()) return false;
    if (v < INT16_MIN || v > INT16_MAX) return false;
    code = static_cast<int16_t>(v);
    return true;
}

}  // namespace

std::string translate(const std::string& key, const std::string& defaultText) {
    return snapshot()->getValue("TRANSLATION", key, defaultText);
}

std::string errorText(int16_t code) {
    auto table = snapshot();
    for (int step = 0; step <= kMaxRedirections; ++step) {
        std::string value = table->getValue("ERR", std::to_string(code), std::string());
        if (value.empty()) return value;
        int16_t next = 0;
        if (!parseCode(value, next)) return value;
        code = next;
    }
    return {};  // a chain this long is a loop or a mistake in the file
}

std::vector<std::string> languages() {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(programFolder(), ec);
    if (ec) return names;
    for (const auto& entry : it) {
        std::error_code dec;
        if (entry.is_directory(dec)) continue;
        std::string file = entry.path().filename().string();
        if (file.size() < kExtension.size() ||
            file.compare(file.size() - kExtension.size(), kExtension.size(), kExtension) != 0)
            continue;
        names.push_back(file.substr(0, file.size() - kExtension.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string currentLanguage() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.current;
}

std::string languageFile(const std::string& name) {
    // The settings' language codes and the names of the shipped files.
    static const std::pair<const char*, const char*> kShipped[] = {{"SK", "Slovak"}, {"EN", "English"}};
    auto available = languages();
    auto listed = [&available](const std::string& n) {
        return std::find(available.begin(), available.end(), n) != available.end();
    };
    if (listed(name)) return name;
    for (const auto& [code, file] : kShipped)
        if (name == code && listed(file)) return file;
    return {};
}

void setLanguage(const std::string& name) {
    const std::string file = languageFile(name);
    if (file.empty()) return;
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.current = name;
    }
    // Its texts are shown and printed: only the program's own file (or root's) is
    // taken, never one another account left under the name or a link.
    const std::string path = (programFolder() / (file + std::string(kExtension))).string();
    std::string why;
    const std::optional<std::string> text = readOwnFile(path, kMaxLanguageFileBytes, &why);
    if (!text) {
        if (!why.empty())
            if (Log* log = LogLocator::get()) log->log(-1107, path + " could not be read (" + why + ")");
        return;
    }
    auto table = std::make_shared<MyIni>();
    table->loadText(*text);
    std::vector<std::shared_ptr<Observer>> toTell;
    {
        std::lock_guard lock(s.mutex);
        s.table = std::move(table);
        toTell.assign(s.observers.begin(), s.observers.end());
    }
    // Outside the lock: an observer re-reads its captions through translate().
    for (const auto& o : toTell) o->update();
}

void addObserver(std::shared_ptr<Observer> observer) {
    if (!observer) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.observers.insert(std::move(observer));
}

}  // namespace Lang
