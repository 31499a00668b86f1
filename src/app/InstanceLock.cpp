#include "app/InstanceLock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The process that holds a flock on the file, from the kernel's lock table; empty
// when the table does not say. Lines read "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF".
std::string flockHolder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    std::ifstream table("/proc/locks");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream in(line);
        std::string number, type, mode, access, pid, device;
        if (!(in >> number >> type)) continue;
        if (type == "->") in >> type;  // a waiter
        if (!(in >> mode >> access >> pid >> device) || type != "FLOCK") continue;
        const size_t last = device.rfind(':');
        if (last == std::string::npos || device.substr(last + 1) != std::to_string(st.st_ino)) continue;
        unsigned major = 0, minor = 0;
        if (std::sscanf(device.c_str(), "%x:%x:", &major, &minor) != 2) continue;
        if (makedev(major, minor) != st.st_dev || pid == "-1") continue;
        return pid;
    }
    return {};
}

// Whether the name leads to the file the descriptor holds (not through a link).
bool namesDescriptor(const std::string& path, int fd) {
    struct stat named {}, held {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

// The account a process runs as (its effective user id, from the "Uid:" line of its
// status: the owner of its /proc folder is root's for a process that changed its ids);
// nothing when it is not known.
std::optional<uid_t> processAccount(const std::string& pid) {
    if (pid.empty()) return std::nullopt;
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream ids(line.substr(4));
        unsigned long real = 0, effective = 0;
        if (ids >> real >> effective) return static_cast<uid_t>(effective);
        return std::nullopt;
    }
    return std::nullopt;
}

// A new lock file, locked, in the place of the one `judged` holds: a descriptor opened
// on the old one while others could open it locks nothing any start looks at. Its
// descriptor; -1 with `failure` set when that cannot be done; -2 when the name no
// longer held the judged file (another start began it anew first: look again).
int beginAnew(const std::string& path, int judged, std::string& failure) {
    const std::string fresh = path + ".new." + std::to_string(::getpid());
    ::unlink(fresh.c_str());
    const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        failure = path + " could not be begun anew: " + std::strerror(errno);
        return -1;
    }
    // Locked before it takes the name: no other start takes it in between.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // Exchanged, not renamed over: what the name held comes back to be looked at, and
    // goes back should another start have put its own new file there first.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
        failure = path + " could not be begun anew: " + std::strerror(errno);
        ::unlink(fresh.c_str());
        ::close(fd);
        return -1;
    }
    if (namesDescriptor(fresh, judged)) {
        ::unlink(fresh.c_str());
        return fd;
    }
    ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
    ::unlink(fresh.c_str());
    ::close(fd);
    return -2;
}

}  // namespace

InstanceLock::InstanceLock(const std::string& folder) {
    std::string path = (std::filesystem::path(folder) / "ekasa.lock").string();
    // A few rounds at most: another start may begin the file anew between two looks.
    for (int round = 0; round < 8; ++round) {
        if (fd_ >= 0) ::close(fd_);
        holder_.clear();
        // Only this user may open the file: a descriptor of another user, even a
        // read-only one, could take the lock and keep both programs from starting.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            failure_ = path + ": " + std::strerror(errno);
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            failure_ = path + ": " + std::strerror(errno);
        } else if (!S_ISREG(st.st_mode)) {
            failure_ = path + " is no regular file; the program does not start until it is removed";
        } else if (st.st_nlink != 1) {
            // A second name of another file: the process id would be written over it.
            failure_ = path + " has " + std::to_string(st.st_nlink) +
                       " links (another name for the same file); the program does not start until it is removed";
        } else if (st.st_uid != ::geteuid() && st.st_uid != 0) {
            // Made by another account: it could hold the lock through it whenever it liked.
            failure_ = path + " belongs to another user (uid " + std::to_string(st.st_uid) +
                       "); the program does not start until it is removed";
        }
        if (!failure_.empty()) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        const bool locked = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
        if (!locked) {
            // The id in the file is only the last holder's, which may have ended while
            // another process took the lock: the holder is named as the lock table says.
            holder_ = flockHolder(fd_);
            // A process of another account can hold it only through a descriptor opened
            // while the file was open to others: the file is begun anew. Any other holder
            // is a program running on the folder.
            const std::optional<uid_t> account = processAccount(holder_);
            if (!account || *account == ::geteuid()) return;
        } else if ((st.st_mode & 077) == 0) {
            // Taken; unless another start began the file anew meanwhile.
            if (!namesDescriptor(path, fd_)) continue;
            acquired_ = true;
            break;
        }
        // Open to others (an earlier version made it so), or held by another account:
        // begun anew rather than narrowed, which would leave their descriptors working.
        const int fresh = beginAnew(path, fd_, failure_);
        if (fresh == -1) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        if (fresh == -2) continue;
        ::close(fd_);
        fd_ = fresh;
        holder_.clear();
        acquired_ = true;
        break;
    }
    if (!acquired_) {
        if (failure_.empty()) failure_ = path + " keeps changing while it is looked at";
        return;
    }
    // Writes wait for the disk.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) == 0) {
        ssize_t written = ::pwrite(fd_, pid.data(), pid.size(), 0);
        (void)written;  // the id only improves a message
    }
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}
