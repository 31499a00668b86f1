// A second OS account on the shop PC: it can read nothing the program keeps in its data
// folder (sales, exchanged XML, raw bills, logs, settings) and cannot keep the program
// from starting through its lock file. The tests run as root; the second account is
// "nobody", taken by a forked child. Without root they are skipped.
#include "E2eFixture.h"
#include "support/LockHolder.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/file.h>

using namespace std::chrono_literals;
using namespace e2e;
using testsupport::LockHolder;

namespace {

constexpr uid_t kSecondAccount = 65534;  // nobody

// The child's exit status: 0 when it could open the file for reading as the second
// account, 1 when it could not, 2 when it could not become that account. Only system
// calls run in the child.
int openAsSecondAccount(const std::string& path, bool holdLock = false) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kSecondAccount, kSecondAccount, kSecondAccount) != 0 ||
            ::setresuid(kSecondAccount, kSecondAccount, kSecondAccount) != 0)
            ::_exit(2);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) ::_exit(1);
        if (holdLock) (void)::flock(fd, LOCK_EX | LOCK_NB);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SecondAccount : public EndToEnd {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a second OS account needs root to be taken on";
        EndToEnd::SetUp();
        // As an earlier version left a shop PC: the folders open to everyone's reading
        // and config.ini written by hand with the usual mode.
        ::chmod(dir.path().c_str(), 0755);
        ::chmod(data.c_str(), 0755);
        ::chmod((data / "config.ini").c_str(), 0644);
    }
    // One run of the program that sells one receipt, its result in the info.json at `info`.
    void runAndSellOne(const std::filesystem::path& info) {
        auto program = startProgram("program.out");
        ASSERT_TRUE(program->started());
        ASSERT_TRUE(waitReady()) << programLog();
        EXPECT_TRUE(sellOneReceipt(info)) << programLog();
        program->signal(SIGTERM);
        ASSERT_EQ(program->waitExit(20s), std::optional<int>(0)) << programLog();
    }
    // One cash sale sent by the POS client; true once the info.json at `info` says the
    // receipt was registered.
    bool sellOneReceipt(const std::filesystem::path& info) {
        std::ofstream(dir / "online.txt", std::ios::binary) << kCashSale;
        Process pos({kBin + "pos_client", "--port", std::to_string(posPort), "--wait", "2",
                     (dir / "online.txt").string()},
                    dir / "pos.out");
        (void)pos.waitExit(120s);
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (readText(info).find("\"errCode\":1,") == std::string::npos && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(100ms);
        return readText(info).find("\"errCode\":1,") != std::string::npos;
    }
};

unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777u;
}

// Gives the file or folder to the second account (through a descriptor: no link on
// the way is followed).
void giveAway(const std::filesystem::path& p, bool folder = false) {
    const int fd = ::open(p.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR | O_CREAT) | O_NOFOLLOW | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::fchown(fd, kSecondAccount, kSecondAccount), 0) << p;
    ::close(fd);
}

TEST_F(SecondAccount, ReadsNothingTheProgramKeepsAndCannotHoldItsLock) {
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();
    EXPECT_EQ(modeOf(data), 0700u);
    EXPECT_NE(programLog().find("The data folder " + data.string() +
                                " could be used by other users (mode 0755); it is now its owner's alone (0700)"),
              std::string::npos)
        << programLog();

    // One online receipt: the sales database, the exchanged XML, the raw bill, the
    // device information for the POS.
    ASSERT_TRUE(sellOneReceipt(data / "info.json")) << programLog();
    program->signal(SIGTERM);
    ASSERT_EQ(program->waitExit(20s), std::optional<int>(0)) << programLog();

    // Every file in the data folder but the test double's CA certificate.
    std::vector<std::string> readable;
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        if (!entry.is_regular_file() || entry.path() == data / "CERT" / "ca.pem") continue;
        ++files;
        const int verdict = openAsSecondAccount(entry.path().string());
        ASSERT_NE(verdict, 2) << "the child could not become the second account";
        if (verdict == 0) readable.push_back(std::filesystem::relative(entry.path(), data).string());
    }
    EXPECT_GT(files, 5u);
    EXPECT_TRUE(readable.empty()) << "readable by the second account: " << ::testing::PrintToString(readable);
    EXPECT_NE(programLog().find("config.ini could be read by other users (mode 0644)"), std::string::npos)
        << programLog();

    // The lock file left by the run: the second account cannot open it, so it cannot
    // hold the lock that would keep both programs from starting.
    ASSERT_TRUE(std::filesystem::exists(data / "ekasa.lock"));
    EXPECT_EQ(openAsSecondAccount((data / "ekasa.lock").string(), true), 1);
}

TEST_F(SecondAccount, TheSettingsTheLockAndTheFolderOfTheSecondAccountAreRefused) {
    struct Row {
        const char* name;
        std::function<void(const std::filesystem::path& data)> giveAway;
        const char* told;
        bool startRefused;
        bool inFolder;  // told in the folder's errorLog.txt too; else nothing is written there
    };
    const Row rows[] = {
        // Put there by the second account with the printer on a port it listens on.
        {"config.ini", [](const std::filesystem::path& d) { giveAway(d / "config.ini"); },
         "config.ini exists but could not be read (it belongs to another user (uid 65534))", false, true},
        {"ekasa.lock", [](const std::filesystem::path& d) { giveAway(d / "ekasa.lock"); },
         "ekasa.lock belongs to another user (uid 65534)", true, true},
        // As after one start by another account on this user's folder by mistake.
        {"the data folder", [](const std::filesystem::path& d) { giveAway(d, true); },
         " belongs to another user (uid 65534); the program does not start on it", true, false},
    };
    auto names = [&] {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(data)) found.push_back(e.path().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(row.giveAway(data));
        const auto before = names();
        const std::string out = std::string("refused-") + (row.startRefused ? "start" : "settings") + ".out";
        auto program = startProgram(out);
        ASSERT_TRUE(program->started());
        if (row.startRefused) {
            EXPECT_EQ(program->waitExit(60s), std::optional<int>(1)) << readText(dir / out);
        } else {
            EXPECT_TRUE(waitText(dir / out, row.told, 120s)) << readText(dir / out);
            program->signal(SIGTERM);
            EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << readText(dir / out);
        }
        EXPECT_NE(readText(dir / out).find(row.told), std::string::npos) << readText(dir / out);
        if (row.inFolder) {
            EXPECT_NE(readText(data / "errorLog.txt").find(row.told), std::string::npos)
                << readText(data / "errorLog.txt");
        } else {
            EXPECT_EQ(names(), before);
        }
        // Back to the test's own account for the next row.
        ASSERT_EQ(::chown(data.c_str(), 0, 0), 0);
        for (const char* name : {"config.ini", "ekasa.lock", "errorLog.txt"}) (void)::chown((data / name).c_str(), 0, 0);
        std::filesystem::remove(data / "ekasa.lock");
        std::filesystem::remove(data / "errorLog.txt");
    }
}

TEST_F(SecondAccount, WhatItLeftInTheDataFolderStopsTheStartAndNothingIsWrittenThroughIt) {
    // Made by the second account while the folder was open to its group, before this
    // version first started on it: a link under a name the program writes (to a file
    // or folder it wants the bytes in), or a file or folder of its own there.
    namespace fs = std::filesystem;
    const fs::path theirs = dir / "theirs";        // the second account's file
    const fs::path theirFolder = dir / "theirDir";  // and folder
    enum class Left { link, ownFile, ownFolder, folderLink };
    struct Row {
        std::string entry;  // under the data folder
        Left left;
        std::string told;   // after the entry's path
    };
    std::vector<Row> rows;
    for (const char* file : {"errorLog.txt", "debug.txt", "debug_msg.txt", "info.json", "info.txt", "chduInfo.json",
                             "Fm_sts.bin", "fmerr.bin", "zurnal.txt", "pendingSales.dat", "pendingRegistrations.dat",
                             "header", "footer"}) {
        rows.push_back({file, Left::link, " is a link"});
        rows.push_back({file, Left::ownFile, " belongs to another user (uid 65534)"});
    }
    // The message socket's name: the program binds its socket there.
    rows.push_back({"QK7300W", Left::link, " is a link"});
    rows.push_back({"QK7300W", Left::ownFile, " is no socket"});
    for (const char* folder : {"Sales", "XML", "ekasaOutbox", "mail", "CERT", "CHDU7300_FW"}) {
        rows.push_back({folder, Left::folderLink, " is a link"});
        rows.push_back({folder, Left::ownFolder, " belongs to another user (uid 65534)"});
    }
    for (const char* file : {"Sales/sales.db", "Sales/sales.db-wal", "Sales/sales.db-shm", "Sales/sales.db-journal"})
        rows.push_back({file, Left::ownFile, " belongs to another user (uid 65534)"});
    rows.push_back({"Sales/sales.db", Left::link, " is a link"});

    const fs::path aside = dir / "aside";  // what the fixture made under the row's name
    for (const Row& row : rows) {
        const fs::path entry = data / row.entry;
        SCOPED_TRACE(row.entry + " " + std::to_string(static_cast<int>(row.left)));
        std::error_code ec;
        fs::remove_all(theirFolder, ec);
        fs::create_directory(theirFolder);
        std::ofstream(theirs, std::ios::trunc) << "theirs\n";
        fs::create_directories(entry.parent_path());
        const bool kept = fs::exists(fs::symlink_status(entry));
        if (kept) fs::rename(entry, aside);
        switch (row.left) {
            case Left::link: fs::create_symlink(theirs, entry); break;
            case Left::folderLink: fs::create_directory_symlink(theirFolder, entry); break;
            case Left::ownFile: ASSERT_NO_FATAL_FAILURE(giveAway(entry)); break;
            case Left::ownFolder:
                fs::create_directory(entry);
                ASSERT_NO_FATAL_FAILURE(giveAway(entry, true));
                break;
        }

        auto program = startProgram("entries.out");
        ASSERT_TRUE(program->started());
        EXPECT_EQ(program->waitExit(60s), std::optional<int>(1)) << readText(dir / "entries.out");
        const std::string told = readText(dir / "entries.out");
        EXPECT_NE(told.find("The data folder holds what another user may have put there: " + entry.string() + row.told),
                  std::string::npos)
            << told;
        // Nothing went to the second account: not into its file, its folder or a file of
        // its own under the program's name.
        EXPECT_EQ(readText(theirs), "theirs\n");
        EXPECT_TRUE(fs::is_empty(theirFolder));
        if (row.left == Left::ownFile) {
            EXPECT_EQ(fs::file_size(entry), 0u);
        }
        if (row.left == Left::ownFolder) {
            EXPECT_TRUE(fs::is_empty(entry));
        }
        // The refusal is in the program's own log unless the log is what was refused.
        if (row.entry != "errorLog.txt") {
            EXPECT_NE(readText(data / "errorLog.txt").find(entry.string() + row.told), std::string::npos);
        }

        fs::remove_all(entry);
        if (kept) fs::rename(aside, entry);
        fs::remove(data / "errorLog.txt", ec);
        fs::remove(data / "ekasa.lock", ec);
    }
}

// What the start does not refuse, because the program never writes by that name or only
// through a check at the moment it writes: links at the probe's name in the data folder
// and in a folder shared with the POS's account (the information files and the journal
// there), links under the next requests' names in an own XML month folder, and an
// outbox spare of the second account. One receipt is sold through all of them: every
// file they point at keeps its bytes, and each refusal is logged.
TEST_F(SecondAccount, LinksAndFilesItLeftWhereTheProgramWritesByNameTakeNothing) {
    namespace fs = std::filesystem;
    const fs::path theirs = dir / "theirs";  // root's 0600 file, as a key file would be
    const std::string theirBytes = "root's key\n";
    std::ofstream(theirs, std::ios::binary) << theirBytes;
    ::chmod(theirs.c_str(), 0600);
    // The information folder and the journal shared with the POS's group (the second
    // account's), the way the README shares it.
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 0, kSecondAccount), 0);
    ::chmod(shared.c_str(), 02770);
    std::string config = readText(data / "config.ini");
    ASSERT_EQ(config.rfind("[GENERAL]\n", 0), 0u) << config;
    config.insert(std::string("[GENERAL]\n").size(), "billCopy=1\n");
    config += "[PATHS]\ninfoPath=" + shared.string() + "\noutPath=" + (shared / "zurnal.txt").string() + "\n";
    std::ofstream(data / "config.ini", std::ios::binary | std::ios::trunc) << config;
    std::vector<fs::path> links{data / "actst.tstfm", shared / "actst.tstfm", shared / "zurnal.txt"};
    // The month folder (of today and, near midnight, tomorrow) with the next receipts'
    // request and answer names.
    for (const auto when : {std::chrono::system_clock::now(), std::chrono::system_clock::now() + 24h}) {
        const std::time_t t = std::chrono::system_clock::to_time_t(when);
        std::tm local{};
        ::localtime_r(&t, &local);
        char month[8], day[16];
        std::strftime(month, sizeof month, "%Y%m", &local);
        std::strftime(day, sizeof day, "%Y%m%d", &local);
        fs::create_directories(data / "XML" / month);
        ::chmod((data / "XML").c_str(), 0700);
        ::chmod((data / "XML" / month).c_str(), 0700);
        for (int number = 1; number <= 20; ++number) {
            char name[32];
            std::snprintf(name, sizeof name, "%s%05d.xml", day, number);
            links.push_back(data / "XML" / month / (std::string("REQ") + name));
            links.push_back(data / "XML" / month / (std::string("RESP") + name));
        }
        links.push_back(data / "XML" / month / "xmlLog.txt");
    }
    for (const fs::path& link : links)
        if (!fs::exists(fs::symlink_status(link))) fs::create_symlink(theirs, link);
    fs::create_directory(data / "ekasaOutbox");
    ::chmod((data / "ekasaOutbox").c_str(), 0700);
    const fs::path spare = data / "ekasaOutbox" / ".spare";
    std::ofstream(spare, std::ios::binary) << std::string(4096, 'T');
    ASSERT_NO_FATAL_FAILURE(giveAway(spare));

    ASSERT_NO_FATAL_FAILURE(runAndSellOne(shared / "info.json"));

    EXPECT_EQ(readText(theirs), theirBytes);
    for (const fs::path& link : links) EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(readText(spare), std::string(4096, 'T'));
    const std::string log = readText(data / "errorLog.txt");
    EXPECT_NE(log.find("Journal file: '" + (shared / "zurnal.txt").string() + "' is not accessible (" +
                       (shared / "zurnal.txt").string() + " is a link)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("REQ"), std::string::npos) << log;
    EXPECT_NE(log.find(".xml is a link"), std::string::npos) << log;
}

// Runs `step` as the second account in a forked child; true when it succeeded.
bool asSecondAccount(const std::function<bool()>& step) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kSecondAccount, kSecondAccount, kSecondAccount) != 0 ||
            ::setresuid(kSecondAccount, kSecondAccount, kSecondAccount) != 0)
            ::_exit(2);
        ::_exit(step() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The POS's account shares folders with the program through its group ("nogroup"): a
// folder below one the group may write into can be turned by it, and nothing is written
// or deleted there; a folder the README's way shares (the program user's, the group's
// to write, setgid) takes the results, which the POS's account can read and no one else.
TEST_F(SecondAccount, AFolderItCanTurnTakesNothingAndASharedFolderGivesItTheResults) {
    namespace fs = std::filesystem;
    auto shareWithGroup = [](const fs::path& folder, mode_t mode) {
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), 0, kSecondAccount), 0);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    };
    // Root's folder with files under the names the program writes and deletes.
    const fs::path rootFolder = dir / "rootonly";
    fs::create_directory(rootFolder);
    for (const char* name : {"info.json", "info.txt", "blocek.txt"})
        std::ofstream(rootFolder / name, std::ios::binary) << "root's\n";
    const fs::path pos = dir / "pos";
    ASSERT_NO_FATAL_FAILURE(shareWithGroup(pos, 0770));
    fs::create_directory(pos / "info");
    fs::create_directory(pos / "input");
    const fs::path shared = dir / "shared";
    ASSERT_NO_FATAL_FAILURE(shareWithGroup(shared, 02770));
    ASSERT_NO_FATAL_FAILURE(shortenDeviceReadTime());  // the stop during the start's read
    const std::string config = readText(data / "config.ini");
    auto configure = [&](const fs::path& info, const fs::path& input) {
        std::string text = config;
        text.insert(std::string("[GENERAL]\n").size(), "billDelete=1\n");
        text += "[PATHS]\ninfoPath=" + info.string() + "\ninputPath=" + (input / "blocek.txt").string() + "\n";
        std::ofstream(data / "config.ini", std::ios::binary | std::ios::trunc) << text;
    };

    configure(shared, shared);
    ASSERT_NO_FATAL_FAILURE(runAndSellOne(shared / "info.json"));
    for (const char* name : {"info.json", "info.txt"}) {
        struct stat st {};
        ASSERT_EQ(::stat((shared / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
        EXPECT_EQ(st.st_gid, kSecondAccount) << name;
        EXPECT_EQ(openAsSecondAccount((shared / name).string()), 0) << name;
    }

    // The folders replaced by the second account's links to root's folder.
    ASSERT_TRUE(asSecondAccount([&] {
        for (const char* name : {"info", "input"}) {
            const fs::path folder = pos / name;
            if (::rename(folder.c_str(), (folder.string() + ".old").c_str()) != 0 ||
                ::symlink(rootFolder.c_str(), folder.c_str()) != 0)
                return false;
        }
        return true;
    }));
    configure(pos / "info", pos / "input");
    {
        // Told as the settings are read; the start's device read then cannot give the POS
        // its results either (written through the same check, tested with the streams).
        auto program = startProgram("turned.out");
        ASSERT_TRUE(program->started());
        EXPECT_TRUE(waitText(dir / "turned.out", "The input file " + (pos / "input" / "blocek.txt").string() +
                                                     " is left alone: The folder " + (pos / "input").string(),
                             60s))
            << readText(dir / "turned.out");
        program->signal(SIGTERM);
        ASSERT_EQ(program->waitExit(20s), std::optional<int>(0)) << readText(dir / "turned.out");
    }
    for (const char* name : {"info.json", "info.txt", "blocek.txt"}) EXPECT_EQ(readText(rootFolder / name), "root's\n") << name;
    const std::string turned = readText(dir / "turned.out");
    for (const char* setting : {"infoPath", "inputPath"})
        EXPECT_NE(turned.find(std::string("(") + setting + ") is not used: other users may write into the folder " +
                              pos.string()),
                  std::string::npos)
            << setting << "\n" << turned;

    // A folder open to all, sticky as /tmp: the second account's result there and its
    // bill are no one's the program may take; the start names the folder and what to
    // change, and nothing of the program's is written there.
    const fs::path open = dir / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 01777);
    ASSERT_TRUE(asSecondAccount([&] {
        const int result = ::open((open / "info.json").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const int bill = ::open((open / "blocek.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool made = result >= 0 && bill >= 0 && ::write(result, "false\n", 6) == 6 &&
                          ::write(bill, kCashSale, std::strlen(kCashSale)) > 0;
        ::close(result);
        ::close(bill);
        return made;
    }));
    configure(open, open);
    {
        auto program = startProgram("open.out");
        ASSERT_TRUE(program->started());
        EXPECT_TRUE(waitText(dir / "open.out",
                             "(inputPath) is not used: others than its group may write into the folder " +
                                 open.string() + " (mode 1777): take that right from others (chmod o-w " +
                                 open.string() + ")",
                             60s))
            << readText(dir / "open.out");
        program->signal(SIGTERM);
        ASSERT_EQ(program->waitExit(20s), std::optional<int>(0)) << readText(dir / "open.out");
    }
    EXPECT_NE(readText(dir / "open.out").find("(infoPath) is not used: others than its group may write into the folder " +
                                              open.string()),
              std::string::npos)
        << readText(dir / "open.out");
    EXPECT_EQ(readText(open / "info.json"), "false\n");
    EXPECT_EQ(readText(open / "blocek.txt"), kCashSale) << "the bill is neither taken nor deleted";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(open)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"blocek.txt", "info.json"}));
}

TEST_F(SecondAccount, ALockFileWithASecondNameStopsTheStartAndTheOtherFileKeepsItsBytes) {
    const std::filesystem::path theirs = dir / "theirs";
    std::ofstream(theirs) << "theirs\n";
    std::filesystem::create_hard_link(theirs, data / "ekasa.lock");
    auto program = startProgram("lock.out");
    ASSERT_TRUE(program->started());
    EXPECT_EQ(program->waitExit(60s), std::optional<int>(1)) << readText(dir / "lock.out");
    EXPECT_NE(readText(dir / "lock.out").find((data / "ekasa.lock").string() +
                                              " has 2 links (another name for the same file)"),
              std::string::npos)
        << readText(dir / "lock.out");
    EXPECT_EQ(readText(theirs), "theirs\n");
}

TEST_F(SecondAccount, ARefusedStartNamesTheHolderOfTheLockNotAStaleId) {
    // A run leaves its process id in the lock file; then another process of the same
    // user holds the lock without writing its own.
    ASSERT_NO_FATAL_FAILURE(shortenDeviceReadTime());
    {
        auto first = startProgram("first.out");
        ASSERT_TRUE(first->started());
        EXPECT_EQ(greeting(posPort, 120s), "QK7300 1") << readText(dir / "first.out");
        first->signal(SIGTERM);
        ASSERT_EQ(first->waitExit(20s), std::optional<int>(0)) << readText(dir / "first.out");
    }
    std::string stale = readText(data / "ekasa.lock");
    while (!stale.empty() && (stale.back() == '\n' || stale.back() == '\r')) stale.pop_back();
    ASSERT_FALSE(stale.empty());
    LockHolder holder(data / "ekasa.lock");
    EXPECT_TRUE(holder.locked());
    auto second = startProgram("second.out");
    EXPECT_EQ(second->waitExit(60s), std::optional<int>(1));
    const std::string told = readText(dir / "second.out");
    const pid_t holderPid = holder.pid();
    holder.release();
    EXPECT_NE(told.find("in use by process " + std::to_string(holderPid)), std::string::npos) << told;
    EXPECT_EQ(told.find("process " + stale), std::string::npos) << told;
}

// One bill sold through the POS port; true once info.json tells it was registered.
bool sell(const testsupport::TempDir& dir, const std::filesystem::path& data, uint16_t posPort, const char* bill,
          const std::string& name) {
    std::error_code ec;
    std::filesystem::remove(data / "info.json", ec);
    std::ofstream(dir / (name + ".txt"), std::ios::binary) << bill;
    Process pos({kBin + "pos_client", "--port", std::to_string(posPort), "--wait", "2", (dir / (name + ".txt")).string()},
                dir / (name + ".pos.out"));
    (void)pos.waitExit(120s);
    auto end = std::chrono::steady_clock::now() + 120s;
    while (readText(data / "info.json").find("\"errCode\":1,") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    return readText(data / "info.json").find("\"errCode\":1,") != std::string::npos;
}

// An item name no other bill of these tests sells.
const char* const kMarkedSale = "\x1B" "b^t\r\n"
                                "^DTajomstvo^k^Q1^k\x1B" "2NNN 1.20\r\n"
                                "\x1B" "k 1.20\r\n"
                                "\x1B" "P1 1.20\r\n"
                                "\x1B" "e";

TEST_F(SecondAccount, ADescriptorOpenedWhileTheFolderWasOpenReachesNoLaterSale) {
    namespace fs = std::filesystem;
    {
        auto first = startProgram("first.out");
        ASSERT_TRUE(first->started());
        ASSERT_TRUE(waitProgramReady(dir / "first.out")) << readText(dir / "first.out");
        ASSERT_TRUE(sell(dir, data, posPort, kCashSale, "first")) << readText(dir / "first.out");
        first->signal(SIGTERM);
        ASSERT_EQ(first->waitExit(30s), std::optional<int>(0)) << readText(dir / "first.out");
    }
    // As an earlier version left it: the sales and the raw bills readable by everyone,
    // and the second account opened them then.
    ::chmod(data.c_str(), 0755);
    ::chmod((data / "Sales").c_str(), 0755);
    ::chmod((data / "Sales" / "sales.db").c_str(), 0644);
    ::chmod((data / "debug.txt").c_str(), 0644);
    const std::string held[] = {(data / "Sales" / "sales.db").string(), (data / "debug.txt").string()};
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t reader = ::fork();
    if (reader == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kSecondAccount, kSecondAccount, kSecondAccount) != 0 ||
            ::setresuid(kSecondAccount, kSecondAccount, kSecondAccount) != 0)
            ::_exit(2);
        int fds[2];
        for (int i = 0; i < 2; ++i) fds[i] = ::open(held[i].c_str(), O_RDONLY | O_CLOEXEC);
        (void)!::write(fromChild[1], fds[0] >= 0 && fds[1] >= 0 ? "y" : "n", 1);
        char go = 0;
        (void)!::read(toChild[0], &go, 1);
        // What the held descriptors reach after the program's run.
        char buffer[65536];
        for (int fd : fds) {
            ssize_t n = 0;
            for (off_t at = 0; (n = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
                (void)!::write(fromChild[1], buffer, static_cast<size_t>(n));
        }
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    char opened = 0;
    ASSERT_EQ(::read(fromChild[0], &opened, 1), 1);
    EXPECT_EQ(opened, 'y');

    auto second = startProgram("second.out");
    ASSERT_TRUE(second->started());
    const bool ready = waitProgramReady(dir / "second.out");
    const bool sold = ready && sell(dir, data, posPort, kMarkedSale, "second");
    second->signal(SIGTERM);  // the database's last pages reach its file
    const auto stopped = second->waitExit(30s);

    (void)!::write(toChild[1], "g", 1);
    ::close(toChild[1]);
    std::string reached;
    char buffer[65536];
    for (ssize_t n = 0; (n = ::read(fromChild[0], buffer, sizeof buffer)) > 0;) reached.append(buffer, static_cast<size_t>(n));
    ::close(fromChild[0]);
    ::waitpid(reader, nullptr, 0);

    ASSERT_TRUE(sold) << readText(dir / "second.out");
    EXPECT_EQ(stopped, std::optional<int>(0)) << readText(dir / "second.out");
    // The sale is the program's: in its database and its raw bills, not in what the
    // second account holds.
    EXPECT_NE(readText(data / "Sales" / "sales.db").find("Tajomstvo"), std::string::npos);
    EXPECT_NE(readText(data / "debug.txt").find("Tajomstvo"), std::string::npos);
    EXPECT_NE(reached.find("Mlieko"), std::string::npos) << "the held descriptors read nothing";
    EXPECT_EQ(reached.find("Tajomstvo"), std::string::npos);
    for (const fs::path& p : {data / "Sales" / "sales.db", data / "debug.txt", data / "errorLog.txt"})
        EXPECT_EQ(modeOf(p), 0600u) << p;
    EXPECT_NE(readText(dir / "second.out").find("Begun anew, so that nothing opened while the folder was open to "
                                                  "others reaches what is written from now on: "),
              std::string::npos)
        << readText(dir / "second.out");
}

TEST_F(SecondAccount, AnInstallationMadeUnderUmask002StartsWhenOnlyTheUsersOwnGroupCouldWrite) {
    // Prepared by hand without the run script's umask 077: the folder, config.ini, the
    // receipt's header and CERT writable by the group. Root's group has no other member:
    // it is the program user's own; "nogroup" is the second account's.
    namespace fs = std::filesystem;
    const struct group* theirs = ::getgrgid(kSecondAccount);
    ASSERT_NE(theirs, nullptr);
    const std::string theirGroup = theirs->gr_name;
    struct Row {
        const char* name;
        gid_t group;
        mode_t mode;
        std::string told;  // empty: the program starts, twice
    };
    const Row rows[] = {
        {"the user's private group", 0, 0664, ""},
        {"a group another account is in", kSecondAccount, 0664,
         (data / "header").string() + " can be written by the members of the group " + theirGroup +
             " (mode 0664): check that none of them put it there or changed it"},
        {"writable by everyone", 0, 0666, (data / "header").string() + " can be written by other users (mode 0666)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::chmod(data.c_str(), 0775);
        ::chmod((data / "config.ini").c_str(), 0664);
        ::chmod((data / "CERT").c_str(), 0775);
        std::ofstream(data / "header", std::ios::binary | std::ios::trunc) << "Obchod\r\n";
        ASSERT_EQ(::chown((data / "header").c_str(), 0, row.group), 0);
        ASSERT_EQ(::chmod((data / "header").c_str(), row.mode), 0);
        if (!row.told.empty()) {
            auto program = startProgram("refused.out");
            ASSERT_TRUE(program->started());
            EXPECT_EQ(program->waitExit(60s), std::optional<int>(1)) << readText(dir / "refused.out");
            EXPECT_NE(readText(dir / "refused.out").find(row.told), std::string::npos) << readText(dir / "refused.out");
            EXPECT_EQ(modeOf(data / "header"), static_cast<unsigned>(row.mode));
            continue;
        }
        for (const char* out : {"umask-first.out", "umask-second.out"}) {
            auto program = startProgram(out);
            ASSERT_TRUE(program->started());
            EXPECT_TRUE(waitProgramReady(dir / out)) << readText(dir / out);
            program->signal(SIGTERM);
            EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << readText(dir / out);
        }
        const std::string first = readText(dir / "umask-first.out");
        for (const std::string& line :
             {(data / "header").string() + " could be used by other users (mode 0664, writable by its group root); "
                                           "it is now its owner's alone (0600, a new file)",
              (data / "CERT").string() + " could be used by other users (mode 0775, writable by its group root); "
                                         "it is now its owner's alone (0700)"})
            EXPECT_NE(first.find(line), std::string::npos) << first;
        EXPECT_EQ(readText(data / "header"), "Obchod\r\n");
        EXPECT_EQ(modeOf(data / "header"), 0600u);
        EXPECT_EQ(modeOf(data / "CERT"), 0700u);
        EXPECT_EQ(modeOf(data), 0700u);
    }
}

TEST_F(SecondAccount, ASalesLinkIsOneReasonWhateverItsTargetHolds) {
    // A link to the second account's folder holding a database and SQLite's files: what
    // lies behind the link is not looked at.
    namespace fs = std::filesystem;
    const fs::path theirFolder = dir / "theirDir";
    fs::create_directory(theirFolder);
    for (const char* file : {"sales.db", "sales.db-wal", "sales.db-shm", "sales.db-journal"})
        ASSERT_NO_FATAL_FAILURE(giveAway(theirFolder / file));
    std::error_code ec;
    fs::remove_all(data / "Sales", ec);
    fs::create_directory_symlink(theirFolder, data / "Sales");
    auto program = startProgram("sales.out");
    ASSERT_TRUE(program->started());
    EXPECT_EQ(program->waitExit(60s), std::optional<int>(1)) << readText(dir / "sales.out");
    const std::string told = readText(dir / "sales.out");
    EXPECT_NE(told.find("The data folder holds what another user may have put there: " + (data / "Sales").string() +
                        " is a link. "),
              std::string::npos)
        << told;
    EXPECT_EQ(told.find("sales.db"), std::string::npos) << told;
}

}  // namespace

// What the second account left, while the folder was open to it, under names the
// program reads on the input-file channel: a pipe as the request to stop, and a link
// and a file of its own under outbox entries' names. None is read or waited on: the
// program starts, takes the POS's bill, sells, and stops on SIGTERM.
TEST_F(SecondAccount, WhatItLeftUnderNamesTheProgramReadsStopsNoSaleAndNoStop) {
    namespace fs = std::filesystem;
    ASSERT_EQ(::mkfifo((data / "terminate").c_str(), 0666), 0);
    ASSERT_EQ(::lchown((data / "terminate").c_str(), kSecondAccount, kSecondAccount), 0);
    fs::create_directory(data / "ekasaOutbox");
    ::chmod((data / "ekasaOutbox").c_str(), 0755);
    std::ofstream(dir / "elsewhere") << "theirs\n";
    fs::create_symlink(dir / "elsewhere", data / "ekasaOutbox" / "20261214120300-000098-XO-0000000008.exchange");
    const fs::path theirs = data / "ekasaOutbox" / "20261214120300-000099-XO-0000000009.exchange";
    std::ofstream(theirs) << "theirs\n";
    giveAway(theirs);

    const fs::path input = data / "blocek.txt";
    std::string config = readText(data / "config.ini");
    const std::string tcp = "[LISTENER]\ntype=1\n";
    ASSERT_NE(config.find(tcp), std::string::npos);
    config.replace(config.find(tcp), tcp.size(), "[LISTENER]\ntype=0\ninterval=50\n");
    std::ofstream(data / "config.ini") << config << "[PATHS]\ninputPath=" << input.string() << "\n";
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitText(dir / "program.out", "Ready: bills are taken from the input file", 300s)) << programLog();
    fs::remove(data / "info.json");
    std::ofstream(input, std::ios::binary) << kCashSale;
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (readText(data / "info.json").find("\"errCode\":1,") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(readText(data / "info.json").find("\"errCode\":1,"), std::string::npos) << programLog();
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
    EXPECT_NE(programLog().find((data / "terminate").string() + " is not taken as the request to stop: it is no "
                                                                 "regular file"),
              std::string::npos)
        << programLog();
    EXPECT_TRUE(fs::exists(fs::symlink_status(theirs.string() + ".foreign")));
    EXPECT_NE(programLog().find("which this program did not write (it is a link)"), std::string::npos) << programLog();
    EXPECT_EQ(readText(dir / "elsewhere"), "theirs\n");
}
