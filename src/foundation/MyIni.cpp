#include "foundation/MyIni.h"

#include "foundation/Files.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kIniSpace = " \t\n\v\f\r";

std::string_view trimIni(std::string_view s) {
    size_t b = s.find_first_not_of(kIniSpace);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(kIniSpace);
    return s.substr(b, e - b + 1);
}

}  // namespace

MyIni::MyIni(const std::string& path) : path_(path) {
    std::ifstream in(path, std::ios::binary);
    if (in) load(in);
}

void MyIni::load(std::istream& in) {
    sections_.clear();
    std::string current;
    std::string raw;
    while (std::getline(in, raw, '\n')) {
        std::string_view line = trimIni(raw);
        if (line.empty()) continue;
        if (line.front() == '[') {
            current.clear();
            for (char c : line)
                if (c != '[' && c != ']') current += c;
            continue;
        }
        if (current.empty()) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // The first occurrence of a key wins; later duplicates are ignored.
        sections_[current].emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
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
