/*
 * Decides whether an entry in the file system may be used, and opens files so that the verdict
 * holds for the very file in hand. Both ways of opening keep one order: open without following a
 * link or waiting, fstat the descriptor, and only then cut the file or hand it out. Writing
 * requires foreignEntryReason to find nothing; reading has its own test, which also admits root's
 * files and, for ReadFrom::pos, those of the folder's group members. Refusals return -1 with errno
 * set, and OwnFileStream and readOwnFile own and close the descriptors they get.
 */
#include "foundation/OwnEntry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

// The first test that fails gives the reason: kind, then owner, then link count, then mode. A file
// of this account with mode 0664 passes the first three and is refused for its group write bit.
// Folders skip the link count, since subdirectories can raise it.
std::string foreignEntryReason(const std::string& path, const struct stat& st, OwnKind kind) {
    if (S_ISLNK(st.st_mode)) return path + " is a link";
    if (kind == OwnKind::file && !S_ISREG(st.st_mode)) return path + " is no regular file";
    if (kind == OwnKind::folder && !S_ISDIR(st.st_mode)) return path + " is no folder";
    if (kind == OwnKind::socket && !S_ISSOCK(st.st_mode)) return path + " is no socket";
    // Root gets no exception here, unlike in foreignReadOwner.
    if (st.st_uid != ::geteuid())
        return path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if (kind == OwnKind::socket) return {};
    // A second name elsewhere: what is written here lands in that file too.
    if (kind == OwnKind::file && st.st_nlink != 1)
        return path + " has " + std::to_string(st.st_nlink) + " links (another name for the same file)";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return path + " can be written by other users (mode " + modeText(st.st_mode) + ")";
    return {};
}

std::string foreignEntryReason(const std::string& path, OwnKind kind) {
    struct stat st {};
    // Only a missing entry counts as acceptable; any other failure, such as a folder that may not
    // be searched, is a reason of its own.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : path + ": " + std::strerror(errno);
    return foreignEntryReason(path, st, kind);
}

namespace {

// The file `name` relative to the folder `folder` (AT_FDCWD: a path), told as `path`.
int openOwnFileAt(int folder, const std::string& name, const std::string& path, int flags, mode_t mode,
                  std::string* why) {
    // Never waiting on a pipe or taking a terminal left in the file's place; nothing
    // cut before the file is known, and a file made here passes the check below.
    const int fd = ::openat(folder, name.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                            mode & ~static_cast<mode_t>(S_IWGRP | S_IWOTH));
    if (fd < 0) {
        // What is there names the reason better than the open's error (a link, a
        // folder, a pipe without a reader).
        const int error = errno;
        if (why) {
            // Looked up only for the wording; the open has already failed, whatever is found here.
            struct stat there {};
            if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
                *why = foreignEntryReason(path, there, OwnKind::file);
            else
                why->clear();
            // Still empty when nothing is there or the entry itself is acceptable, for instance
            // when its permissions forbid the open; then the open's own error is told.
            if (why->empty()) *why = path + ": " + std::strerror(error);
        }
        // The calls made for the message may have changed errno, and callers should see the open's
        // error.
        errno = error;
        return -1;
    }
    // Asks the descriptor, not the name, so a file swapped in under the name after the open cannot
    // change the answer.
    struct stat st {};
    std::string reason = ::fstat(fd, &st) == 0 ? foreignEntryReason(path, st, OwnKind::file)
                                               : path + ": " + std::strerror(errno);
    if (!reason.empty()) {
        ::close(fd);
        if (why) *why = std::move(reason);
        // Marks a refusal by the check, as no system call failed with a fitting error.
        errno = EPERM;
        return -1;
    }
    // Makes up for the O_TRUNC withheld from the open, now that the file has passed.
    if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        if (why) *why = path + ": " + std::strerror(error);
        errno = error;
        return -1;
    }
    // Appends and writes are not meant to return early.
    if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // `why` keeps its earlier content on success, whereas openReadFile clears it.
    return fd;
}

// Builds the path for messages only: "/data" and "a.log" give "/data/a.log", "/data/" gets no
// second slash, and an empty folder leaves the bare name.
std::string shownIn(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

// O_NOFOLLOW covers just the last name in `path`; folders before it are resolved as usual.
// openOwnFileIn starts from a folder's descriptor instead.
int openOwnFile(const std::string& path, int flags, mode_t mode, std::string* why) {
    return openOwnFileAt(AT_FDCWD, path, path, flags, mode, why);
}

int openOwnFileIn(int folderFd, const std::string& folder, const std::string& name, int flags, mode_t mode,
                  std::string* why) {
    return openOwnFileAt(folderFd, name, shownIn(folder, name), flags, mode, why);
}

namespace {

// Whether the account is a member of the group: its primary group, or listed.
bool accountInGroup(uid_t uid, gid_t gid) {
    // The strings in `account` point into this buffer, so it must live as long as they are used. A
    // lookup that fails, also for lack of room, counts as no member.
    std::vector<char> buffer(16384);
    struct passwd account {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &account, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    // Tested separately because a group's member list usually leaves out accounts that have it as
    // their primary group.
    if (account.pw_gid == gid) return true;
    const std::string name = account.pw_name;
    std::vector<char> groupBuffer(65536);
    struct group g {};
    struct group* groupFound = nullptr;
    if (::getgrgid_r(gid, &g, groupBuffer.data(), groupBuffer.size(), &groupFound) != 0 || !groupFound) return false;
    for (char** member = g.gr_mem; *member; ++member)
        if (name == *member) return true;
    return false;
}

// Why the owner of the file `st` describes may not hand the program what it reads;
// `folder` is the folder it was read from (AT_FDCWD: the folder of `path`).
std::string foreignReadOwner(int folder, const std::string& path, const struct stat& st, ReadFrom from) {
    if (st.st_uid == ::geteuid() || st.st_uid == 0) return {};
    const std::string theirs = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if (from == ReadFrom::program) return theirs;
    // A POS writes under its own account into a folder shared with its group.
    struct stat shared {};
    if (folder != AT_FDCWD) {
        if (::fstat(folder, &shared) != 0) return theirs;
    } else {
        // A bare "bill.txt" has an empty parent, which stands for the current folder;
        // "in/bill.txt" gives "in".
        const std::string parent = std::filesystem::path(path).parent_path().string();
        if (::stat(parent.empty() ? "." : parent.c_str(), &shared) != 0) return theirs;
    }
    // What counts is the folder's group and the file's owner; the group of the file itself plays
    // no part.
    if (accountInGroup(st.st_uid, shared.st_gid)) return {};
    return theirs + ", who is no member of the folder's group";
}

int openReadFileAt(int folder, const std::string& name, std::string* why, ReadFrom from) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the kind test
    // below can refuse it.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // An empty reason is the sign for "missing", which callers may treat as normal. ELOOP is
        // what O_NOFOLLOW yields for a link.
        if (why) *why = error == ENOENT ? std::string() : error == ELOOP ? "it is a link" : std::strerror(error);
        errno = error;
        return -1;
    }
    struct stat st {};
    // Kind, link count and owner are tested in that order; permission bits are not part of the
    // test for reading.
    std::string failure;
    if (::fstat(fd, &st) != 0)
        failure = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        failure = "it is no regular file";
    else if (st.st_nlink != 1)
        failure = "it has " + std::to_string(st.st_nlink) + " links (another name for the same file)";
    else
        failure = foreignReadOwner(folder, name, st, from);
    if (!failure.empty()) {
        ::close(fd);
        if (why) *why = std::move(failure);
        // Keeps a refused file distinct from a missing one, which leaves ENOENT.
        errno = EPERM;
        return -1;
    }
    // A regular file: reads wait for the disk, not return early.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (why) why->clear();
    return fd;
}

}  // namespace

int openReadFile(const std::string& path, std::string* why, ReadFrom from) {
    return openReadFileAt(AT_FDCWD, path, why, from);
}

int openReadFileIn(int folderFd, const std::string& name, std::string* why, ReadFrom from) {
    return openReadFileAt(folderFd, name, why, from);
}

std::optional<std::string> readOwnFile(const std::string& path, std::size_t limit, std::string* why) {
    auto fail = [why](std::string reason) -> std::optional<std::string> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    std::string failure;
    const int fd = openReadFile(path, &failure);
    // For a missing file `failure` is empty and is passed on that way, so the caller gets nothing
    // and no reason.
    if (fd < 0) return fail(std::move(failure));
    std::string data;
    char buf[65536];
    while (failure.empty()) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Turned into text before close can overwrite errno.
        if (n < 0) failure = std::strerror(errno);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        // Counts the bytes actually read rather than trusting the size from fstat, so a file that
        // grows meanwhile is bounded too. Exactly `limit` bytes pass, one more is refused, and
        // memory use exceeds the limit by at most one chunk.
        if (data.size() > limit) failure = "larger than " + std::to_string(limit) + " bytes";
    }
    ::close(fd);
    if (!failure.empty()) return fail(std::move(failure));
    if (why) why->clear();
    return data;
}

// Buffered writes to the descriptor; a write that fails is not tried again.
class OwnFileStream::Buffer : public std::streambuf {
public:
    explicit Buffer(int fd) : fd_(fd) { setp(space_, space_ + sizeof space_); }
    // Flushes and closes a file left open, but the outcome is lost here; a caller that must know
    // whether the data was written calls close() on the stream first.
    ~Buffer() override { (void)close(); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    bool open() const { return fd_ >= 0; }
    bool close() {
        // A second close reports failure, which OwnFileStream::close turns into failbit.
        if (fd_ < 0) return false;
        bool ok = drain();
        // Runs even after a failed drain, so the descriptor is released either way.
        if (::close(fd_) != 0) ok = false;
        fd_ = -1;
        return ok;
    }

protected:
    // Called when the buffer is full. A successful drain leaves it empty, so `ch` fits at its
    // start; eof as the argument asks for the flush alone.
    int_type overflow(int_type ch) override {
        if (!drain()) return traits_type::eof();
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
        return ch;
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    // Writes all that is pending, going on after a short write: if 5000 of 8192 bytes are taken,
    // the next round sends the other 3192. The buffer is empty afterwards in either case, so bytes
    // of a failed write are dropped and not sent again by a later flush or the destructor.
    bool drain() {
        const char* at = pbase();
        while (at < pptr()) {
            const ssize_t n = fd_ < 0 ? -1 : ::write(fd_, at, static_cast<std::size_t>(pptr() - at));
            if (n < 0 && errno == EINTR) continue;
            // Zero counts as failure as well, since repeating a write that makes no progress might
            // never end.
            if (n <= 0) {
                setp(space_, space_ + sizeof space_);
                return false;
            }
            at += n;
        }
        setp(space_, space_ + sizeof space_);
        return true;
    }

    int fd_;
    char space_[8192];
};

OwnFileStream::OwnFileStream(const std::string& path, int flags, mode_t mode, std::string* why)
    : std::ostream(nullptr) {
    const int fd = openOwnFile(path, flags, mode, why);
    if (fd < 0) return;  // badbit from the missing buffer
    buffer_ = std::make_unique<Buffer>(fd);
    // Besides attaching the buffer, this clears the badbit that the null buffer had set in the
    // base constructor.
    rdbuf(buffer_.get());
}

OwnFileStream::OwnFileStream(int folderFd, const std::string& folder, const std::string& name, int flags, mode_t mode,
                             std::string* why)
    : std::ostream(nullptr) {
    const int fd = openOwnFileIn(folderFd, folder, name, flags, mode, why);
    if (fd < 0) return;  // badbit from the missing buffer
    buffer_ = std::make_unique<Buffer>(fd);
    rdbuf(buffer_.get());
}

// The base's move takes over the stream state but not the buffer pointer, and it leaves
// `other.buffer_` intact for the next initialiser.
OwnFileStream::OwnFileStream(OwnFileStream&& other) noexcept
    : std::ostream(std::move(other)), buffer_(std::move(other.buffer_)) {
    // Unlike rdbuf, set_rdbuf keeps the state just taken over, so an earlier failure stays visible
    // after the move.
    set_rdbuf(buffer_.get());
    // Leaves the source with badbit set, so output to it fails instead of reaching the moved
    // buffer.
    other.rdbuf(nullptr);
}

// Must stay in this source file: the unique_ptr can delete Buffer only where that class is
// complete.
OwnFileStream::~OwnFileStream() = default;

bool OwnFileStream::is_open() const { return buffer_ && buffer_->open(); }

void OwnFileStream::close() {
    if (!buffer_ || !buffer_->close()) setstate(std::ios::failbit);
}

bool makeOwnFolder(const std::string& path, std::string* why) {
    // An existing entry is no error yet, as the check below judges it. Just the last folder of the
    // path is made; its parent must be there.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        if (why) *why = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat keeps a link to a folder from passing as the folder. An existing one with mode 0755 is
    // accepted, one with 0775 is not.
    std::string reason = ::lstat(path.c_str(), &st) == 0 ? foreignEntryReason(path, st, OwnKind::folder)
                                                         : path + ": " + std::strerror(errno);
    if (reason.empty()) return true;
    if (why) *why = std::move(reason);
    return false;
}

std::string modeText(mode_t mode) {
    char text[8];
    // The mask drops the file type and keeps the set-id and sticky bits, so 0100644 becomes
    // "0644"; four digits and the NUL fit in the buffer.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}
