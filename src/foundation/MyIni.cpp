#include "foundation/MyIni.h"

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

bool writeAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    return true;
}

// Writes the bytes to a temporary file next to the target, syncs it and renames it
// over the target. The target keeps its permission bits when it exists; a new one
// gets 0666 less the umask. A failure leaves the target as it was.
bool replaceFile(const std::string& path, const std::string& bytes) {
    namespace fs = std::filesystem;
    fs::path target(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    // The temporary file is created with 0666 so that the kernel applies the umask;
    // an existing target's permission bits are copied onto it.
    static std::atomic<unsigned> counter{0};
    std::string tmpl;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmpl = (dir / ("." + target.filename().string() + ".tmp" + std::to_string(::getpid()) + "." +
                       std::to_string(counter.fetch_add(1)))).string();
        fd = ::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = true;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && ::fchmod(fd, st.st_mode & 07777) != 0) ok = false;
    if (ok && !writeAll(fd, bytes)) ok = false;
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return false;
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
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
    return replaceFile(path_, toText());
}
