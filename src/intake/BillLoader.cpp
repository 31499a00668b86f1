#include "intake/BillLoader.h"

#include "ekasa/Bill.h"

#include "config/Configuration.h"
#include "foundation/Clock.h"

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The identity of one version of the file: a rewrite changes one of them.
struct FileStamp {
    bool valid = false;
    off_t size = 0;
    timespec mtime{};
    dev_t dev = 0;
    ino_t ino = 0;

    bool operator==(const FileStamp& o) const {
        return valid == o.valid && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && dev == o.dev && ino == o.ino;
    }
};

FileStamp stampOf(const struct stat& st) {
    FileStamp s;
    s.valid = true;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    return s;
}

FileStamp stampFd(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return {};
    return stampOf(st);
}

FileStamp stampPath(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
    return stampOf(st);
}

bool sameMtime(const FileStamp& a, const FileStamp& b) {
    return a.valid && b.valid && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

int openLocked(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

IBillLoader::~IBillLoader() = default;

std::unique_ptr<orvik::zk7300::be::Bill> IBillLoader::load(bool withAttributes,
                                                           const EKasa::EscScanSettings& settings) const {
    return orvik::zk7300::be::loadBill(text(), withAttributes, settings);
}

BufferBillLoader::BufferBillLoader(std::string text) : buffer(std::move(text)) {}

BufferBillLoader::BufferBillLoader(const char* data, size_t length) : buffer(data, length) {}

std::string BufferBillLoader::text() const { return buffer; }

bool BufferBillLoader::hasText() const { return !buffer.empty(); }

FileBillLoader::FileBillLoader(const std::string& path)
    : FileBillLoader(path, std::chrono::milliseconds{ConfigLocator::get()->timerListener.fileDelay}, ClockLocator::get()) {}

FileBillLoader::FileBillLoader(const std::string& path, std::chrono::milliseconds fileDelay, Clock& clock)
    : path_(path), clock_(&clock) {
    read(fileDelay, clock);
}

FileBillLoader::~FileBillLoader() { closeFile(); }

void FileBillLoader::read(std::chrono::milliseconds fileDelay, Clock& clock) {
    fd_ = openLocked(path_);
    if (fd_ < 0) return;  // missing, not a file, or its writer holds the lock
    FileStamp before = stampFd(fd_);
    bool ok = before.valid && before.size > 1;
    if (ok) {
        if (fileDelay.count() > 0) clock.sleepFor(fileDelay);
        // A writer that does not lock must have finished: the same file, unchanged.
        ok = stampFd(fd_) == before && stampPath(path_) == before;
    }
    if (ok) {
        buffer.resize(static_cast<size_t>(before.size));
        size_t got = 0;
        while (got < buffer.size()) {
            ssize_t n = ::pread(fd_, buffer.data() + got, buffer.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ok = got == buffer.size();
    }
    if (ok) {
        opened_ = true;
        return;
    }
    buffer.clear();
    ::close(fd_);
    fd_ = -1;
}

void FileBillLoader::closeFile() {
    if (fd_ >= 0 && !closed_) ::close(fd_);  // closing drops the flock
    fd_ = -1;
    closed_ = true;
}

bool FileBillLoader::finish(bool retryDelete, bool deleteEmpty) {
    closeFile();
    const FileStamp t0 = stampPath(path_);
    if (!opened_) return false;

    int fd = openLocked(path_);
    if (fd >= 0) {
        FileStamp now = stampFd(fd);
        ::close(fd);
        if (renameToError_) {
            std::filesystem::path errName(path_);
            errName.replace_extension(".err");
            std::error_code ec;
            std::filesystem::remove(errName, ec);
            std::filesystem::rename(path_, errName, ec);
            // The bill was to be kept: when it cannot get its error name it stays
            // where it is rather than being deleted below.
            if (ec) return false;
        } else if (now.valid && now.size == 0 && !deleteEmpty) {
            return true;  // the POS emptied it meanwhile: leave it
        }
    }

    if (retryDelete) {
        for (;;) {
            FileStamp cur = stampPath(path_);
            if (!cur.valid || !sameMtime(cur, t0)) return true;  // gone, or a newer bill
            if (::unlink(path_.c_str()) == 0) continue;
            // A folder that forbids the deletion will not change its mind: retrying
            // would hang the bill worker for good.
            if (errno != EBUSY && errno != EINTR) return false;
            clock_->sleepFor(std::chrono::milliseconds{50});
        }
    }
    return ::unlink(path_.c_str()) == 0;
}
