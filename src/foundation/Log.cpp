#include "foundation/Log.h"

#include "foundation/Clock.h"
#include "foundation/TimeUtil.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The one null log: the locator's default and what instance() hands out.
NullLog gNullLog;
}  // namespace

NullLog& NullLog::instance() { return gNullLog; }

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
std::mutex gRotation;  // one rotation at a time in this process
}  // namespace

void rotateLogWhenFull(const std::string& path, std::uint64_t adding, std::uint64_t limit) {
    std::lock_guard<std::mutex> lock(gRotation);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (static_cast<std::uint64_t>(st.st_size) + adding <= limit) return;
    // Failing, the file goes on growing; the rename cannot be logged from here.
    (void)::rename(path.c_str(), (path + ".1").c_str());
}

void FileLog::log(int16_t code, const std::string& text) {
    std::string line = formatLine(static_cast<long long>(unixNow(ClockLocator::get())), code,
                                  text.size() > kLogTextLimit ? text.substr(0, kLogTextLimit) + " [...]" : text);
    rotateLogWhenFull(path_, line.size());
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;  // a log that cannot be opened loses the line silently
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
