// What another account may have left in the data folder under a name the program
// writes: each is named with its reason and nothing is written through it.
#include "foundation/OwnEntry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherAccount = 65534;  // nobody

struct Row {
    const char* name;
    OwnKind kind;
    std::function<void(const fs::path& entry, const fs::path& elsewhere)> leave;
    const char* reason;  // empty: the program's own
    bool needsRoot;
};

const Row kRows[] = {
    {"missing", OwnKind::file, [](const fs::path&, const fs::path&) {}, "", false},
    {"own file", OwnKind::file, [](const fs::path& e, const fs::path&) { writeFile(e, "x"); }, "", false},
    {"link to a file", OwnKind::file, [](const fs::path& e, const fs::path& t) { fs::create_symlink(t, e); },
     " is a link", false},
    {"dangling link", OwnKind::file,
     [](const fs::path& e, const fs::path& t) { fs::create_symlink(t.string() + ".none", e); }, " is a link", false},
    {"second name", OwnKind::file, [](const fs::path& e, const fs::path& t) { fs::create_hard_link(t, e); },
     " has 2 links (another name for the same file)", false},
    {"fifo", OwnKind::file, [](const fs::path& e, const fs::path&) { ::mkfifo(e.c_str(), 0600); },
     " is no regular file", false},
    {"folder for a file", OwnKind::file, [](const fs::path& e, const fs::path&) { fs::create_directory(e); },
     " is no regular file", false},
    {"group-writable file", OwnKind::file,
     [](const fs::path& e, const fs::path&) {
         writeFile(e, "x");
         ::chmod(e.c_str(), 0620);
     },
     " can be written by other users (mode 0620)", false},
    {"another user's file", OwnKind::file,
     [](const fs::path& e, const fs::path&) {
         writeFile(e, "x");
         (void)::lchown(e.c_str(), kOtherAccount, kOtherAccount);
     },
     " belongs to another user (uid 65534)", true},
    {"own folder", OwnKind::folder, [](const fs::path& e, const fs::path&) { fs::create_directory(e); }, "", false},
    {"link to a folder", OwnKind::folder,
     [](const fs::path& e, const fs::path& t) { fs::create_directory_symlink(t.parent_path(), e); }, " is a link", false},
    {"file for a folder", OwnKind::folder, [](const fs::path& e, const fs::path&) { writeFile(e, "x"); },
     " is no folder", false},
    {"folder open to all", OwnKind::folder,
     [](const fs::path& e, const fs::path&) {
         fs::create_directory(e);
         ::chmod(e.c_str(), 0777);
     },
     " can be written by other users (mode 0777)", false},
    {"another user's folder", OwnKind::folder,
     [](const fs::path& e, const fs::path&) {
         fs::create_directory(e);
         (void)::lchown(e.c_str(), kOtherAccount, kOtherAccount);
     },
     " belongs to another user (uid 65534)", true},
};

}  // namespace

TEST(OwnEntry, WhatAnotherAccountMayHaveLeftIsNamedAndNotWrittenThrough) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) continue;
        TempDir dir;
        const fs::path entry = dir / "entry";
        const fs::path elsewhere = dir / "elsewhere";  // where another account wants the bytes
        writeFile(elsewhere, "theirs");
        row.leave(entry, elsewhere);
        const std::string reason = foreignEntryReason(entry.string(), row.kind);
        EXPECT_EQ(reason, *row.reason == '\0' ? std::string() : entry.string() + row.reason);

        std::string why;
        if (row.kind == OwnKind::file) {
            const int fd = openOwnFile(entry.string(), O_WRONLY | O_APPEND | O_CREAT, 0600, &why);
            EXPECT_EQ(fd >= 0, *row.reason == '\0') << why;
            if (fd >= 0) {
                EXPECT_EQ(::write(fd, "ours", 4), 4);
                ::close(fd);
            } else {
                EXPECT_EQ(why, entry.string() + row.reason);
            }
        } else {
            EXPECT_EQ(makeOwnFolder(entry.string(), &why), *row.reason == '\0') << why;
            if (*row.reason != '\0') {
                EXPECT_EQ(why, entry.string() + row.reason);
            }
        }
        EXPECT_EQ(readFile(elsewhere), "theirs");
    }
}

TEST(OwnEntry, AMissingFileOrFolderIsMadeThisUsersAlone) {
    TempDir dir;
    const int fd = openOwnFile((dir / "new.txt").string(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Writes wait for the disk, not return early: the descriptor blocks again.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(fd);
    std::string why;
    ASSERT_TRUE(makeOwnFolder((dir / "made").string(), &why)) << why;
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(makeOwnFolder((dir / "missing" / "made").string(), &why));
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
}
