#include "foundation/OwnEntry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::string foreignEntryReason(const std::string& path, const struct stat& st, OwnKind kind) {
    if (S_ISLNK(st.st_mode)) return path + " is a link";
    if (kind == OwnKind::file && !S_ISREG(st.st_mode)) return path + " is no regular file";
    if (kind == OwnKind::folder && !S_ISDIR(st.st_mode)) return path + " is no folder";
    if (st.st_uid != ::geteuid())
        return path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    // A second name elsewhere: what is written here lands in that file too.
    if (kind == OwnKind::file && st.st_nlink != 1)
        return path + " has " + std::to_string(st.st_nlink) + " links (another name for the same file)";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return path + " can be written by other users (mode " + modeText(st.st_mode) + ")";
    return {};
}

std::string foreignEntryReason(const std::string& path, OwnKind kind) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : path + ": " + std::strerror(errno);
    return foreignEntryReason(path, st, kind);
}

int openOwnFile(const std::string& path, int flags, mode_t mode, std::string* why) {
    // Never waiting on a pipe or taking a terminal left in the file's place.
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        // What is there names the reason better than the open's error (a link, a
        // folder, a pipe without a reader).
        const int error = errno;
        if (why) {
            *why = foreignEntryReason(path, OwnKind::file);
            if (why->empty()) *why = path + ": " + std::strerror(error);
        }
        errno = error;
        return -1;
    }
    struct stat st {};
    std::string reason = ::fstat(fd, &st) == 0 ? foreignEntryReason(path, st, OwnKind::file)
                                               : path + ": " + std::strerror(errno);
    if (!reason.empty()) {
        ::close(fd);
        if (why) *why = std::move(reason);
        errno = EPERM;
        return -1;
    }
    // Appends and writes are not meant to return early.
    if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool makeOwnFolder(const std::string& path, std::string* why) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        if (why) *why = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    std::string reason = ::lstat(path.c_str(), &st) == 0 ? foreignEntryReason(path, st, OwnKind::folder)
                                                         : path + ": " + std::strerror(errno);
    if (reason.empty()) return true;
    if (why) *why = std::move(reason);
    return false;
}

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}
