#include "IntakeTestSupport.h"
#include "config/Configuration.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "intake/BillLimits.h"
#include "intake/Streams.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace intaketest;
using orvik::zk7300::dal::Streams;
using testsupport::readFile;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

class StreamsTest : public ::testing::Test {
protected:
    StreamsTest() {
        setApplicationDirectory(programDir.path().string());
        setPaths(dir.path().string());
    }
    ~StreamsTest() override {
        setApplicationDirectory("");
        ConfigLocator::reset();
    }
    void setPaths(const std::string& folder) {
        ConfigLocator::update([&](AppConfig& c) {
            c.paths.infoPath = folder;
            c.paths.debugPath = folder;
            c.paths.outPath = folder + "/journal.txt";
            c.paths.inputPath = folder + "/blocek.txt";
        });
    }

    RecordingLog log;
    TempDir dir, programDir;
    InstantClock clock;
    Streams streams{&clock};
};

}  // namespace

TEST(StreamsPath, FirstDoubledSlashIsReducedUnlessItStartsThePath) {
    EXPECT_EQ(Streams::reduceDoubleSlash("/data//info.txt"), "/data/info.txt");
    EXPECT_EQ(Streams::reduceDoubleSlash("//server/share//info.txt"), "//server/share//info.txt");
    EXPECT_EQ(Streams::reduceDoubleSlash("/a//b//info.txt"), "/a/b//info.txt");
}

TEST_F(StreamsTest, FilesLandInTheirFoldersWithTheirModes) {
    setPaths(dir.path().string() + "/");  // a folder setting that ends with its separator
    streams.writeInfoFull("info");
    streams.writeInfoJson("{}");
    streams.writeChduJson("{}");
    streams.writeFmSts(std::string("\x06\x00", 2));
    streams.writeError("err");
    streams.debugStream() << "one";
    streams.debugStream() << "two";
    EXPECT_EQ(readFile(dir / "info.txt"), "info");
    EXPECT_EQ(readFile(dir / "info.json"), "{}");
    EXPECT_EQ(readFile(dir / "chduInfo.json"), "{}");
    EXPECT_EQ(readFile(dir / "Fm_sts.bin"), std::string("\x06\x00", 2));
    EXPECT_EQ(readFile(dir / "fmerr.bin"), "err");
    EXPECT_EQ(readFile(dir / "debug.txt"), "\r\none\r\ntwo");
    streams.outputStream() << "r1\r\n";
    streams.outputStream() << "r2\r\n";
    EXPECT_EQ(readFile(dir / "journal.txt"), "r1\r\nr2\r\n");
}

TEST_F(StreamsTest, TheDebugFilesRotateToOneOlderCopyBeforeTheyPassTheirLimits) {
    // A peer sending the largest bills again and again: debug.txt with its older copy
    // stays within twice its limit, and the newest record is in debug.txt.
    using orvik::zk7300::dal::kDebugMsgLimit;
    using orvik::zk7300::dal::kMaxBillBytes;
    Streams streams;
    const fs::path debug = dir.path() / "debug.txt";
    const fs::path msg = dir.path() / "debug_msg.txt";
    for (int i = 0; i < 12; ++i) {
        streams.debugStream() << "record " << i << "\r\n" << std::string(kMaxBillBytes, static_cast<char>('a' + i));
        EXPECT_LE(fs::file_size(debug), kLogFileLimit) << i;
    }
    ASSERT_TRUE(fs::exists(dir.path() / "debug.txt.1"));
    EXPECT_LE(fs::file_size(debug) + fs::file_size(dir.path() / "debug.txt.1"), 2 * kLogFileLimit);
    EXPECT_NE(readFile(debug).find("record 11\r\n"), std::string::npos);
    EXPECT_EQ(readFile(debug).find("record 0\r\n"), std::string::npos);

    // Message lines are small: they gather in one file until it is full, and only then
    // does it rotate.
    const std::string line(1000, 'm');
    for (int i = 0; i < 10; ++i) streams.debugMsgStream() << line;
    EXPECT_FALSE(fs::exists(dir.path() / "debug_msg.txt.1"));
    EXPECT_EQ(fs::file_size(msg), 10 * (line.size() + 2));
    for (int i = 0; i < 3000; ++i) streams.debugMsgStream() << line;
    EXPECT_LE(fs::file_size(msg) + fs::file_size(dir.path() / "debug_msg.txt.1"), 2 * kDebugMsgLimit);
}

TEST_F(StreamsTest, AFolderNamedLikeTheOlderCopyKeepsDebugTxtWithinItsLimitAndIsLoggedOnce) {
    using orvik::zk7300::dal::kMaxBillBytes;
    const fs::path debug = dir.path() / "debug.txt";
    fs::create_directory(dir.path() / "debug.txt.1");
    for (int i = 0; i < 12; ++i) {
        streams.debugStream() << "record " << i << "\r\n" << std::string(kMaxBillBytes, static_cast<char>('a' + i));
        EXPECT_LE(fs::file_size(debug), kLogFileLimit) << i;
    }
    EXPECT_NE(readFile(debug).find("record 11\r\n"), std::string::npos);
    size_t told = 0;
    for (const auto& [code, text] : log.lines())
        if (code == -1104 && text == debug.string() + " could not be rotated (" + debug.string() +
                                         ".1 is a folder); it begins anew each time it reaches its limit")
            ++told;
    EXPECT_EQ(told, 1u);
}

TEST_F(StreamsTest, ADebugFileThatIsNotTheProgramsOwnIsNotWrittenThrough) {
    const fs::path target = dir.path() / "theirs.txt";
    testsupport::writeFile(target, "theirs");
    fs::create_symlink(target, dir.path() / "debug.txt");
    fs::create_hard_link(target, dir.path() / "debug_msg.txt");
    const std::pair<OwnFileStream (Streams::*)() const, const char*> rows[] = {
        {&Streams::debugStream, "debug.txt is a link)"},
        {&Streams::debugMsgStream, "debug_msg.txt has 2 links (another name for the same file))"},
    };
    for (const auto& [open, told] : rows) {
        try {
            (streams.*open)() << "a bill";
            ADD_FAILURE() << told << " opened";
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), -1107);
            EXPECT_NE(std::string(e.what()).find(told), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(readFile(target), "theirs");
}

TEST_F(StreamsTest, FailuresToOpenAreReported) {
    const std::string missing = dir.path().string() + "/missing";
    const std::string notThere =
        " (the folder " + missing + " that infoPath names does not exist: nothing is written there until it does)";
    setPaths(missing);
    struct Case {
        const char* name;
        std::function<void()> open;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"info", [&] { streams.writeInfoFull("i"); }, -1105,
         "Error:infoFullStream() - Info file: '" + missing + "/info.txt' is not accessible" + notThere},
        {"info json", [&] { streams.writeInfoJson("{}"); }, -1106,
         "Error:infoJsonStream() - file: '" + missing + "/info.json' is not accessible" + notThere},
        {"status", [&] { streams.writeFmSts("s"); }, -1108,
         "FmSts file: '" + missing + "/Fm_sts.bin' is not accessible" + notThere},
        {"debug", [&] { streams.debugMsgStream(); }, -1107,
         "Debug file: '" + missing + "/debug_msg.txt' is not accessible (the folder " + missing +
             " that debugPath names does not exist: nothing is written there until it does)"},
        {"probe", [&] { streams.checkDirectories(); }, -1104, "Directory '" + missing + "' does not exists"},
    };
    for (const Case& c : cases) {
        try {
            c.open();
            ADD_FAILURE() << c.name << " opened";
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), c.code) << c.name;
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
    EXPECT_EQ(clock.sleeps.load(), 100) << "50 retries for each information file";

    // The journal is not thrown for, but it is not lost silently either.
    EXPECT_FALSE(streams.outputStream());
    EXPECT_TRUE(log.contains(-1104, missing + "/journal.txt"));

    // The error record falls back to the program folder, where records are kept.
    streams.writeError("err1");
    streams.writeError("err2");
    EXPECT_EQ(readFile(programDir / "fmerr.bin"), "err1err2");

    // Nowhere to write it at all.
    setApplicationDirectory(missing);
    try {
        streams.writeError("err3");
        ADD_FAILURE() << "error record written";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1109);
        EXPECT_EQ(std::string(e.what()), "Error file: '" + missing + "/fmerr.bin' is not accessible");
    }
}

TEST_F(StreamsTest, ProbeLeavesNothingBehind) {
    streams.checkDirectories();
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A folder a setting names is often shared with the POS's account, which may leave a
// link or a second name under a name the program writes there: the probe and the
// journal neither write, cut nor remove what it points at.
TEST_F(StreamsTest, WhatAnotherAccountLeftInASharedFolderIsNotWrittenThrough) {
    const fs::path theirs = dir / "theirs.txt";
    struct Row {
        const char* name;
        std::function<void()> leave;
        std::function<void()> use;
        const char* logged;  // after the journal's path; empty: nothing logged
    };
    const Row rows[] = {
        {"probe name as a link", [&] { fs::create_symlink(theirs, dir / "actst.tstfm"); },
         [&] { streams.checkDirectories(); }, ""},
        {"journal as a link", [&] { fs::create_symlink(theirs, dir / "journal.txt"); },
         [&] { streams.outputStream() << "receipt\r\n"; }, "' is not accessible (" },
        {"journal as a second name", [&] { fs::create_hard_link(theirs, dir / "journal.txt"); },
         [&] { streams.outputStream() << "receipt\r\n"; }, "' is not accessible ("},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
        testsupport::writeFile(theirs, "theirs");
        row.leave();
        const std::set<std::string> before = [&] {
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
            return names;
        }();
        row.use();
        EXPECT_EQ(readFile(theirs), "theirs");
        std::set<std::string> after;
        for (const auto& entry : fs::directory_iterator(dir.path())) after.insert(entry.path().filename().string());
        EXPECT_EQ(after, before);
        if (*row.logged) {
            EXPECT_TRUE(log.contains(-1104, (dir / "journal.txt").string() + row.logged)) << row.name;
        }
    }
    EXPECT_TRUE(log.contains(-1104, (dir / "journal.txt").string() + " is a link"));
    EXPECT_TRUE(log.contains(-1104, (dir / "journal.txt").string() + " has 2 links"));
}

// A folder a setting names whose way another account could turn (a folder on the way
// that its group may write into, or the named folder being a link): nothing is written
// or made there, and each use says which folder and what to change.
TEST_F(StreamsTest, NothingIsWrittenInAFolderWhoseWayAnotherAccountCouldTurn) {
    const fs::path target = dir / "target";  // where a turned way would lead
    fs::create_directory(target);
    struct Row {
        const char* name;
        std::function<fs::path()> way;  // the folder as the settings name it
        std::string why;                // empty: written
    };
    const Row rows[] = {
        {"below a folder its group may write into",
         [&] {
             fs::create_directories(dir / "pos" / "info");
             ::chmod((dir / "pos").c_str(), 0770);
             return dir / "pos" / "info";
         },
         "other users may write into the folder"},
        {"itself a link", [&] {
             fs::create_directory_symlink(target, dir / "info");
             return dir / "info";
         },
         "is a link"},
        {"itself open to all, sticky as /tmp",
         [&] {
             fs::create_directories(dir / "info");
             ::chmod((dir / "info").c_str(), 01777);
             return dir / "info";
         },
         "others than its group may write into the folder " + (dir / "info").string() + " (mode 1777)"},
        {"itself open to all",
         [&] {
             fs::create_directories(dir / "info");
             ::chmod((dir / "info").c_str(), 0777);
             return dir / "info";
         },
         "take that right from others (chmod o-w " + (dir / "info").string() + ")"},
        {"below a sticky folder its group may write into, shared with that group",
         [&] {
             fs::create_directories(dir / "pos" / "info");
             ::chmod((dir / "pos").c_str(), 01770);
             ::chmod((dir / "pos" / "info").c_str(), 02770);
             return dir / "pos" / "info";
         },
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ec;
        for (const char* name : {"pos", "info"}) fs::remove_all(dir / name, ec);
        const fs::path folder = row.way();
        setPaths(folder.string());
        const bool refused = !row.why.empty();
        const int sleptBefore = clock.sleeps.load();
        for (const auto& write : std::vector<std::function<void()>>{[&] { streams.writeInfoJson("{}"); },
                                                                   [&] { streams.writeFmSts("s"); },
                                                                   [&] { streams.checkDirectories(); }}) {
            try {
                write();
                EXPECT_FALSE(refused);
            } catch (const FmException& e) {
                EXPECT_TRUE(refused) << e.what();
                EXPECT_NE(std::string(e.what()).find("The folder " + folder.string() + " ("), std::string::npos)
                    << e.what();
                EXPECT_NE(std::string(e.what()).find(row.why), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(static_cast<bool>(streams.outputStream() << "receipt\r\n"), !refused);
        if (refused) {
            EXPECT_TRUE(log.contains(-1104, "(outPath) is not used: ")) << row.name;
            EXPECT_EQ(clock.sleeps.load(), sleptBefore) << "a refused folder is not tried again";
        }
        EXPECT_TRUE(fs::is_empty(target));
        EXPECT_EQ(fs::exists(folder / "info.json"), !refused);
    }
}

// A folder a setting names that is missing at a write is not written at all: each
// attempt reaches and judges it anew and writes relative to what it reached, so a link
// that appears at its name between two attempts is refused, never written through.
TEST_F(StreamsTest, AMissingFolderIsNeverWrittenByName) {
    const fs::path target = dir / "target";  // where the link leads
    fs::create_directory(target);
    const fs::path info = dir / "info";
    setPaths(info.string());
    clock.onSleep = [&] {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(info, ec))) fs::create_directory_symlink(target, info);
    };
    for (const auto& write : std::vector<std::function<void()>>{[&] { streams.writeInfoJson("{}"); },
                                                               [&] { streams.writeInfoFull("i"); }}) {
        fs::remove(info);
        try {
            write();
            ADD_FAILURE() << "written";
        } catch (const FmException& e) {
            EXPECT_NE(std::string(e.what()).find("(infoPath) is not used: " + info.string() + " is a link"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_TRUE(fs::is_empty(target));
    }
    clock.onSleep = nullptr;
    fs::remove(info);
    // The debug files: missing, then the folder's name a link.
    EXPECT_THROW(streams.debugStream(), FmException);
    fs::create_directory_symlink(target, info);
    EXPECT_THROW(streams.debugStream(), FmException);
    EXPECT_THROW(streams.debugMsgStream(), FmException);
    EXPECT_TRUE(fs::is_empty(target));
    fs::remove(info);
    EXPECT_THROW(streams.writeFmSts("s"), FmException);
    EXPECT_FALSE(streams.readInfoFile("info.json", 100).has_value());
    EXPECT_FALSE(streams.outputStream());
    EXPECT_TRUE(log.contains(-1104, "Journal file: '" + (info / "journal.txt").string() +
                                        "' is not accessible (the folder " + info.string() +
                                        " that outPath names does not exist"));
}

// The results a POS reads in a folder shared with it are its group's to read, no one
// else's; in the data folder every file stays its owner's alone.
TEST_F(StreamsTest, TheResultsInASharedFolderAreItsGroupsToRead) {
    // Another group than the process's where the test may give one: the files take the
    // folder's, not the writer's.
    const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
    const mode_t umask = ::umask(077);  // as the program runs
    struct Row {
        const char* name;
        fs::path folder;
        unsigned results;  // info.json, info.txt, chduInfo.json
    };
    const Row rows[] = {
        {"a folder shared with the POS", dir.path(), 0640},
        {"the data folder", programDir.path(), 0600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(::chown(row.folder.c_str(), static_cast<uid_t>(-1), group), 0);
        ::chmod(row.folder.c_str(), 0770);
        setPaths(row.folder.string());
        // Files of an earlier run, private: replaced by the new ones.
        testsupport::writeFile(row.folder / "info.json", "old");
        ::chmod((row.folder / "info.json").c_str(), 0600);
        streams.writeInfoJson("{}");
        streams.writeInfo("info");
        streams.writeChduJson("{}");
        streams.writeFmSts("s");
        for (const char* name : {"info.json", "info.txt", "chduInfo.json"}) {
            struct stat st {};
            ASSERT_EQ(::stat((row.folder / name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, row.results) << name;
            if (row.results == 0640) {
                EXPECT_EQ(st.st_gid, group) << name;
            }
        }
        struct stat st {};
        ASSERT_EQ(::stat((row.folder / "Fm_sts.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << "nothing else is widened";
    }
    ::umask(umask);
}

// The POS polls the exchange files: whenever it opens one it must find a whole
// contents, the old or the new, never a file cut short while it is being written.
TEST_F(StreamsTest, ReaderNeverSeesPartOfAnExchangeFile) {
    const std::string big(std::size_t{256} * 1024, 'a'), other(std::size_t{256} * 1024, 'b');
    streams.writeInfoJson(big);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread pos([&] {
        while (!done.load()) {
            const std::string seen = readFile(dir / "info.json");
            reads.fetch_add(1);
            if (seen != big && seen != other) torn.fetch_add(1);
        }
    });
    for (int i = 0; i < 40 || reads.load() < 20; ++i) streams.writeInfoJson(i % 2 ? big : other);
    done = true;
    pos.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";

    // A reader that opened the file before a write keeps reading what it opened.
    std::ifstream held(dir / "info.json", std::ios::binary);
    streams.writeInfoFull("new info");
    streams.writeInfoJson("{\"new\":1}");
    std::string before((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(before == big || before == other);
    EXPECT_EQ(readFile(dir / "info.json"), "{\"new\":1}");
    // Nothing but the files themselves is left in the folder.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"info.json", "info.txt"}));
}
