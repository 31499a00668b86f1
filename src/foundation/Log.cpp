#include "foundation/Log.h"

#include "foundation/Clock.h"
#include "foundation/TimeUtil.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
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

void FileLog::log(int16_t code, const std::string& text) {
    std::string line = formatLine(static_cast<long long>(unixNow(ClockLocator::get())), code, text);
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
