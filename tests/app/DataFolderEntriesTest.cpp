// What another account may still hold of the data folder once it is the program's
// alone: descriptors opened while an entry was open to it, and the lock it took then.
// Each entry is begun anew before the program writes into it again.
#include "app/DataFolderEntries.h"
#include "app/InstanceLock.h"
#include "support/LockHolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvik::zk7300::app;
using testsupport::LockHolder;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherAccount = 65534;  // nobody

// Everything the descriptor reaches now, from its start.
std::string reachedThrough(int fd) {
    std::string bytes;
    char buffer[65536];
    ssize_t n = 0;
    for (off_t at = 0; (n = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
        bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
}

void runSql(const fs::path& database, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

}  // namespace

// The entries others could open: the start narrows them itself, or refuses them and
// the operator narrows them. Either way a descriptor opened before reaches nothing the
// program writes afterwards: the log, the sales database and the outbox's spare.
TEST(DataFolderEntries, AnEntryOnceOpenToOthersIsBegunAnewBeforeItIsWrittenAgain) {
    struct Row {
        const char* name;
        mode_t mode;            // the entries' mode while the descriptors were opened
        bool refusedFirst;      // the start refuses them, then the operator narrows them
    };
    const Row rows[] = {
        {"readable by others: the start narrows them", 0644, false},
        {"writable by others: refused, then narrowed by the operator", 0666, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const fs::path data = dir.path();
        fs::create_directory(data / "Sales");
        fs::create_directory(data / "ekasaOutbox");
        const fs::path log = data / "debug.txt", database = data / "Sales" / "sales.db",
                       spare = data / "ekasaOutbox" / ".spare";
        writeFile(log, "earlier\n");
        writeFile(spare, std::string(64, '\0'));
        runSql(database, "CREATE TABLE sales(item TEXT); INSERT INTO sales VALUES('earlier');");
        for (const fs::path& p : {log, database, spare}) ::chmod(p.c_str(), row.mode);
        const int held[] = {::open(log.c_str(), O_RDWR), ::open(database.c_str(), O_RDWR), ::open(spare.c_str(), O_RDWR)};
        for (int fd : held) ASSERT_GE(fd, 0);

        if (row.refusedFirst) {
            const auto foreign = foreignDataFolderEntries(data.string());
            ASSERT_FALSE(foreign.empty());
            recordEntriesRefusal(data.string());
            EXPECT_NE(foreignEntriesRefusal(foreign).find("a process that opened the file before keeps it open"),
                      std::string::npos);
            // As the refusal's older advice had it: a narrower mode, the same files.
            for (const fs::path& p : {log, database, spare}) ::chmod(p.c_str(), 0600);
        }
        ASSERT_TRUE(foreignDataFolderEntries(data.string()).empty());
        narrowDataFolderEntries(data.string(), false);

        // What the program writes from now on.
        std::FILE* out = std::fopen(log.c_str(), "a");
        ASSERT_NE(out, nullptr);
        std::fputs("later sale\n", out);
        std::fclose(out);
        runSql(database, "INSERT INTO sales VALUES('later sale');");
        EXPECT_FALSE(fs::exists(fs::symlink_status(spare))) << "the next outbox entry is a new file";

        EXPECT_EQ(readFile(log), "earlier\nlater sale\n");
        EXPECT_EQ(reachedThrough(held[0]), "earlier\n");
        EXPECT_EQ(reachedThrough(held[1]).find("later sale"), std::string::npos);
        EXPECT_NE(readFile(database).find("later sale"), std::string::npos);
        for (int fd : held) ::close(fd);

        // Begun anew once: the next start leaves them as they are.
        const auto before = fs::status(log).permissions();
        struct stat first {}, second {};
        ::stat(log.c_str(), &first);
        narrowDataFolderEntries(data.string(), false);
        ::stat(log.c_str(), &second);
        EXPECT_EQ(first.st_ino, second.st_ino);
        EXPECT_EQ(fs::status(log).permissions(), before);
    }
}

// The message socket is looked at under the name it is bound by: another account's
// link there would turn the window messages off for the run.
TEST(DataFolderEntries, TheMessageSocketIsCheckedUnderItsConfiguredName) {
    struct Row {
        const char* config;
        const char* name;
    };
    const Row rows[] = {
        {"", "QK7300W"},
        {"[MESSAGES]\nidMessage=Pokladna2\n", "Pokladna2"},
        // Not a name of one file: the channel refuses it and binds nothing.
        {"[MESSAGES]\nidMessage=../elsewhere\n", "QK7300W"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        if (*row.config) writeFile(dir / "config.ini", row.config);
        EXPECT_EQ(messageSocketName(dir.path().string()), row.name);
        fs::create_symlink(dir / "elsewhere", dir / row.name);
        const auto foreign = foreignDataFolderEntries(dir.path().string());
        ASSERT_EQ(foreign.size(), 1u);
        EXPECT_EQ(foreign[0], (dir / row.name).string() + " is a link");
    }
}

// A process of another account that opened the lock file while it could, and holds
// its lock, keeps no start from running: a new file takes the name. A program of this
// user holding it still keeps a second one out.
TEST(DataFolderEntries, ALockAnotherAccountHoldsIsBegunAnew) {
    if (::geteuid() != 0) GTEST_SKIP() << "another account needs root to be taken on";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path lock = dir / "ekasa.lock";
    writeFile(lock, "");
    ::chmod(lock.c_str(), 0644);
    LockHolder holder(lock, kOtherAccount);
    ASSERT_TRUE(holder.locked());
    // As an earlier start left it: narrowed, with the other account's lock on it.
    ::chmod(lock.c_str(), 0600);
    struct stat theirs {};
    ::stat(lock.c_str(), &theirs);
    {
        InstanceLock first(dir.path().string());
        EXPECT_TRUE(first.acquired()) << first.failure() << " holder " << first.holder();
        struct stat now {};
        ::lstat(lock.c_str(), &now);
        EXPECT_NE(now.st_ino, theirs.st_ino);
        EXPECT_EQ(now.st_mode & 07777, 0600u);
        EXPECT_EQ(now.st_uid, ::geteuid());
        InstanceLock second(dir.path().string());
        EXPECT_FALSE(second.acquired());
        EXPECT_TRUE(second.failure().empty()) << second.failure();
        EXPECT_EQ(second.holder(), std::to_string(::getpid()));
    }
    holder.release();
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "ekasa.lock") << "nothing else is left";
}
