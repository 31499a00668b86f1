#pragma once
// Another OS account racing the program: a forked child that took the account's uid and
// gid owns a name in a folder it may write into, and swaps it over and over between its
// link to a folder of this user and a folder of its own (renameat2 RENAME_EXCHANGE), so
// that any two looks at the name may see different things. Needs root to take the
// account on.
#include <filesystem>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

class SwappingAccount {
public:
    // `name` becomes the link to `target`; `name` + ".theirs" the account's own folder.
    SwappingAccount(uid_t account, const std::filesystem::path& name, const std::filesystem::path& target) {
        const std::string link = name.string();
        const std::string theirs = link + ".theirs";
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(account, account, account) != 0 ||
                ::setresuid(account, account, account) != 0 || ::symlink(target.c_str(), link.c_str()) != 0 ||
                ::mkdir(theirs.c_str(), 0755) != 0)
                ::_exit(2);
            (void)!::write(ready[1], "y", 1);
            for (;;) ::syscall(SYS_renameat2, AT_FDCWD, link.c_str(), AT_FDCWD, theirs.c_str(), RENAME_EXCHANGE);
        }
        ::close(ready[1]);
        char started = 0;
        swapping_ = pid_ > 0 && ::read(ready[0], &started, 1) == 1;
        ::close(ready[0]);
    }
    ~SwappingAccount() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    SwappingAccount(const SwappingAccount&) = delete;
    SwappingAccount& operator=(const SwappingAccount&) = delete;

    // False when the child could not become the account or make its entries.
    bool swapping() const { return swapping_; }

private:
    pid_t pid_ = -1;
    bool swapping_ = false;
};

}  // namespace testsupport
