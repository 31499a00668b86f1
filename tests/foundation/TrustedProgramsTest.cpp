// The trust rule for the programs the system starts, and the start through the checked
// descriptor: a file swapped in after the check is not what runs.
#include "foundation/TrustedPrograms.h"

#include "support/SwappingAccount.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <tuple>
#include <sys/wait.h>
#include <chrono>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherAccount = 65534;  // "nobody"

struct Stage;
void linkFolder(Stage& s, const fs::path& link, bool othersLink, const fs::path& target = {});

struct Stage {
    Stage() {
        fs::create_directory(folder());
        testsupport::writeFile(script(), "echo checked > \"$(dirname \"$0\")/ran\"\n");
        ::chmod(script().c_str(), 0700);
    }
    fs::path folder() const { return dir / "data"; }
    fs::path script() const { return folder() / "startApp.bat"; }
    // The script as it is named: through a link to its folder, or directly.
    fs::path named() const { return via.empty() ? script() : via / "startApp.bat"; }
    testsupport::TempDir dir;
    fs::path via;  // the link its folder is named through, if any
};

// Names the script's folder (or `target`) through `link`, a link of another account when
// `othersLink` (as that account may leave one in a shared folder and turn it elsewhere
// after the check).
void linkFolder(Stage& s, const fs::path& link, bool othersLink, const fs::path& target) {
    fs::create_directory_symlink(target.empty() ? s.folder() : target, link);
    if (othersLink) (void)::lchown(link.c_str(), kOtherAccount, kOtherAccount);
    s.via = link;
}

TEST(TrustedPrograms, OnlyFilesNoOtherAccountCanHavePutThereOrChanged) {
    struct Row {
        const char* name;
        std::function<void(Stage&)> spoil;
        const char* why;  // empty: trusted
        bool needsRoot;
    };
    const Row rows[] = {
        {"the user's private script", [](Stage&) {}, "", false},
        {"writable by group", [](Stage& s) { ::chmod(s.script().c_str(), 0720); }, "other users may change", false},
        {"writable by others", [](Stage& s) { ::chmod(s.script().c_str(), 0702); }, "other users may change", false},
        {"its folder writable by others", [](Stage& s) { ::chmod(s.folder().c_str(), 0777); },
         "other users may write into the folder", false},
        {"a folder above its folder writable by others", [](Stage& s) { ::chmod(s.dir.path().c_str(), 0777); },
         "other users may write into the folder", false},
        {"a folder above writable by its group", [](Stage& s) { ::chmod(s.dir.path().c_str(), 0770); },
         "other users may write into the folder", false},
        {"a sticky folder above, as /tmp", [](Stage& s) { ::chmod(s.dir.path().c_str(), 01777); }, "", false},
        {"a folder above of another account",
         [](Stage& s) { (void)::chown(s.dir.path().c_str(), kOtherAccount, kOtherAccount); },
         "belongs to another user", true},
        {"reached through a link from a folder others may write",
         [](Stage& s) {
             fs::create_directory(s.dir / "shared");
             ::chmod((s.dir / "shared").c_str(), 0777);
             fs::create_directory_symlink(s.folder(), s.dir / "shared" / "data");
             s.via = s.dir / "shared" / "data";
         },
         "other users may write into the folder", false},
        {"reached through the user's own link", [](Stage& s) { linkFolder(s, s.dir / "mine", false); }, "", false},
        {"reached through another account's link", [](Stage& s) { linkFolder(s, s.dir / "theirs", true); },
         "the link", true},
        {"reached through another account's link in a sticky folder, as /tmp",
         [](Stage& s) {
             ::chmod(s.dir.path().c_str(), 01777);
             linkFolder(s, s.dir / "theirs", true);
         },
         "the link", true},
        {"another account's link beyond the user's own",
         [](Stage& s) {
             fs::create_directory(s.dir / "inner");
             fs::create_directory_symlink(s.folder(), s.dir / "inner" / "theirs");
             (void)::lchown((s.dir / "inner" / "theirs").c_str(), kOtherAccount, kOtherAccount);
             linkFolder(s, s.dir / "mine", false, s.dir / "inner");
             s.via = s.dir / "mine" / "theirs";
         },
         "the link", true},
        {"a link to the user's own file",
         [](Stage& s) {
             fs::rename(s.script(), s.folder() / "real.sh");
             fs::create_symlink(s.folder() / "real.sh", s.script());
         },
         "is a symbolic link", false},
        {"a folder", [](Stage& s) {
             fs::remove(s.script());
             fs::create_directory(s.script());
         }, "is no regular file", false},
        {"another account's file", [](Stage& s) { (void)::chown(s.script().c_str(), kOtherAccount, kOtherAccount); },
         "belongs to another user", true},
        {"another account's folder", [](Stage& s) { (void)::chown(s.folder().c_str(), kOtherAccount, kOtherAccount); },
         "belongs to another user", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) continue;  // only root can give a file away
        Stage stage;
        row.spoil(stage);
        const trust::TrustedFile file(stage.named().string());
        EXPECT_EQ(file.trusted(), std::string(row.why).empty()) << file.why();
        EXPECT_NE(file.why().find(row.why), std::string::npos) << file.why();
        EXPECT_EQ(file.fd() >= 0, file.trusted());
    }
}

TEST(TrustedPrograms, AFolderNamedBesideTheFileIsCheckedToo) {
    Stage stage;
    const fs::path other = stage.dir / "shared";
    fs::create_directory(other);
    ::chmod(other.c_str(), 0777);
    EXPECT_TRUE(trust::TrustedFile(stage.script().string()).trusted());
    EXPECT_FALSE(trust::TrustedFile(stage.script().string(), {other.string()}).trusted());
}

TEST(TrustedPrograms, AFolderWhoseOwnModeIsLeftToItsCallerIsJudgedByItsWayOnly) {
    // The data folder is narrowed by its caller only after its way passed: its own mode
    // is no reason then, every folder and link on the way still is.
    struct Row {
        const char* name;
        std::function<fs::path(Stage&)> way;  // the folder as named
        const char* why;                       // empty: passes
    };
    const Row rows[] = {
        {"the folder itself open to everyone",
         [](Stage& s) {
             ::chmod(s.folder().c_str(), 0777);
             return s.folder();
         },
         ""},
        {"reached through the user's own link, open to everyone",
         [](Stage& s) {
             ::chmod(s.folder().c_str(), 0777);
             fs::create_directory_symlink(s.folder(), s.dir / "mine");
             return s.dir / "mine";
         },
         ""},
        {"inside a folder others may write into",
         [](Stage& s) {
             ::chmod(s.dir.path().c_str(), 0777);
             return s.folder();
         },
         "other users may write into the folder"},
        {"reached through a folder others may write into",
         [](Stage& s) {
             fs::create_directory(s.dir / "shared");
             ::chmod((s.dir / "shared").c_str(), 0777);
             fs::create_directory_symlink(s.folder(), s.dir / "shared" / "data");
             return s.dir / "shared" / "data";
         },
         "other users may write into the folder"},
        {"a file, not a folder",
         [](Stage& s) { return s.script(); },
         "is no folder"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Stage stage;
        const fs::path named = row.way(stage);
        const std::string why = trust::pathDistrust(named.string(), false);
        EXPECT_EQ(why.empty(), std::string(row.why).empty()) << why;
        EXPECT_NE(why.find(row.why), std::string::npos) << why;
    }
}

TEST(TrustedPrograms, AFolderASettingNamesMayBeSharedWithItsGroupButNotTurnedByAnotherAccount) {
    // The information, journal and input folders: only their way is held to the rule;
    // the folder itself may be its group's to write, but no link, and where others may
    // add to the folder holding it, its owner's swap would turn it.
    struct Row {
        const char* name;
        std::function<fs::path(Stage&)> way;  // the folder as the setting names it
        const char* why;                       // empty: passes
        bool needsRoot;
    };
    const Row rows[] = {
        {"the user's private folder", [](Stage& s) { return s.folder(); }, "", false},
        {"written by its group",
         [](Stage& s) {
             ::chmod(s.folder().c_str(), 02770);
             return s.folder();
         },
         "", false},
        {"reached through the user's own link on the way",
         [](Stage& s) {
             fs::create_directory(s.folder() / "pos");
             fs::create_directory_symlink(s.folder(), s.dir / "mine");
             return s.dir / "mine" / "pos";
         },
         "", false},
        {"itself a link of the user",
         [](Stage& s) {
             fs::create_directory_symlink(s.folder(), s.dir / "mine");
             return s.dir / "mine";
         },
         "is a link", false},
        {"open to all, sticky as /tmp",
         [](Stage& s) {
             ::chmod(s.folder().c_str(), 01777);
             return s.folder();
         },
         "others than its group may write into the folder", false},
        {"open to all",
         [](Stage& s) {
             ::chmod(s.folder().c_str(), 0777);
             return s.folder();
         },
         "chmod o-w", false},
        {"below a folder its group may write into",
         [](Stage& s) {
             ::chmod(s.dir.path().c_str(), 0770);
             return s.folder();
         },
         "other users may write into the folder", false},
        {"below a sticky folder its group may write into",
         [](Stage& s) {
             ::chmod(s.dir.path().c_str(), 01770);
             return s.folder();
         },
         "", false},
        {"another account's folder below a folder only the user may change",
         [](Stage& s) {
             (void)::chown(s.folder().c_str(), kOtherAccount, kOtherAccount);
             return s.folder();
         },
         "", true},
        {"another account's folder in a sticky folder others may write into",
         [](Stage& s) {
             ::chmod(s.dir.path().c_str(), 01777);
             (void)::chown(s.folder().c_str(), kOtherAccount, kOtherAccount);
             return s.folder();
         },
         "belongs to another user (uid 65534) and lies in a folder others may write into", true},
        {"another account's link on the way",
         [](Stage& s) {
             fs::create_directory(s.folder() / "pos");
             linkFolder(s, s.dir / "theirs", true);
             return s.dir / "theirs" / "pos";
         },
         "the link", true},
        {"a file", [](Stage& s) { return s.script(); }, "is no folder", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) continue;
        Stage stage;
        const fs::path named = row.way(stage);
        const std::string why = trust::sharedFolderDistrust(named.string());
        EXPECT_EQ(why.empty(), std::string(row.why).empty()) << why;
        EXPECT_NE(why.find(row.why), std::string::npos) << why;
    }
}

TEST(TrustedPrograms, AParentStepAfterALinkIsTakenWhereTheLinkLed) {
    // "data/L/.." is the parent of the folder L leads to, as the kernel resolves it: the
    // link and the way it leads are judged, never dropped together with the "..".
    struct Row {
        const char* name;
        const char* led;   // the folder the kernel reaches, under the test folder
        mode_t mode;       // of that folder
        bool othersLink;   // L belongs to another account
        const char* why;   // empty: trusted
        bool needsRoot;
    };
    const Row rows[] = {
        {"the user's link into a folder of the user's", "mine", 0755, false, "", false},
        {"the user's link into a folder others may write", "open", 0777, false, "other users may write into the folder",
         false},
        {"another account's link", "mine", 0755, true, "the link", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) continue;
        Stage stage;
        const fs::path led = stage.dir / row.led;
        fs::create_directories(led / "inner");
        ::chmod(led.c_str(), row.mode);
        testsupport::writeFile(led / "startApp.bat", "echo led > \"$(dirname \"$0\")/ran\"\n");
        ::chmod((led / "startApp.bat").c_str(), 0700);
        const fs::path link = stage.folder() / "L";
        fs::create_directory_symlink(led / "inner", link);
        if (row.othersLink) {
            ASSERT_EQ(::lchown(link.c_str(), kOtherAccount, kOtherAccount), 0);
        }
        const fs::path named = link / "..";
        ASSERT_TRUE(fs::equivalent(named, led)) << "the kernel's resolution";

        const std::string why = trust::pathDistrust(named.string());
        EXPECT_EQ(why.empty(), std::string(row.why).empty()) << why;
        EXPECT_NE(why.find(row.why), std::string::npos) << why;
        const trust::TrustedFile file((named / "startApp.bat").string());
        EXPECT_EQ(file.trusted(), std::string(row.why).empty()) << file.why();
        EXPECT_NE(file.why().find(row.why), std::string::npos) << file.why();
        // The shared folders' rule walks the same way.
        EXPECT_EQ(trust::sharedFolderDistrust(named.string()).empty(), std::string(row.why).empty());
    }
}

// A folder's access list as the kernel stores it: a version, then tag, permissions and
// id, little-endian.
std::string accessList(std::initializer_list<std::tuple<uint16_t, uint16_t, uint32_t>> entries) {
    std::string bytes{'\x02', '\0', '\0', '\0'};
    for (const auto& [tag, perm, id] : entries)
        for (uint32_t value : {uint32_t{tag} | (uint32_t{perm} << 16), id})
            for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;

TEST(TrustedPrograms, AnAccessListThatLetsOthersWriteIsTold) {
    struct Row {
        const char* name;
        std::string list;
        bool othersWrite;
    };
    const Row rows[] = {
        {"a named user who writes", accessList({{kUserObj, 7, 0}, {kUser, 7, 4343}, {kGroupObj, 5, 0}, {kMask, 7, 0}, {kOther, 5, 0}}), true},
        {"a named group that writes", accessList({{kUserObj, 7, 0}, {kGroupObj, 7, 0}, {kGroup, 3, 77}, {kMask, 7, 0}, {kOther, 0, 0}}), true},
        {"the mask takes the write away", accessList({{kUserObj, 7, 0}, {kUser, 7, 4343}, {kGroupObj, 5, 0}, {kMask, 5, 0}, {kOther, 5, 0}}), false},
        {"a named user who reads", accessList({{kUserObj, 7, 0}, {kUser, 5, 4343}, {kGroupObj, 7, 0}, {kMask, 7, 0}, {kOther, 0, 0}}), false},
        {"the owner and the folder's group named", accessList({{kUserObj, 7, 0}, {kUser, 7, 1000}, {kGroup, 7, 2000}, {kMask, 7, 0}}), false},
        {"no list", std::string(), false},
        {"another version", std::string("\x01\0\0\0", 4) + accessList({{kUser, 7, 4343}}).substr(4), false},
        {"a cut entry", accessList({{kUser, 7, 4343}}).substr(0, 10), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(trust::accessListLetsOthersWrite(row.list, 1000, 2000), row.othersWrite);
    }
    // On a folder a setting names.
    Stage stage;
    ::chmod(stage.folder().c_str(), 0770);
    const std::string list =
        accessList({{kUserObj, 7, 0}, {kUser, 7, 4343}, {kGroupObj, 7, 0}, {kMask, 7, 0}, {kOther, 0, 0}});
    if (::setxattr(stage.folder().c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "no access lists on this file system";
    const std::string why = trust::sharedFolderDistrust(stage.folder().string());
    EXPECT_NE(why.find("others than its group may write into the folder " + stage.folder().string() +
                       " through its access list"),
              std::string::npos)
        << why;
}

TEST(TrustedPrograms, ANameAnotherAccountSwapsWhileItIsWalkedIsNeverTrusted) {
    // The other account owns a name in a sticky folder that only a group can write (the
    // kernel's guard for links in sticky folders does not cover it) and swaps its link
    // to this user's folder with a folder of its own, again and again, while the name is
    // judged. Whatever moment each look falls on, the name is refused: either the link
    // or the folder is another account's.
    if (::geteuid() != 0) GTEST_SKIP() << "a second OS account needs root to be taken on";
    testsupport::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path victim = dir / "mine";
    fs::create_directory(victim);
    ::chmod(victim.c_str(), 0755);
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 0, kOtherAccount), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01770), 0);
    const fs::path name = shared / "data";
    const testsupport::SwappingAccount other(kOtherAccount, name, victim);
    const bool swapping = other.swapping();
    // Two seconds of looks, or until one trusts the name.
    int trusted = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (swapping && trusted == 0 && std::chrono::steady_clock::now() < end)
        for (const std::string& why : {trust::pathDistrust(name.string()), trust::sharedFolderDistrust(name.string())})
            if (why.empty()) ++trusted;
    ASSERT_TRUE(swapping) << "the child could not become the second account";
    EXPECT_EQ(trusted, 0) << "a look trusted the swapped name";
}

TEST(TrustedPrograms, AScriptSwappedAfterTheCheckIsNotWhatRuns) {
    Stage stage;
    const trust::TrustedFile checked(stage.script().string());
    ASSERT_TRUE(checked.trusted()) << checked.why();
    // Between the check and the start the path is made to name another script.
    testsupport::writeFile(stage.folder() / "other.sh", "echo swapped > \"$(dirname \"$0\")/ran\"\n");
    fs::rename(stage.folder() / "other.sh", stage.script());

    const pid_t pid = trust::startTrustedScript(checked, {});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(testsupport::readFile(stage.folder() / "ran"), "checked\n") << "$0 still names the script's folder";

    // A starter without descriptor actions gets a copy the child inherits.
    const int copy = checked.inheritableCopy();
    ASSERT_GE(copy, 10);
    EXPECT_EQ(::fcntl(copy, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(checked.fd(), F_GETFD) & FD_CLOEXEC, 0);
    ::close(copy);
}

TEST(TrustedPrograms, ALinkTurnedAfterTheCheckDoesNotChangeWhatRuns) {
    // The folder is named through the user's own link; after the check the link is
    // turned to a folder holding another script of the same name.
    Stage stage;
    linkFolder(stage, stage.dir / "current", false);
    const fs::path other = stage.dir / "other";
    fs::create_directory(other);
    testsupport::writeFile(other / "startApp.bat", "echo swapped > \"$(dirname \"$0\")/ran\"\n");
    ::chmod((other / "startApp.bat").c_str(), 0700);
    const trust::TrustedFile checked(stage.named().string());
    ASSERT_TRUE(checked.trusted()) << checked.why();

    fs::remove(stage.via);
    fs::create_directory_symlink(other, stage.via);
    const pid_t pid = trust::startTrustedScript(checked, {});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // $0 names the script by its path, which now leads to the other folder.
    EXPECT_EQ(testsupport::readFile(other / "ran"), "checked\n");
}

}  // namespace
