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

// The POS's file `name` in the folder reached, never through a link nor from a pipe
// (see openReadFile), locked; `path` names it in the log.
int openLocked(const trust::ReachedFolder& folder, const std::string& name, const std::string& path) {
    if (!folder.reached()) return -1;
    std::string why;
    int fd = openReadFileIn(folder.fd(), name, &why, ReadFrom::pos);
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

// Whether `name` in the folder names the file (not following a link).
bool namesFile(int folder, const std::string& name, const InputFileStamp& file) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return st.st_dev == file.device && st.st_ino == file.inode;
}

// A name next to the input file that no POS and no listing of bill files uses.
std::string asideName(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    return "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".taken";
}

// Puts a file moved aside back under its name, unless another file took that name.
bool putBack(int folder, const std::string& aside, const std::string& name) {
    if (::renameat2(folder, aside.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    // A file system without RENAME_NOREPLACE.
    if (::linkat(folder, aside.c_str(), folder, name.c_str(), 0) != 0) return false;
    ::unlinkat(folder, aside.c_str(), 0);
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
    : path_(path), name_(std::filesystem::path(path).filename().string()) {
    read(fileDelay, clock);
}

FileBillLoader::~FileBillLoader() { closeFile(); }

trust::ReachedFolder FileBillLoader::reachInputFolder(const std::string& path, std::string* why) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    trust::ReachedFolder reached(folder, trust::FolderEnd::shared);
    std::string refusal = reached.reached() ? reached.nameLeadsHere(folder) : reached.why();
    if (!reached.reached() && reached.error() == ENOENT) refusal.clear();  // no folder, no bill
    if (why) *why = refusal.empty() ? std::string() : trust::sharedFolderRefusal("inputPath", folder, refusal);
    return refusal.empty() ? std::move(reached) : trust::ReachedFolder();
}

void FileBillLoader::read(std::chrono::milliseconds fileDelay, Clock& clock) {
    // The folder is reached and judged before the bill is taken, and the file read
    // relative to it: a folder removed and made again by another account after the
    // start hands over nothing.
    std::string refused;
    folder_ = reachInputFolder(path_, &refused);
    if (!refused.empty()) logLine(path_ + " is not taken: " + refused);
    fd_ = openLocked(folder_, name_, path_);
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
    if (billSized && !namesFile(folder_.fd(), name_, *before))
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
    // Renamed or deleted only in the folder the bill was read from, reached and judged
    // then (relative to it, never by name): where no other account can turn the way.
    const int folder = folder_.fd();
    if (!namesFile(folder, name_, *stamp_)) return Removal::Gone;
    // Moved aside first, so that a newer bill renamed into place at this very moment
    // is found out and put back instead of being deleted.
    const std::string aside = asideName(name_);
    const std::string asidePath = (std::filesystem::path(path_).parent_path() / aside).string();
    if (::renameat(folder, name_.c_str(), folder, aside.c_str()) != 0) {
        int err = errno;
        if (err == ENOENT) return Removal::Gone;
        failure = errnoText(err);
        return Removal::Failed;
    }
    if (!namesFile(folder, aside, *stamp_)) {
        if (!putBack(folder, aside, name_))
            logLine("a newer bill in " + path_ + " could not be put back; it is kept as " + asidePath);
        return Removal::Gone;
    }
    int rc = errName ? ::renameat(folder, aside.c_str(), folder, errName->c_str()) : ::unlinkat(folder, aside.c_str(), 0);
    if (rc == 0) return Removal::Done;
    failure = errnoText(errno);
    if (!putBack(folder, aside, name_)) failure += "; the file is kept as " + asidePath;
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
    int held = closed_ ? openLocked(folder_, name_, path_) : fd_;
    if (held < 0 || !InputFileStamp::ofDescriptor(held) || !InputFileStamp::ofDescriptor(held)->sameFile(*stamp_)) {
        if (held >= 0 && held != fd_) ::close(held);
        closeFile();
        return retryDelete && !namesFile(folder_.fd(), name_, *stamp_);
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
        std::filesystem::path errName(name_);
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
