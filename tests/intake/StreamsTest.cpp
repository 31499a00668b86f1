#include "IntakeTestSupport.h"
#include "config/Configuration.h"
#include "foundation/Files.h"
#include "intake/Streams.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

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
    streams.infoFullStream() << "info";
    streams.infoJsonStream() << "{}";
    streams.chduJsonStream() << "{}";
    streams.fmStsStream() << "sts";
    streams.debugStream() << "one";
    streams.debugStream() << "two";
    EXPECT_EQ(readFile(dir / "info.txt"), "info");
    EXPECT_EQ(readFile(dir / "info.json"), "{}");
    EXPECT_EQ(readFile(dir / "chduInfo.json"), "{}");
    EXPECT_EQ(readFile(dir / "Fm_sts.bin"), "sts");
    EXPECT_EQ(readFile(dir / "debug.txt"), "\r\none\r\ntwo");
    streams.outputStream() << "r1\r\n";
    streams.outputStream() << "r2\r\n";
    EXPECT_EQ(readFile(dir / "journal.txt"), "r1\r\nr2\r\n");
}

TEST_F(StreamsTest, FailuresToOpenAreReported) {
    const std::string missing = dir.path().string() + "/missing";
    setPaths(missing);
    struct Case {
        const char* name;
        std::function<void()> open;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"info", [&] { streams.infoFullStream(); }, -1105,
         "Error:infoFullStream() - Info file: '" + missing + "/info.txt' is not accessible"},
        {"info json", [&] { streams.infoJsonStream(); }, -1106,
         "Error:infoJsonStream() - file: '" + missing + "/info.json' is not accessible"},
        {"status", [&] { streams.fmStsStream(); }, -1108, "FmSts file: '" + missing + "/Fm_sts.bin' is not accessible"},
        {"debug", [&] { streams.debugMsgStream(); }, -1107,
         "Debug file: '" + missing + "/debug_msg.txt' is not accessible"},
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

    // The error record falls back to the program folder.
    streams.errorStream() << "err";
    EXPECT_EQ(readFile(programDir / "fmerr.bin"), "err");
}

TEST_F(StreamsTest, ProbeLeavesNothingBehind) {
    streams.checkDirectories();
    EXPECT_FALSE(fs::exists(dir / "actst.tstfm"));
}
