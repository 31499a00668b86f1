/*
 * Tells input files apart by their file system data and finds out which process holds a lock on
 * one. Stamps of descriptors and of paths go through the same conversion, so the two can be
 * compared; SpentInputFiles keeps one per path under its mutex. Separately, flockHolderText()
 * reads the kernel's lock list, has flockHolderIn() find the process in it and adds the process
 * name and account.
 */
#include "intake/InputFile.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace {

InputFileStamp stampOf(const struct stat& st) {
    InputFileStamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    return s;
}

}  // namespace

bool InputFileStamp::operator==(const InputFileStamp& other) const {
    // Nanoseconds count too: a rewrite of the same size within the same second would otherwise
    // pass as unchanged.
    return sameFile(other) && size == other.size && mtime.tv_sec == other.mtime.tv_sec &&
           mtime.tv_nsec == other.mtime.tv_nsec;
}

std::optional<InputFileStamp> InputFileStamp::ofDescriptor(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return stampOf(st);
}

std::optional<InputFileStamp> InputFileStamp::ofPath(const std::string& path) {
    struct stat st;
    // The name as it lies: a link is known as itself, never by what it leads to.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return stampOf(st);
}

void SpentInputFiles::add(const std::string& path, const InputFileStamp& stamp) {
    std::lock_guard<std::mutex> lock(m_);
    // A second entry for the same path replaces the first.
    files_[path] = stamp;
}

bool SpentInputFiles::holds(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = files_.find(path);
    if (it == files_.end()) return false;
    // Looked up while the mutex is held, so no add() can put in a new stamp between the comparison
    // and the erase below.
    std::optional<InputFileStamp> now = InputFileStamp::ofPath(path);
    if (now && *now == it->second) return true;
    files_.erase(it);
    return false;
}

namespace {

template <typename T>
bool numberIn(std::string_view text, T& value, int base) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole word must be a number: "12x" is refused, and so is a value too large for T.
    return error == std::errc() && end == text.data() + text.size();
}

// A run of blanks yields no empty words, so the fixed word positions hold however the columns are
// padded.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
        size_t end = at;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

}  // namespace

std::optional<pid_t> flockHolderIn(std::string_view locks, dev_t device, ino_t inode) {
    while (!locks.empty()) {
        const size_t newline = locks.find('\n');
        const std::string_view line = locks.substr(0, newline);
        // Removes at least one character each round, so the loop ends even when the last line has
        // no line feed.
        locks.remove_prefix(newline == std::string_view::npos ? locks.size() : newline + 1);
        const std::vector<std::string_view> words = wordsOf(line);
        // "<n>:" FLOCK ADVISORY|MSNFS READ|WRITE <pid> <major:minor:inode> <start> <end>
        if (words.size() < 6 || words[1] != "FLOCK") continue;
        const std::string_view file = words[5];
        const size_t first = file.find(':');
        const size_t second = first == std::string_view::npos ? first : file.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        unsigned major = 0, minor = 0;
        unsigned long long number = 0;
        pid_t pid = 0;
        // The device parts are hexadecimal and the inode decimal: "08:01:5678" reads as major 8,
        // minor 1, inode 5678. A line that does not parse is passed over.
        if (!numberIn(file.substr(0, first), major, 16) || !numberIn(file.substr(first + 1, second - first - 1), minor, 16) ||
            !numberIn(file.substr(second + 1), number, 10) || !numberIn(words[4], pid, 10) || pid <= 0)
            continue;
        if (major == ::major(device) && minor == ::minor(device) && number == static_cast<unsigned long long>(inode))
            return pid;
    }
    return std::nullopt;
}

std::string flockHolderText(dev_t device, ino_t inode) {
    std::ifstream in("/proc/locks", std::ios::binary);
    std::string locks;
    // A list of locks is small; a system with very many is read in part.
    constexpr std::size_t kLimit = 1u << 20;
    // Files under /proc report no useful size, so a fixed buffer is filled and then cut to the
    // bytes that arrived.
    locks.resize(kLimit);
    in.read(locks.data(), static_cast<std::streamsize>(kLimit));
    locks.resize(static_cast<std::size_t>(in.gcount()));
    const std::optional<pid_t> pid = flockHolderIn(locks, device, inode);
    if (!pid) return "a process this system does not name";
    const std::string process = "/proc/" + std::to_string(*pid);
    std::string name;
    std::ifstream comm(process + "/comm", std::ios::binary);
    // The process may end at any moment; the name then stays empty and is left out of the text.
    std::getline(comm, name);
    std::string text = "process " + std::to_string(*pid) + (name.empty() ? std::string() : " (" + name + ")");
    struct stat st {};
    // The owner of the process's /proc folder gives the account. If the folder is gone, the number
    // and name found so far must do.
    if (::stat(process.c_str(), &st) != 0) return text;
    std::string account;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // The entry's strings lie in buffer, so the name is copied while that lives. If the lookup
    // fails, the uid stands alone.
    if (::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) account = found->pw_name;
    return text + " of the account " + (account.empty() ? std::string() : account + " ") + "(uid " +
           std::to_string(st.st_uid) + ")";
}
