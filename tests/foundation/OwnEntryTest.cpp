// What another account may have left in the data folder under a name the program
// writes: each is named with its reason and nothing is written through it.
#include "foundation/OwnEntry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

namespace {

// Used as user id and as group id alike. The expected reasons below spell the number out, so they
// must change with it.
constexpr uid_t kOtherAccount = 65534;  // nobody

// A socket bound at the path and closed again, as a run that ended leaves it.
void bindSocket(const fs::path& path) {
    // Binding creates the entry in the file system and closing the descriptor does not remove it,
    // which is what leaves a dead socket behind.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The size keeps a long path within the fixed array and leaves it terminated.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    ::chmod(path.c_str(), 0600);
    ::close(fd);
}

// One state of the entry: leave prepares it, kind is what the program expects to find there, and
// reason is the refusal that must follow.
struct Row {
    const char* name;
    OwnKind kind;
    // Called with entry not yet existing and elsewhere an existing file, so a row can link the one
    // to the other.
    std::function<void(const fs::path& entry, const fs::path& elsewhere)> leave;
    // Begins with a blank because the whole message is the entry's path followed by this text.
    const char* reason;  // empty: the program's own
    // Giving an entry to another account takes root, so such rows are passed over in an ordinary
    // run.
    bool needsRoot;
};

// The dangling link matters beside the plain one: a check that followed it would find nothing and
// take the entry for a missing one, which is allowed. In "second name" the count of 2 is
// elsewhere's own name plus the entry.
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
         // The mode is set afterwards with chmod, since the mode given at creation is narrowed by
         // the umask and the reason quotes the exact bits.
         writeFile(e, "x");
         ::chmod(e.c_str(), 0620);
     },
     " can be written by other users (mode 0620)", false},
    {"another user's file", OwnKind::file,
     [](const fs::path& e, const fs::path&) {
         // lchown acts on the entry itself and never follows a link.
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
    {"socket left by an earlier run", OwnKind::socket, [](const fs::path& e, const fs::path&) { bindSocket(e); }, "",
     false},
    {"file for a socket", OwnKind::socket, [](const fs::path& e, const fs::path&) { writeFile(e, "x"); },
     " is no socket", false},
    {"link for a socket", OwnKind::socket, [](const fs::path& e, const fs::path& t) { fs::create_symlink(t, e); },
     " is a link", false},
    {"another user's socket", OwnKind::socket,
     [](const fs::path& e, const fs::path&) {
         // bindSocket leaves the same mode as in the accepted socket row, so the owner is the only
         // difference between the two.
         bindSocket(e);
         (void)::lchown(e.c_str(), kOtherAccount, kOtherAccount);
     },
     " belongs to another user (uid 65534)", true},
};

}  // namespace

// Each row gets a fresh folder and is judged up to three ways: the bare check names the reason,
// the opening or making call refuses with the same text, and the file elsewhere keeps its bytes.
// Socket rows have no opening call here and take only the first and last.
TEST(OwnEntry, WhatAnotherAccountMayHaveLeftIsNamedAndNotWrittenThrough) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // Only this row is passed over; GTEST_SKIP would leave the whole test.
        if (row.needsRoot && ::geteuid() != 0) continue;
        TempDir dir;
        const fs::path entry = dir / "entry";
        const fs::path elsewhere = dir / "elsewhere";  // where another account wants the bytes
        writeFile(elsewhere, "theirs");
        row.leave(entry, elsewhere);
        // Asked before anything is opened, because the O_CREAT below would turn a missing entry
        // into an existing one.
        const std::string reason = foreignEntryReason(entry.string(), row.kind);
        EXPECT_EQ(reason, *row.reason == '\0' ? std::string() : entry.string() + row.reason);

        std::string why;
        if (row.kind == OwnKind::file) {
            // Cut first, then appended to through the stream: a file that is not the
            // program's own is neither cut nor written.
            const int fd = openOwnFile(entry.string(), O_WRONLY | O_TRUNC | O_CREAT, 0600, &why);
            EXPECT_EQ(fd >= 0, *row.reason == '\0') << why;
            if (fd >= 0) {
                // The file was cut on opening, so it now holds just these four bytes, and the
                // stream's append below must make "ours and more" of them.
                EXPECT_EQ(::write(fd, "ours", 4), 4);
                ::close(fd);
            } else {
                EXPECT_EQ(why, entry.string() + row.reason);
            }
            std::string streamWhy;
            OwnFileStream out(entry.string(), O_WRONLY | O_APPEND | O_CREAT, 0600, &streamWhy);
            EXPECT_EQ(static_cast<bool>(out), *row.reason == '\0') << streamWhy;
            // For a refused entry these calls go to a stream that never opened; the look at
            // elsewhere at the end shows that no byte got through.
            out << " and more";
            out.close();
            if (*row.reason == '\0') {
                EXPECT_TRUE(out.good());
                EXPECT_EQ(readFile(entry), "ours and more");
            } else {
                EXPECT_EQ(streamWhy, entry.string() + row.reason);
            }
        } else if (row.kind == OwnKind::folder) {
            // An own folder that already exists counts as success, so the call can be repeated.
            EXPECT_EQ(makeOwnFolder(entry.string(), &why), *row.reason == '\0') << why;
            if (*row.reason != '\0') {
                EXPECT_EQ(why, entry.string() + row.reason);
            }
        }
        // Holds for each kind. For the links and the second name it is the real proof, as a write
        // through the entry would have changed this file.
        EXPECT_EQ(readFile(elsewhere), "theirs");
    }
}

TEST(OwnEntry, AMissingFileOrFolderIsMadeThisUsersAlone) {
    TempDir dir;
    const int fd = openOwnFile((dir / "new.txt").string(), O_WRONLY | O_CREAT, 0600);
    // Must end the test on failure, as the calls below need a valid descriptor.
    ASSERT_GE(fd, 0);
    // Writes wait for the disk, not return early: the descriptor blocks again.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(fd);
    std::string why;
    ASSERT_TRUE(makeOwnFolder((dir / "made").string(), &why)) << why;
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "made").c_str(), &st), 0);
    // The wider mask also takes in the set-id and sticky bits, so the mode must be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Only the last folder of a path is made; a missing parent is an error, told in the system's
    // own words.
    EXPECT_FALSE(makeOwnFolder((dir / "missing" / "made").string(), &why));
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
}

TEST(OwnEntry, AFileMadeWithAWideModeIsStillTheProgramsOwn) {
    // Under umask 0 a mode asked with group or others' write would make a file the
    // check then refuses: it is made without it.
    TempDir dir;
    // The umask belongs to the whole process. It is put back right after the open and before the
    // ASSERT, which could otherwise leave the test with 0 still in force for those that follow.
    const mode_t before = ::umask(0);
    std::string why;
    const int fd = openOwnFile((dir / "wide.txt").string(), O_WRONLY | O_CREAT, 0666, &why);
    ::umask(before);
    ASSERT_GE(fd, 0) << why;
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "wide.txt").c_str(), &st), 0);
    // 0666 without the write bits of group and others (0022) is 0644; reading stays allowed as
    // asked.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(OwnEntry, AStreamKeepsWritingTheFileItCheckedWhenItIsMovedOrTheNameIsTaken) {
    TempDir dir;
    const fs::path file = dir / "journal.txt", theirs = dir / "theirs";
    writeFile(theirs, "theirs");
    OwnFileStream first(file.string(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    // The test does not flush before the move, so the expected "one two" also covers bytes still
    // held in the stream's buffer.
    first << "one ";
    OwnFileStream moved(std::move(first));
    // The moved-from stream must have given up the file, leaving a single owner to close it.
    EXPECT_FALSE(first.is_open());
    EXPECT_TRUE(moved.is_open());
    // The name turned into a link meanwhile: the bytes still go to the checked file.
    fs::rename(file, dir / "kept.txt");
    // A rename moves the name only; the open descriptor stays with the file, now called kept.txt.
    // Opening by name again at this point would reach theirs.
    fs::create_symlink(theirs, file);
    moved << "two";
    moved.close();
    // Checked after close(), so a failure while flushing the last bytes would show here as well.
    EXPECT_TRUE(moved.good());
    EXPECT_EQ(readFile(dir / "kept.txt"), "one two");
    EXPECT_EQ(readFile(theirs), "theirs");
}

TEST(OwnEntry, OnlyTheProgramsOwnFileIsRead) {
    struct ReadRow {
        const char* name;
        std::function<void(const fs::path& entry, const fs::path& elsewhere)> leave;
        const char* contents;  // nullptr: not read
        // A missing file gives neither contents nor a reason, which lets a caller tell it from a
        // file that was refused.
        const char* why;       // the reason given when not read
        bool needsRoot;
    };
    // The "too large" row writes 65 bytes against the limit of 64 passed below, one byte over.
    const ReadRow rows[] = {
        {"own file", [](const fs::path& e, const fs::path&) { writeFile(e, "ours"); }, "ours", "", false},
        {"missing", [](const fs::path&, const fs::path&) {}, nullptr, "", false},
        {"link", [](const fs::path& e, const fs::path& t) { fs::create_symlink(t, e); }, nullptr, "it is a link", false},
        {"fifo", [](const fs::path& e, const fs::path&) { ::mkfifo(e.c_str(), 0600); }, nullptr,
         "it is no regular file", false},
        // Another account's hard link to a file it may not read itself.
        {"second name", [](const fs::path& e, const fs::path& t) { fs::create_hard_link(t, e); }, nullptr,
         "it has 2 links (another name for the same file)", false},
        {"too large", [](const fs::path& e, const fs::path&) { writeFile(e, std::string(65, 'x')); }, nullptr,
         "larger than 64 bytes", false},
        {"another user's file",
         [](const fs::path& e, const fs::path&) {
             writeFile(e, "theirs");
             (void)::lchown(e.c_str(), kOtherAccount, kOtherAccount);
         },
         nullptr, "it belongs to another user (uid 65534)", true},
    };
    for (const ReadRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) continue;
        TempDir dir;
        writeFile(dir / "elsewhere", "theirs");
        row.leave(dir / "entry", dir / "elsewhere");
        std::string why;
        const std::optional<std::string> read = readOwnFile((dir / "entry").string(), 64, &why);
        // Comparing optionals keeps an empty file apart from one that was not read.
        EXPECT_EQ(read, row.contents ? std::optional<std::string>(row.contents) : std::nullopt);
        EXPECT_EQ(why, row.why);
    }
}

// The files a POS writes for the program may be of its own account when that account
// is of the group the folder belongs to; nothing else changes for them.
TEST(OwnEntry, APosFileMayBelongToAnAccountOfTheFoldersGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "another account's file needs root to be made";
    struct PosRow {
        const char* name;
        // Set as the group of the test folder. The first two rows leave the same file and differ
        // only in this, so group membership alone decides between them.
        gid_t folderGroup;
        std::function<void(const fs::path& entry)> leave;
        const char* why;  // empty: taken
    };
    // An ASSERT in a lambda leaves only the lambda; the test itself goes on and its later checks
    // run.
    auto theirs = [](const fs::path& e) {
        writeFile(e, "bill");
        ASSERT_EQ(::lchown(e.c_str(), kOtherAccount, kOtherAccount), 0);
    };
    const PosRow rows[] = {
        // nobody's primary group is the folder's.
        {"the POS's account in the folder's group", kOtherAccount, theirs, ""},
        {"an account outside the folder's group", 0, theirs,
         "it belongs to another user (uid 65534), who is no member of the folder's group"},
        {"the POS's account, through a link", kOtherAccount,
         [&](const fs::path& e) {
             // The target would be accepted under its own name, as in the first row, so the
             // refusal comes from the link alone.
             theirs(e.string() + ".real");
             fs::create_symlink(e.string() + ".real", e);
         },
         "it is a link"},
        {"the POS's account, a pipe", kOtherAccount,
         [](const fs::path& e) {
             // Opening a pipe for reading normally blocks until someone writes, so this row also
             // shows that the check returns without a writer.
             ASSERT_EQ(::mkfifo(e.c_str(), 0600), 0);
             ASSERT_EQ(::lchown(e.c_str(), kOtherAccount, kOtherAccount), 0);
         },
         "it is no regular file"},
    };
    for (const PosRow& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        // The folder's owner stays root, the account running the test; only its group varies.
        ASSERT_EQ(::chown(dir.path().c_str(), 0, row.folderGroup), 0);
        const fs::path entry = dir / "blocek.txt";
        row.leave(entry);
        std::string why;
        // ReadFrom::pos selects the rule that also takes files of the folder group's accounts; the
        // same entry is tried under ReadFrom::program below.
        const int fd = openReadFile(entry.string(), &why, ReadFrom::pos);
        EXPECT_EQ(fd >= 0, *row.why == '\0');
        EXPECT_EQ(why, row.why);
        if (fd >= 0) {
            // Reads wait for the disk again.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            ::close(fd);
        }
        // The program's own files are never taken from another account.
        EXPECT_LT(openReadFile(entry.string(), &why, ReadFrom::program), 0);
        // For the accepted row why was still empty after the first open, so its text here can only
        // come from the second one.
        EXPECT_FALSE(why.empty());
    }
}
