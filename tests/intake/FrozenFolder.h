#pragma once
// A folder in which nothing can be created, deleted or renamed while the object
// lives: read-only for an ordinary user, immutable for root (who ignores the mode).
// ok() is false where neither works; the test then skips.
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace intaketest {

class FrozenFolder {
public:
    explicit FrozenFolder(const std::filesystem::path& dir) : dir_(dir.string()) {
        ::chmod(dir_.c_str(), 0555);
        if (!refuses()) setImmutable(true);
        ok_ = refuses();
    }
    ~FrozenFolder() { thaw(); }
    FrozenFolder(const FrozenFolder&) = delete;
    FrozenFolder& operator=(const FrozenFolder&) = delete;

    bool ok() const { return ok_; }
    void thaw() {
        setImmutable(false);
        ::chmod(dir_.c_str(), 0755);
    }

private:
    bool refuses() const {
        const std::string probe = dir_ + "/.probe";
        int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return true;
        ::close(fd);
        ::unlink(probe.c_str());
        return false;
    }
    void setImmutable(bool on) {
        int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }

    std::string dir_;
    bool ok_ = false;
};

}  // namespace intaketest
