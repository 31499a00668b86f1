// The data folder named with --data: its missing levels are made one at a time from the
// folder judged before them, so a link another account puts at a missing name meanwhile
// is never followed and nothing of the program's is made where that account chose.
#include "app/ProgramFolder.h"

#include "foundation/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherAccount = 65534;  // nobody

// Another account that puts its link at `name` (to its own folder `target`) and takes
// it away again, over and over, in a folder it may write into.
class FlickeringLink {
public:
    FlickeringLink(const fs::path& name, const fs::path& target) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherAccount, kOtherAccount, kOtherAccount) != 0 ||
                ::setresuid(kOtherAccount, kOtherAccount, kOtherAccount) != 0 || ::mkdir(target.c_str(), 0777) != 0)
                ::_exit(2);
            (void)!::write(ready[1], "y", 1);
            for (;;) {
                (void)::symlink(target.c_str(), name.c_str());
                (void)::unlink(name.c_str());
            }
        }
        ::close(ready[1]);
        char started = 0;
        running_ = pid_ > 0 && ::read(ready[0], &started, 1) == 1;
        ::close(ready[0]);
    }
    ~FlickeringLink() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    FlickeringLink(const FlickeringLink&) = delete;
    FlickeringLink& operator=(const FlickeringLink&) = delete;
    bool running() const { return running_; }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

struct ApplicationFolderGuard {
    ~ApplicationFolderGuard() { setApplicationDirectory(""); }
};

}  // namespace

TEST(DataFolder, MissingLevelsAreMadeOneAtATimeAndTheProgramsAlone) {
    ApplicationFolderGuard guard;
    const mode_t umask = ::umask(022);
    testsupport::TempDir dir;
    const fs::path data = dir / "shop" / "ekasa" / "data";
    const std::string opened = orvik::zk7300::app::openDataFolder(data.string());
    EXPECT_EQ(opened, data.string());
    for (const fs::path& level : {dir / "shop", dir / "shop" / "ekasa", data}) {
        struct stat st {};
        ASSERT_EQ(::lstat(level.c_str(), &st), 0) << level;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << level;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << level;
    }
    ::umask(umask);
}

TEST(DataFolder, ALinkThatAppearsAtAMissingLevelIsNeverFollowed) {
    // Two missing levels below a sticky folder open to all (as /tmp): the other account's
    // link at the first comes and goes while the program makes them. Whenever it falls,
    // no folder of the program's is made in the other account's folder.
    if (::geteuid() != 0) GTEST_SKIP() << "a second OS account needs root to be taken on";
    ApplicationFolderGuard guard;
    const mode_t umask = ::umask(022);
    testsupport::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    const fs::path theirs = dir / "theirs";
    const FlickeringLink other(dir / "shop", theirs);
    ASSERT_TRUE(other.running()) << "the child could not become the second account";
    for (int attempt = 0; attempt < 150; ++attempt) {
        (void)orvik::zk7300::app::openDataFolder((dir / "shop" / "data").string());
        std::error_code ec;
        EXPECT_FALSE(fs::exists(fs::symlink_status(theirs / "data", ec))) << "attempt " << attempt;
        if (fs::exists(fs::symlink_status(theirs / "data", ec))) break;
        // Root's own folder, when it won the name, is taken away for the next attempt.
        struct stat st {};
        if (::lstat((dir / "shop").c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0) fs::remove_all(dir / "shop", ec);
    }
    ::umask(umask);
}
