#include "intake/BillLoader.h"

#include "ekasa/Bill.h"

#include "config/Configuration.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/OwnEntry.h"
#include "foundation/TrustedPrograms.h"
#include "intake/BillLimits.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int16_t kInputFileCode = -1240;

void logLine(const std::string& text) noexcept {
    try {
        LogLocator::get()->log(kInputFileCode, "Input file: " + text);
    } catch (...) {
    }
}

std::string errnoText(int err) { return std::system_category().message(err); }

// The POS's file, never through a link nor from a pipe (see openReadFile), locked.
int openLocked(const std::string& path) {
    std::string why;
    int fd = openReadFile(path, &why, ReadFrom::pos);
    if (fd < 0) {
        if (!why.empty()) logLine(path + " is not taken: " + why);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool namesFile(const std::string& path, const InputFileStamp& file) {
    std::optional<InputFileStamp> now = InputFileStamp::ofPath(path);
    return now && now->sameFile(file);
}

// A name next to the input file that no POS and no listing of bill files uses.
std::string asideName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path p(path);
    std::string name = "." + p.filename().string() + "." + std::to_string(::getpid()) + "." +
                       std::to_string(counter.fetch_add(1)) + ".taken";
    return (p.parent_path() / name).string();
}

// Puts a file moved aside back under its name, unless another file took that name.
bool putBack(const std::string& aside, const std::string& path) {
    if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (::link(aside.c_str(), path.c_str()) != 0) return false;  // a file system without RENAME_NOREPLACE
    ::unlink(aside.c_str());
    return true;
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
    : path_(path) {
    read(fileDelay, clock);
}

FileBillLoader::~FileBillLoader() { closeFile(); }

void FileBillLoader::read(std::chrono::milliseconds fileDelay, Clock& clock) {
    fd_ = openLocked(path_);
    if (fd_ < 0) return;  // missing, not a file, or its writer holds the lock
    std::optional<InputFileStamp> before = InputFileStamp::ofDescriptor(fd_);
    bool ok = before && before->size > 1;
    if (ok && static_cast<uint64_t>(before->size) > orvik::zk7300::dal::kMaxBillBytes) {
        logLine(path_ + " holds " + std::to_string(before->size) + " bytes, more than a bill may (" +
                std::to_string(orvik::zk7300::dal::kMaxBillBytes) + "): not taken");
        ok = false;
    }
    const bool billSized = ok;
    // A writer that does not lock must have finished: the file held is unchanged
    // across the delay and across the read. The path may name another file by then:
    // a POS that writes by rename puts its next bill in place as soon as this one is
    // held, and never changes a file after renaming it, so the held one is complete.
    auto unchanged = [&] {
        std::optional<InputFileStamp> held = InputFileStamp::ofDescriptor(fd_);
        return held && *held == *before;
    };
    if (ok) {
        if (fileDelay.count() > 0) clock.sleepFor(fileDelay);
        ok = unchanged();
    }
    if (ok) {
        buffer.resize(static_cast<size_t>(before->size));
        size_t got = 0;
        while (got < buffer.size()) {
            ssize_t n = ::pread(fd_, buffer.data() + got, buffer.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // A rewrite in place during the read would give a mix of two bills.
        ok = got == buffer.size() && unchanged();
    }
    if (ok) {
        opened_ = true;
        stamp_ = before;
        return;
    }
    // A file still in place is taken at a later tick; one that no longer is would be
    // lost without a word.
    if (billSized && !namesFile(path_, *before))
        logLine(path_ + ": a bill changed while it was read and then replaced or removed was dropped");
    buffer.clear();
    buffer.shrink_to_fit();
    ::close(fd_);
    fd_ = -1;
}

void FileBillLoader::closeFile() {
    if (fd_ >= 0 && !closed_) ::close(fd_);  // closing drops the flock
    fd_ = -1;
    closed_ = true;
}

FileBillLoader::Removal FileBillLoader::takeAway(const std::string* errName, std::string& failure) {
    if (!namesFile(path_, *stamp_)) return Removal::Gone;
    // Renamed or deleted only where no other account can turn the way to the folder.
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    if (const std::string why = trust::sharedFolderDistrust(folder.empty() ? std::string(".") : folder.string());
        !why.empty()) {
        failure = why;
        return Removal::Failed;
    }
    // Moved aside first, so that a newer bill renamed into place at this very moment
    // is found out and put back instead of being deleted.
    const std::string aside = asideName(path_);
    if (::rename(path_.c_str(), aside.c_str()) != 0) {
        int err = errno;
        if (err == ENOENT) return Removal::Gone;
        failure = errnoText(err);
        return Removal::Failed;
    }
    if (!namesFile(aside, *stamp_)) {
        if (!putBack(aside, path_)) logLine("a newer bill in " + path_ + " could not be put back; it is kept as " + aside);
        return Removal::Gone;
    }
    int rc = errName ? ::rename(aside.c_str(), errName->c_str()) : ::unlink(aside.c_str());
    if (rc == 0) return Removal::Done;
    failure = errnoText(errno);
    if (!putBack(aside, path_)) failure += "; the file is kept as " + aside;
    return Removal::Failed;
}

void FileBillLoader::recordSpent(const std::string& failure) {
    logLine(path_ + (renameToError_ ? " could not be renamed to its error name: " : " could not be deleted: ") +
            failure + "; its bill is not taken again until the file is removed or changed");
    std::optional<InputFileStamp> now = InputFileStamp::ofPath(path_);
    if (spent_ && now && now->sameFile(*stamp_)) spent_->add(path_, *now);
}

bool FileBillLoader::finish(bool retryDelete, bool deleteEmpty) {
    if (!opened_) {
        closeFile();
        return false;
    }
    // The lock is held from the read on; after an early closeFile() it is taken again,
    // and a file that its writer holds now is a newer bill being written: left alone.
    int held = closed_ ? openLocked(path_) : fd_;
    if (held < 0 || !InputFileStamp::ofDescriptor(held) || !InputFileStamp::ofDescriptor(held)->sameFile(*stamp_)) {
        if (held >= 0 && held != fd_) ::close(held);
        closeFile();
        return retryDelete && !namesFile(path_, *stamp_);
    }
    struct Unlock {
        int fd;
        bool own;
        ~Unlock() {
            if (own) ::close(fd);
        }
    } unlock{held, held != fd_};

    std::string failure;
    bool result = false;
    if (renameToError_) {
        std::filesystem::path errName(path_);
        errName.replace_extension(".err");
        const std::string err = errName.string();
        Removal r = takeAway(&err, failure);
        if (r == Removal::Failed) recordSpent(failure);
        result = r != Removal::Failed && retryDelete;
    } else if (InputFileStamp::ofDescriptor(held)->size == 0 && !deleteEmpty) {
        result = true;  // the POS emptied it meanwhile: leave it
    } else {
        Removal r = takeAway(nullptr, failure);
        if (r == Removal::Failed) recordSpent(failure);
        result = r == Removal::Done || (r == Removal::Gone && retryDelete);
    }
    closeFile();
    return result;
}
