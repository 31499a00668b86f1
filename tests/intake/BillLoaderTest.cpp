#include "FrozenFolder.h"
#include "IntakeTestSupport.h"
#include "intake/BillLimits.h"
#include "intake/BillLoader.h"
#include "intake/DeasBillLoader.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using intaketest::FrozenFolder;
using intaketest::InstantClock;
using intaketest::RecordingLog;
using orvik::zk7300::dal::kMaxBillBytes;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

TEST(BufferBillLoader, KeepsExactlyTheBytes) {
    const char data[] = {'\x1b', 'b', '\0', 'x', '\x1b', 'e'};
    BufferBillLoader loader(data, sizeof data);
    EXPECT_EQ(loader.text(), std::string(data, sizeof data));
    EXPECT_TRUE(loader.hasText());
    EXPECT_FALSE(BufferBillLoader(std::string()).hasText());
}

class FileBillLoaderTest : public ::testing::Test {
protected:
    RecordingLog log;
    TempDir dir;
    std::string path = (dir / "blocek.txt").string();
    InstantClock clock;
};

TEST_F(FileBillLoaderTest, TakesOnlyACompleteUnlockedFileOfTwoBytesOrMore) {
    struct Case {
        const char* name;
        std::string content;  // nullptr-like: "<none>" for no file
        bool writerLocks;
        bool growsDuringDelay;
        bool taken;
    };
    const Case cases[] = {
        {"two bytes", "ab", false, false, true},
        {"missing file", "<none>", false, false, false},
        {"empty file", "", false, false, false},
        {"one byte", "a", false, false, false},
        {"writer holds flock", "abc", true, false, false},
        {"still being written during the delay", "abc", false, true, false},
        {"exactly a bill's cap", std::string(kMaxBillBytes, 'x'), false, false, true},
        {"over a bill's cap", std::string(kMaxBillBytes + 1, 'x'), false, false, false},
    };
    for (const Case& c : cases) {
        fs::remove(path);
        if (c.content != "<none>") writeFile(path, c.content);
        int writer = -1;
        if (c.writerLocks) {
            writer = ::open(path.c_str(), O_WRONLY | O_APPEND);
            ASSERT_EQ(::flock(writer, LOCK_EX), 0);
        }
        clock.onSleep = c.growsDuringDelay ? std::function<void()>([&] {
            int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
            ASSERT_EQ(::write(fd, "more", 4), 4);
            ::close(fd);
        })
                                           : nullptr;
        {
            FileBillLoader loader(path, 300ms, clock);
            EXPECT_EQ(loader.hasText(), c.taken) << c.name;
            EXPECT_EQ(loader.text(), c.taken ? c.content : std::string()) << c.name;
            // A loader that did not take the file does nothing at finish.
            if (!c.taken) {
                EXPECT_FALSE(loader.finish(true, true)) << c.name;
            }
        }
        if (writer >= 0) ::close(writer);
        EXPECT_EQ(fs::exists(path), c.content != "<none>") << c.name << ": the file stays for a later tick";
    }
    EXPECT_TRUE(log.contains(-1240, "holds 1048577 bytes, more than a bill may (1048576): not taken"));
}

// A POS that rewrites the file in place without a lock while it is read must not
// make one bill out of two: the file must be the same, unchanged, after the read.
// The delay is above the file system's time-stamp step, as the configured one is.
// A writer stopped in the middle of a rewrite for longer than the delay cannot be
// told from one that has finished (nothing changes): no loader can see it, which is
// why the POS is asked to rename or lock. The POS here is paced so that the delay never
// ends inside such a stop: it really passes, then waits for the rewrite in progress to
// end, however long the scheduler or a sanitizer holds the writer back.
TEST_F(FileBillLoaderTest, AFileRewrittenDuringTheReadIsNotTaken) {
    const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
    writeFile(path, a);
    std::mutex rewriting;  // held by the POS for each whole rewrite
    class PacedClock final : public Clock {
    public:
        explicit PacedClock(std::mutex& rewriting) : rewriting_(rewriting) {}
        SystemTime now() const override { return Clock::system().now(); }
        std::chrono::seconds utcOffset(SystemTime at) const override { return Clock::system().utcOffset(at); }
        SteadyTime steadyNow() const override { return Clock::system().steadyNow(); }
        bool sleepUntil(SteadyTime deadline, SleepInterrupt& interrupt) override {
            const bool passed = Clock::system().sleepUntil(deadline, interrupt);
            std::lock_guard<std::mutex> whole(rewriting_);
            return passed;
        }

    private:
        std::mutex& rewriting_;
    } paced(rewriting);
    std::atomic<bool> done{false};
    std::thread pos([&] {
        int fd = ::open(path.c_str(), O_WRONLY);
        for (int round = 0; !done; ++round) {
            const std::string& text = round % 2 ? b : a;
            {
                std::lock_guard<std::mutex> inRewrite(rewriting);
                for (size_t at = 0; at < text.size(); at += 4096)
                    ::pwrite(fd, text.data() + at, 4096, static_cast<off_t>(at));
            }
            if (round % 8 == 0) std::this_thread::sleep_for(30ms);  // now and then a quiet spell
        }
        ::close(fd);
    });
    int taken = 0, mixed = 0;
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
        FileBillLoader loader(path, 5ms, paced);
        if (!loader.hasText()) continue;
        ++taken;
        const std::string text = loader.text();
        if (text != a && text != b) ++mixed;
    }
    done = true;
    pos.join();
    EXPECT_EQ(mixed, 0) << "of " << taken << " taken";
}

// What the POS may do to the path while the loader holds its file in the file delay.
// A POS that writes by rename puts its next bill in place as soon as this one is
// held; the held file is complete and is taken, the newer one stays for later.
TEST_F(FileBillLoaderTest, TheHeldFileIsTakenWhateverThePathNamesAfterTheDelay) {
    struct Case {
        const char* name;
        std::function<void()> duringDelay;
        bool taken;
        std::string pathAfter;  // "<none>": no file
        bool logged;            // a bill that is gone for good is reported
    };
    const std::string temp = (dir / "blocek.tmp").string();
    const Case cases[] = {
        {"the next bill renamed into place",
         [&] {
             writeFile(temp, "bill 2");
             ASSERT_EQ(::rename(temp.c_str(), path.c_str()), 0);
         },
         true, "bill 2", false},
        {"removed by the POS", [&] { fs::remove(path); }, true, "<none>", false},
        {"rewritten in place", [&] { writeFile(path, "bill 1 changed"); }, false, "bill 1 changed", false},
        {"appended to, then replaced",
         [&] {
             int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(::write(fd, "+", 1), 1);
             ::close(fd);
             writeFile(temp, "bill 2");
             ASSERT_EQ(::rename(temp.c_str(), path.c_str()), 0);
         },
         false, "bill 2", true},
    };
    for (const Case& c : cases) {
        const size_t logged = log.lines().size();
        writeFile(path, "bill 1");
        clock.onSleep = c.duringDelay;
        FileBillLoader loader(path, 300ms, clock);
        clock.onSleep = nullptr;
        EXPECT_EQ(loader.text(), c.taken ? "bill 1" : "") << c.name;
        if (c.taken) {
            EXPECT_TRUE(loader.finish(true, false)) << c.name;
        }
        EXPECT_EQ(fs::exists(path) ? readFile(path) : "<none>", c.pathAfter) << c.name << ": the newer file stays";
        EXPECT_EQ(log.lines().size() > logged && log.contains(-1240, "was dropped"), c.logged) << c.name;
        fs::remove(path);
    }
}

TEST_F(FileBillLoaderTest, HoldsTheLockWhileLoadedAndReleasesItWithoutDeleting) {
    writeFile(path, "\x1b" "bbill\x1b" "e");
    auto loader = std::make_unique<FileBillLoader>(path, 0ms, clock);
    ASSERT_TRUE(loader->hasText());
    int other = ::open(path.c_str(), O_RDONLY);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the POS cannot take the file back meanwhile";
    loader.reset();
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(FileBillLoaderTest, FinishDeletesRenamesOrLeavesTheFile) {
    struct Case {
        const char* name;
        bool renameToError;
        bool retry;
        bool deleteEmpty;
        bool emptiedBeforeFinish;
        bool result;
        bool inputStays;
        bool errFile;
    };
    const Case cases[] = {
        {"delete once", false, false, false, false, true, false, false},
        {"delete with retry", false, true, false, false, true, false, false},
        {"rename to .err replaces an older one, retry", true, true, false, false, true, false, true},
        {"rename to .err, no retry: nothing left to delete", true, false, false, false, false, false, true},
        {"emptied by the POS: left in place", false, true, false, true, true, true, false},
        {"emptied by the POS, deleteEmpty: deleted", false, true, true, true, true, false, false},
    };
    const std::string errPath = (dir / "blocek.err").string();
    for (const Case& c : cases) {
        writeFile(path, "bill");
        writeFile(errPath, "older");
        FileBillLoader loader(path, 0ms, clock);
        ASSERT_TRUE(loader.hasText()) << c.name;
        loader.setRenameToError(c.renameToError);
        if (c.emptiedBeforeFinish) {
            loader.closeFile();
            writeFile(path, "");
        }
        EXPECT_EQ(loader.finish(c.retry, c.deleteEmpty), c.result) << c.name;
        EXPECT_EQ(fs::exists(path), c.inputStays) << c.name;
        EXPECT_EQ(readFile(errPath), c.errFile ? "bill" : "older") << c.name;
    }
}


// The POS may put its next bill in place while the last one is processed; finish
// takes away only the file that was read and never the newer bill.
TEST_F(FileBillLoaderTest, FinishLeavesANewerBillInPlace) {
    struct Case {
        const char* name;
        bool renameToError;
        bool retry;
        bool closedEarly;
        bool result;
    };
    const Case cases[] = {
        {"delete once", false, false, false, false},
        {"delete with retry", false, true, false, true},
        {"rename to .err", true, true, false, true},
        {"after an early close", false, true, true, true},
    };
    const std::string errPath = (dir / "blocek.err").string();
    const std::string temp = (dir / "blocek.tmp").string();
    for (const Case& c : cases) {
        fs::remove(errPath);
        writeFile(path, "bill 1");
        FileBillLoader loader(path, 0ms, clock);
        ASSERT_EQ(loader.text(), "bill 1") << c.name;
        loader.setRenameToError(c.renameToError);
        if (c.closedEarly) loader.closeFile();
        writeFile(temp, "bill 2");
        ASSERT_EQ(::rename(temp.c_str(), path.c_str()), 0);
        EXPECT_EQ(loader.finish(c.retry, false), c.result) << c.name;
        EXPECT_EQ(readFile(path), "bill 2") << c.name;
        EXPECT_FALSE(fs::exists(errPath)) << c.name << ": the bill to keep was replaced by the POS";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "nothing left aside";
}

// A file that cannot be taken away after its bill is reported and recorded, so that
// the channel does not hand the same bill over again; once changed it is a new bill.
TEST_F(FileBillLoaderTest, AFileThatCannotBeTakenAwayIsReportedAndRecorded) {
    for (bool renameToError : {false, true}) {
        writeFile(path, "bill");
        auto spent = std::make_shared<SpentInputFiles>();
        FileBillLoader loader(path, 0ms, clock);
        ASSERT_TRUE(loader.hasText());
        loader.setRenameToError(renameToError);
        loader.setSpentFiles(spent);
        FrozenFolder frozen(dir.path());
        if (!frozen.ok()) GTEST_SKIP() << "no way to make a folder refuse deletions here";
        EXPECT_FALSE(loader.finish(true, false)) << renameToError;
        EXPECT_EQ(readFile(path), "bill") << renameToError;
        EXPECT_TRUE(log.contains(-1240, renameToError ? "could not be renamed to its error name" : "could not be deleted"))
            << renameToError;
        EXPECT_TRUE(spent->holds(path)) << renameToError;
        EXPECT_TRUE(spent->holds(path)) << "still, at the next look";
        frozen.thaw();
        writeFile(path, "the next bill, written in place");
        EXPECT_FALSE(spent->holds(path)) << renameToError;
    }
}

// The input file's folder is reached and judged before its bill is taken, and the file
// read relative to the folder reached: a folder another account could turn or fill (one
// below a folder its group may write into, one open to all, or one another account
// made again in a sticky folder open to all after the start) hands over no bill, and
// nothing is renamed or deleted there; the refusal names the folder and its setting.
TEST_F(FileBillLoaderTest, ABillIsTakenOnlyFromAFolderNoOtherAccountCanTurn) {
    constexpr uid_t kOtherAccount = 65534;
    struct Row {
        const char* name;
        std::function<fs::path(const fs::path& dir)> folder;  // the input folder, made
        const char* why;
        bool needsRoot;
    };
    const Row rows[] = {
        {"below a folder its group may write into",
         [](const fs::path& d) {
             fs::create_directories(d / "pos" / "in");
             ::chmod((d / "pos").c_str(), 0770);
             return d / "pos" / "in";
         },
         "other users may write into the folder", false},
        {"itself open to all, sticky as /tmp",
         [](const fs::path& d) {
             fs::create_directories(d / "in");
             ::chmod((d / "in").c_str(), 01777);
             return d / "in";
         },
         "others than its group may write into the folder", false},
        {"made again by another account in a sticky folder open to all",
         [](const fs::path& d) {
             ::chmod(d.c_str(), 01777);
             fs::create_directories(d / "in");
             EXPECT_EQ(::chown((d / "in").c_str(), kOtherAccount, kOtherAccount), 0);
             return d / "in";
         },
         "belongs to another user (uid 65534) and lies in a folder others may write into", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) continue;
        TempDir here;
        const fs::path folder = row.folder(here.path());
        const std::string input = (folder / "blocek.txt").string();
        writeFile(input, "bill");
        if (row.needsRoot) {
            ASSERT_EQ(::chown(input.c_str(), kOtherAccount, kOtherAccount), 0);
        }
        for (bool renameToError : {false, true}) {
            FileBillLoader loader(input, 0ms, clock);
            EXPECT_FALSE(loader.hasText()) << renameToError;
            loader.setRenameToError(renameToError);
            EXPECT_FALSE(loader.finish(true, false)) << renameToError;
            EXPECT_EQ(readFile(input), "bill") << renameToError;
            EXPECT_FALSE(fs::exists(folder / "blocek.err")) << renameToError;
            EXPECT_TRUE(log.contains(-1240, "Input file: " + input + " is not taken: The folder " + folder.string() +
                                                " (inputPath) is not used: "))
                << renameToError;
            EXPECT_TRUE(log.contains(-1240, row.why)) << renameToError;
        }
        ::chmod(here.path().c_str(), 0700);
    }
}

// A bill that is to be kept under its error name is never deleted because the
// error name could not be taken: it stays where it is for the operator.
TEST_F(FileBillLoaderTest, ABillToKeepIsNotDeletedWhenItsErrorNameCannotBeTaken) {
    const fs::path errName = dir / "blocek.err";
    fs::create_directory(errName);
    writeFile((errName / "occupied").string(), "x");  // a folder in the way cannot be removed
    for (bool retry : {false, true}) {
        writeFile(path, "bill");
        FileBillLoader loader(path, 0ms, clock);
        ASSERT_TRUE(loader.hasText());
        loader.setRenameToError(true);
        EXPECT_FALSE(loader.finish(retry, false)) << retry;
        EXPECT_EQ(readFile(path), "bill") << retry;
    }
}


// The DEAS loader takes the file like the plain loader and hands out the converted
// export; a broken export reaches the caller as the conversion's error, while the raw
// export stays readable for the error record, and the file stays locked for finish()
// to take away.
TEST_F(FileBillLoaderTest, DeasLoaderConvertsTheExportAndKeepsTheFileLocked) {
    const Deas::VatRates rates{23, 19, 0, 5, 20, 10, 0};
    const std::string raw = readFile(fs::path(ORVIK_SOURCE_DIR) / "tests/intake/fixtures/deas/cash_sale.txt");
    ASSERT_FALSE(raw.empty());
    writeFile(path, raw);
    {
        DeasBillLoader loader(path, 0ms, clock, [&] { return rates; });
        ASSERT_TRUE(loader.hasText());
        EXPECT_EQ(loader.text(), Deas::toBillText(raw, rates));
        EXPECT_EQ(loader.rawText(), raw);
        int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
        EXPECT_TRUE(loader.finish(false, false));
    }
    EXPECT_FALSE(fs::exists(path));

    writeFile(path, "garbage that is no DEAS export\r\n");
    DeasBillLoader bad(path, 0ms, clock, [&] { return rates; });
    ASSERT_TRUE(bad.hasText());
    EXPECT_THROW(bad.text(), Deas::Error);
    const IBillLoader& asHeld = bad;  // as the model holds it when it writes the error record
    EXPECT_EQ(asHeld.rawText(), "garbage that is no DEAS export\r\n");

    // Loaders whose text is the received bytes give the same bytes raw.
    BufferBillLoader received(std::string("bill\0text", 9));
    EXPECT_EQ(received.rawText(), std::string("bill\0text", 9));
}
