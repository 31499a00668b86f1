#include "app/InstanceLock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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

}  // namespace

InstanceLock::InstanceLock(const std::string& folder) {
    std::string path = (std::filesystem::path(folder) / "ekasa.lock").string();
    // Only this user may open the file: a descriptor of another user, even a
    // read-only one, could take the lock and keep both programs from starting.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    // A file an earlier version made for everyone to read is narrowed.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::fchmod(fd_, 0600);
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        acquired_ = true;
        std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd_, 0) == 0) {
            ssize_t written = ::pwrite(fd_, pid.data(), pid.size(), 0);
            (void)written;  // the id only improves a message
        }
        return;
    }
    // The id in the file is only the last holder's, which may have ended while
    // another process took the lock: the holder is named as the lock table says.
    holder_ = flockHolder(fd_);
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}
