#include "foundation/FileReplace.h"
#include "foundation/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::writeFile;

namespace {
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Restores the program folder's sources after a test changes them.
struct ProgramFolderGuard {
    std::string env;
    bool hadEnv;
    ProgramFolderGuard() {
        const char* e = std::getenv("EKASA_DATA_DIR");
        hadEnv = e != nullptr;
        env = e ? e : "";
        ::unsetenv("EKASA_DATA_DIR");
        setApplicationDirectory("");
    }
    ~ProgramFolderGuard() {
        setApplicationDirectory("");
        if (hadEnv) ::setenv("EKASA_DATA_DIR", env.c_str(), 1);
        else ::unsetenv("EKASA_DATA_DIR");
    }
};
}  // namespace

TEST(ProgramFolder, DefaultsToTheExecutablesFolder) {
    ProgramFolderGuard guard;
    std::string dir = applicationDirectory();
    EXPECT_EQ(dir, fs::read_symlink("/proc/self/exe").parent_path().string());
    EXPECT_NE(dir.back(), '/');
}

TEST(ProgramFolder, DataOptionOverridesEnvironmentWhichOverridesExecutable) {
    ProgramFolderGuard guard;
    TempDir a, b;
    ::setenv("EKASA_DATA_DIR", (a.path().string() + "/").c_str(), 1);
    EXPECT_EQ(applicationDirectory(), a.path().string());  // no trailing "/"
    setApplicationDirectory(b.path().string() + "/./x/..");
    EXPECT_EQ(applicationDirectory(), b.path().string());
    setApplicationDirectory("");
    EXPECT_EQ(applicationDirectory(), a.path().string());
    ::setenv("EKASA_DATA_DIR", "", 1);
    EXPECT_EQ(applicationDirectory(), fs::read_symlink("/proc/self/exe").parent_path().string());
}

TEST(ProgramFolder, RelativeOverrideIsFixedAgainstTheCurrentFolder) {
    ProgramFolderGuard guard;
    TempDir dir;
    auto old = fs::current_path();
    fs::current_path(dir.path());
    setApplicationDirectory("data");
    fs::current_path(old);
    EXPECT_EQ(applicationDirectory(), (dir.path() / "data").string());
}

TEST(ProgramFolder, DotFoldersAreKept) {
    ProgramFolderGuard guard;
    setApplicationDirectory("/home/u/.local/ekasa");
    EXPECT_EQ(applicationDirectory(), "/home/u/.local/ekasa");
}

TEST(Folders, CreateEnsureAndTest) {
    TempDir dir;
    std::string sub = (dir / "XML").string();
    std::string file = (dir / "f.txt").string();
    writeFile(file, "x");

    EXPECT_TRUE(isDirectory(dir.path().string()));
    EXPECT_FALSE(isDirectory(file));
    EXPECT_FALSE(isDirectory(sub));

    EXPECT_TRUE(createDirectory(sub));
    EXPECT_FALSE(createDirectory(sub));   // exists already
    EXPECT_TRUE(ensureDirectory(sub));
    EXPECT_FALSE(createDirectory((dir / "a" / "b").string()));  // parent missing
    EXPECT_FALSE(ensureDirectory((dir / "a" / "b").string()));
    EXPECT_TRUE(ensureDirectory((dir / "Sales").string()));
    EXPECT_TRUE(isDirectory((dir / "Sales").string()));
    EXPECT_FALSE(ensureDirectory(file));  // a file is in the way

    EXPECT_TRUE(fileExists(file));
    EXPECT_TRUE(fileExists(sub));
    EXPECT_FALSE(fileExists((dir / "nope").string()));
    EXPECT_FALSE(fileExists(""));
}

TEST(Folders, ListFilesFiltersByPrefixAndSuffix) {
    TempDir dir;
    for (const char* name : {"SK.lang", "SK.lang.bak", "EN.lang", "bill1.txt", "bill2.txt", "xbill.txt", ".lang"})
        writeFile(dir / name, "");
    fs::create_directory(dir / "sub.lang");
    std::string folder = dir.path().string();

    EXPECT_EQ(sorted(listFiles(folder, ".lang", "")), (std::vector<std::string>{".lang", "EN.lang", "SK.lang", "sub.lang"}));
    EXPECT_EQ(sorted(listFiles(folder, "", "bill")), (std::vector<std::string>{"bill1.txt", "bill2.txt"}));
    EXPECT_EQ(sorted(listFiles(folder, ".txt", "x")), (std::vector<std::string>{"xbill.txt"}));
    EXPECT_EQ(sorted(listFiles(folder, ".LANG", "")), std::vector<std::string>{});  // case-sensitive
    EXPECT_EQ(sorted(listFiles(folder, "", "")),
              (std::vector<std::string>{".", "..", ".lang", "EN.lang", "SK.lang", "SK.lang.bak", "bill1.txt", "bill2.txt",
                                        "sub.lang", "xbill.txt"}));
    EXPECT_TRUE(listFiles((dir / "missing").string(), "", "").empty());
}

TEST(Paths, ExtractFileNameAndDirectory) {
    TempDir dir;
    std::string folder = dir.path().string();
    struct Case { std::string path, name, directory; };
    const Case cases[] = {
        {"/a/b.txt", "b.txt", "/a"},
        {"b.txt", "", "b.txt"},
        {"/a/b/", "", "/a/b"},
        {folder, dir.path().filename().string(), folder},           // an existing folder stays whole
        {folder + "/in.txt", "in.txt", folder},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extractFileName(c.path), c.name) << c.path;
        EXPECT_EQ(extractDirectory(c.path), c.directory) << c.path;
    }
}

TEST(WriteFileAtomic, ReplacesTheWholeFileAndLeavesNoTemporary) {
    TempDir dir;
    std::string path = (dir / "config.ini").string();
    writeFile(path, "old contents that are longer than the new ones");
    std::string bytes("new\0bytes\r\n\xe8", 12);
    ASSERT_TRUE(writeFileAtomic(path, bytes));
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_EQ(sorted(listFiles(dir.path().string(), "", "")), (std::vector<std::string>{".", "..", "config.ini"}));

    ASSERT_TRUE(writeFileAtomic((dir / "fresh").string(), ""));
    EXPECT_TRUE(fileExists((dir / "fresh").string()));
    EXPECT_EQ(readFile(dir / "fresh"), "");
}

TEST(WriteFileAtomic, ModeIsApplied) {
    TempDir dir;
    std::string path = (dir / "secret.ini").string();
    writeFile(path, "x");
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(writeFileAtomic(path, "pass", 0600));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteFileAtomic, FailureLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    EXPECT_FALSE(writeFileAtomic((dir / "missing" / "config.ini").string(), "x"));
    EXPECT_FALSE(writeFileAtomic("", "x"));
    // The target is a folder: the rename fails and the temporary goes away.
    fs::create_directory(dir / "taken");
    writeFile(dir / "taken" / "inside", "keep");
    EXPECT_FALSE(writeFileAtomic((dir / "taken").string(), "x"));
    EXPECT_EQ(readFile(dir / "taken" / "inside"), "keep");
    EXPECT_EQ(sorted(listFiles(dir.path().string(), "", "")), (std::vector<std::string>{".", "..", "taken"}));
    if (::geteuid() != 0) {
        // A read-only folder refuses the temporary; the old file stays.
        fs::create_directory(dir / "ro");
        writeFile(dir / "ro" / "f", "old");
        ::chmod((dir / "ro").c_str(), 0555);
        EXPECT_FALSE(writeFileAtomic((dir / "ro" / "f").string(), "new"));
        ::chmod((dir / "ro").c_str(), 0755);
        EXPECT_EQ(readFile(dir / "ro" / "f"), "old");
    }
}

TEST(WriteFileAtomic, ConcurrentWritersLeaveOneWholeVersion) {
    TempDir dir;
    std::string path = (dir / "info.json").string();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::string body(20000, static_cast<char>('a' + t));
            for (int i = 0; i < 10; ++i)
                if (!writeFileAtomic(path, body)) ++failures;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    std::string content = readFile(path);
    ASSERT_EQ(content.size(), 20000u);
    EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos);
    EXPECT_EQ(listFiles(dir.path().string(), "", "").size(), 3u);
}

namespace {
long openDescriptors() {
    long n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}
}  // namespace

// The file a replacement puts aside is held over the rename and let go by a background
// thread: whatever stood at the path, the call returns, and no descriptor stays behind.
TEST(ReplaceFileWhole, WhatStoodAtThePathIsLetGoWithoutWaitingOrLeaking) {
    struct Row {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool replaced;
    };
    const std::vector<Row> rows = {
        {"an older file", [](const fs::path& p) { writeFile(p, "old contents, longer than the new"); }, true},
        {"nothing", [](const fs::path&) {}, true},
        // Opened for reading without a writer, a pipe would block a plain open.
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, true},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false},
    };
    const long before = openDescriptors();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const fs::path path = dir / "info.json";
        row.make(path);
        EXPECT_EQ(replaceFileWhole(path.string(), "{\"errCode\":1}"), row.replaced);
        if (row.replaced) {
            EXPECT_EQ(readFile(path), "{\"errCode\":1}");
        }
        EXPECT_EQ(listFiles(dir.path().string(), "", ".info").size(), 0u) << "a temporary stayed";
    }

    // A reader that has the old file open reads it whole after the replacement.
    TempDir dir;
    const fs::path path = dir / "info.txt";
    writeFile(path, "first");
    const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(replaceFileWhole(path.string(), "second"));
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 5);
    EXPECT_EQ(std::string(got), "first");
    ::close(reader);

    // Many replacements in a row: every held file is closed soon after.
    for (int i = 0; i < 600; ++i) ASSERT_TRUE(replaceFileWhole(path.string(), std::to_string(i)));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (openDescriptors() > before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LE(openDescriptors(), before);
    EXPECT_EQ(readFile(path), "599");
}

// A link at the path (a member of a shared folder's group may leave one) is replaced
// like any entry, and what it leads to is never opened: neither a pipe nor a file of
// another's choosing is touched while the old entry is held over the rename.
TEST(ReplaceFileWhole, ALinkAtThePathIsReplacedWithoutOpeningWhatItLeadsTo) {
    struct Row {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const Row rows[] = {
        {"a file only its owner may read",
         [](const fs::path& p) {
             writeFile(p, "key\n");
             ::chmod(p.c_str(), 0600);
         }},
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const fs::path target = dir / "target";
        row.make(target);
        const fs::path path = dir / "info.json";
        fs::create_symlink(target, path);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, target.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE), 0);

        ASSERT_TRUE(replaceFileWhole(path.string(), "{\"errCode\":1}"));
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_EQ(readFile(path), "{\"errCode\":1}");
        alignas(struct inotify_event) char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        EXPECT_EQ(got, -1) << "what the link led to was opened";
        EXPECT_EQ(errno, EAGAIN);
        ::close(watch);
    }
}

// Narrowing a file must not drop the locks this process holds on it: closing any
// ordinary descriptor of a file releases all of the process's POSIX locks on it, and
// SQLite keeps its database and -shm locked while a connection is open (without them,
// a second connection of the program resets the shared memory under the first one's
// mapping). Another process still sees the file locked after the narrowing.
TEST(NarrowToOwner, KeepsThisProcesssLocksOnTheFile) {
    TempDir dir;
    const std::string path = (dir / "sales.db-shm").string();
    writeFile(path, "shared");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock hold {};
    hold.l_type = F_WRLCK;
    hold.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &hold), 0);

    EXPECT_EQ(narrowToOwner(path, false), std::optional<unsigned>(0644u));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (other < 0 || ::fcntl(other, F_GETLK, &probe) != 0) ::_exit(2);
        ::_exit(probe.l_type == F_UNLCK ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the lock was dropped by the narrowing";
    ::close(fd);
}
