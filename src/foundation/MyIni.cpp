#include "foundation/MyIni.h"

#include "foundation/Files.h"
#include "foundation/OwnEntry.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kIniSpace = " \t\n\v\f\r";
// Far above any settings file the program reads by name.
constexpr std::size_t kMaxIniBytes = 4u << 20;

std::string_view trimIni(std::string_view s) {
    size_t b = s.find_first_not_of(kIniSpace);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(kIniSpace);
    return s.substr(b, e - b + 1);
}

}  // namespace

MyIni::MyIni(const std::string& path, std::string* why) : path_(path) {
    if (const std::optional<std::string> text = readOwnFile(path, kMaxIniBytes, why)) loadText(*text);
}

void MyIni::load(std::istream& in) {
    sections_.clear();
    std::string current;
    auto takeLine = [&](std::string_view raw) {
        std::string_view line = trimIni(raw);
        if (line.empty()) return;
        if (line.front() == '[') {
            current.clear();
            for (char c : line)
                if (c != '[' && c != ']') current += c;
            return;
        }
        if (current.empty()) return;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        // Blanks around "=" as a person writes them ("pass = x") are no part of the key
        // or the value. What the program writes ("key=value") is read as it stands: a
        // stored scrambled password may begin with a blank.
        const std::string_view rawKey = line.substr(0, eq);
        std::string_view value = line.substr(eq + 1);
        if (!rawKey.empty() && kIniSpace.find(rawKey.back()) != std::string_view::npos) value = trimIni(value);
        // The first occurrence of a key wins; later duplicates are ignored.
        sections_[current].emplace(std::string(trimIni(rawKey)), std::string(value));
    };
    std::string raw;
    while (std::getline(in, raw, '\n')) {
        // A lone CR ends a line too: no key or value ever holds a line break.
        std::string_view rest = raw;
        for (size_t cr; (cr = rest.find('\r')) != std::string_view::npos; rest.remove_prefix(cr + 1))
            takeLine(rest.substr(0, cr));
        takeLine(rest);
    }
}

void MyIni::loadText(std::string_view text) {
    std::istringstream in{std::string(text)};
    load(in);
}

std::string MyIni::getValue(const std::string& section, const std::string& key,
                            const std::string& defaultValue) const {
    auto s = sections_.find(section);
    if (s == sections_.end()) return defaultValue;
    auto k = s->second.find(key);
    if (k == s->second.end()) return defaultValue;
    return k->second;
}

bool MyIni::hasValue(const std::string& section, const std::string& key) const {
    auto s = sections_.find(section);
    return s != sections_.end() && s->second.count(key) != 0;
}

void MyIni::setValue(const std::string& section, const std::string& key, const std::string& value) {
    auto hasBreak = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
    // The message names where, never the value (it may be a password).
    if (hasBreak(section) || hasBreak(key))
        throw IniLineBreak("An INI section or key name holds a line break; it is not stored");
    if (hasBreak(value))
        throw IniLineBreak("The INI value [" + section + "] " + key + " holds a line break; it is not stored");
    sections_[section][key] = value;
}

std::string MyIni::toText() const {
    std::string out;
    for (const auto& [name, keys] : sections_) {
        if (name.empty()) continue;
        out += '[';
        out += name;
        out += "]\n";
        for (const auto& [k, v] : keys) {
            out += k;
            out += '=';
            out += v;
            out += '\n';
        }
    }
    return out;
}

void MyIni::write(std::ostream& out) const {
    std::string text = toText();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

bool MyIni::save() const {
    if (path_.empty()) return false;
    return writeFileAtomic(path_, toText());
}
