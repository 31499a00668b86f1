#pragma once
// Another process holding a file's lock: a forked child that opens the file, takes an
// exclusive flock on it and waits until it is killed, as a running instance would.
// With an account given it becomes that account first (needs root).
#include <filesystem>
#include <optional>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

class LockHolder {
public:
    explicit LockHolder(const std::filesystem::path& file, std::optional<uid_t> account = std::nullopt) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (account && (::setgroups(0, nullptr) != 0 || ::setresgid(*account, *account, *account) != 0 ||
                            ::setresuid(*account, *account, *account) != 0))
                ::_exit(2);
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
            (void)!::write(ready[1], locked ? "y" : "n", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char answer = 0;
        locked_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // False when the child could not become the account or take the lock.
    bool locked() const { return locked_; }
    pid_t pid() const { return pid_; }
    // Ends the holder and so its lock.
    void release() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

}  // namespace testsupport
