#include "foundation/Log.h"
#include "foundation/LogNews.h"

#include "foundation/Clock.h"
#include "foundation/OwnEntry.h"
#include "foundation/TimeUtil.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The one null log: the locator's default and what instance() hands out.
NullLog gNullLog;
}  // namespace

NullLog& NullLog::instance() { return gNullLog; }

namespace {
thread_local int newsScopes = 0;
}

LogNews::LogNews() noexcept { ++newsScopes; }
LogNews::~LogNews() { --newsScopes; }
bool LogNews::active() noexcept { return newsScopes > 0; }

std::atomic<Log*> LogLocator::slot_{&gNullLog};

void LogLocator::set(Log* log) noexcept { slot_.store(log ? log : &gNullLog, std::memory_order_release); }

Log* LogLocator::get() noexcept { return slot_.load(std::memory_order_acquire); }

FileLog::FileLog(const std::string& path) : path_(path) {}

std::string FileLog::formatLine(long long unixTime, int16_t code, const std::string& text) {
    std::tm tm = localTime(static_cast<time_t>(unixTime));
    char stamp[64];
    size_t n = std::strftime(stamp, sizeof stamp, "%Y.%m.%d %T :\t", &tm);
    std::string line(stamp, n);
    line += "ErrNo: ";
    char num[16];
    auto r = std::to_chars(num, num + sizeof num, static_cast<int>(code));
    line.append(num, r.ptr);
    line += '\t';
    line += text;
    line += "\r\n";
    return line;
}

namespace {
std::mutex gRotation;                   // one rotation at a time in this process
std::set<std::string> gToldRotations;  // guarded by gRotation: the logs whose failed rotation was told
}  // namespace

namespace {

// The log `name` relative to the folder `at` (AT_FDCWD: `name` is a path), told as
// `path`.
std::string rotateAt(int at, const std::string& folder, const std::string& name, const std::string& path,
                     std::uint64_t adding, std::uint64_t limit) {
    std::lock_guard<std::mutex> lock(gRotation);
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !foreignEntryReason(path, st, OwnKind::file).empty())
        return {};
    if (static_cast<std::uint64_t>(st.st_size) + adding <= limit) return {};
    const std::string older = name + ".1";
    if (::renameat(at, name.c_str(), at, older.c_str()) == 0) return {};
    const int error = errno;
    // The older copy cannot take the log's place: the log begins anew instead of
    // growing past its limit.
    const int fd = openOwnFileIn(at, folder, name, O_WRONLY, 0);
    if (fd >= 0) {
        (void)::ftruncate(fd, 0);
        ::close(fd);
    }
    if (!gToldRotations.insert(path).second) return {};
    struct stat blocking {};
    const std::string why = ::fstatat(at, older.c_str(), &blocking, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(blocking.st_mode)
                                ? path + ".1 is a folder"
                                : std::string(std::strerror(error));
    return path + " could not be rotated (" + why + "); it begins anew each time it reaches its limit";
}

}  // namespace

std::string rotateLogWhenFull(const std::string& path, std::uint64_t adding, std::uint64_t limit) {
    return rotateAt(AT_FDCWD, std::string(), path, path, adding, limit);
}

std::string rotateLogWhenFullIn(int folderFd, const std::string& folder, const std::string& name, std::uint64_t adding,
                                std::uint64_t limit) {
    const std::string path = folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
    return rotateAt(folderFd, folder, name, path, adding, limit);
}

void FileLog::log(int16_t code, const std::string& text) {
    const long long now = static_cast<long long>(unixNow(ClockLocator::get()));
    std::string line = formatLine(now, code, text.size() > kLogTextLimit ? text.substr(0, kLogTextLimit) + " [...]" : text);
    const std::string rotationFailure = rotateLogWhenFull(path_, line.size());
    if (!rotationFailure.empty()) line = formatLine(now, -1104, rotationFailure) + line;
    const int fd = openOwnFile(path_, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) return;  // a log that cannot be opened or is not ours loses the line silently
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    ::close(fd);
}
