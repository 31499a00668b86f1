#include "FrozenFolder.h"
#include "IntakeTestSupport.h"
#include "config/Configuration.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "intake/TimerBillListener.h"
#include "ekasa/Bill.h"
#include "support/LockHolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace intaketest;
using orvik::zk7300::dal::ListenerServices;
using orvik::zk7300::dal::TimerBillListener;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

namespace {

class TimerBillListenerTest : public ::testing::Test {
protected:
    TimerBillListenerTest() {
        ConfigLocator::reset();
        ConfigLocator::update([](AppConfig& c) { c.timerListener.fileDelay = 0; });
        setApplicationDirectory(programDir.path().string());
    }
    ~TimerBillListenerTest() override {
        setApplicationDirectory("");
        ConfigLocator::reset();
    }

    TimerBillListener& make(const std::string& prefix = "", Clock* clock = nullptr) {
        listener = std::make_unique<TimerBillListener>(input, 10, prefix, false, ListenerServices{&mt, clock});
        model.bind(*listener);
        listener->start();
        return *listener;
    }
    // The model's part after a bill: finish the file loader, start the channel again.
    void finishLast() {
        auto* file = dynamic_cast<FileBillLoader*>(model.loaders().back().get());
        ASSERT_NE(file, nullptr);
        file->finish(false, true);
        listener->start();
    }

    RecordingLog log;
    TempDir inputDir, programDir;
    std::string input = (inputDir / "blocek.txt").string();
    std::string terminate = (programDir / "terminate").string();
    HeadlessMainThread mt;
    TestModel model;
    std::unique_ptr<TimerBillListener> listener;
};

}  // namespace

TEST_F(TimerBillListenerTest, OneHandOverPerFileThenWaitsForStart) {
    make();
    writeFile(input, "\x1b" "bbill\x1b" "e");
    listener->onTimer();
    ASSERT_EQ(model.bills(), 1u);
    EXPECT_EQ(model.texts()[0], "\x1b" "bbill\x1b" "e");
    EXPECT_FALSE(listener->isRunning());
    finishLast();
    EXPECT_FALSE(fs::exists(input));
    listener->onTimer();
    EXPECT_EQ(model.bills(), 1u);
    EXPECT_TRUE(listener->isRunning());
}

// A bill file the model does not take (it is still starting) stays where it is and is
// handed over again after the model's next start, in both modes of the channel.
TEST_F(TimerBillListenerTest, ABillTheModelDoesNotTakeIsHandedOverAgainAfterTheNextStart) {
    struct Row {
        const char* prefix;
        std::string file;
    };
    const Row rows[] = {{"", input}, {"pos", (inputDir / "pos1.txt").string()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.prefix);
        const size_t refused = model.refused().size(), taken = model.bills();
        make(row.prefix);
        model.notReady = true;
        const std::string text = std::string("\x1b" "bbill ") + row.prefix + "\x1b" "e";
        EXPECT_FALSE(listener->holdsBill());
        writeFile(row.file, text);
        EXPECT_TRUE(listener->holdsBill()) << "the file waits: a bill waits";
        listener->onTimer();
        ASSERT_EQ(model.refused().size(), refused + 1);
        EXPECT_TRUE(fs::exists(row.file));

        model.notReady = false;
        listener->start();
        listener->onTimer();
        ASSERT_EQ(model.bills(), taken + 1);
        EXPECT_EQ(model.texts().back(), text);
        finishLast();
        EXPECT_FALSE(fs::exists(row.file));
        EXPECT_FALSE(listener->holdsBill());
    }
}

TEST_F(TimerBillListenerTest, ShortOrLockedFilesAreNotTaken) {
    make();
    for (const std::string content : {"", "x"}) {
        writeFile(input, content);
        listener->onTimer();
        EXPECT_EQ(model.bills(), 0u);
        EXPECT_TRUE(listener->isRunning());
        EXPECT_TRUE(fs::exists(input)) << "never deleted by the channel";
    }
    writeFile(input, "whole bill");
    int writer = ::open(input.c_str(), O_WRONLY);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    listener->onTimer();
    EXPECT_EQ(model.bills(), 0u) << "a file held by its writer is not taken";
    ::close(writer);
    listener->onTimer();
    EXPECT_EQ(model.bills(), 1u);
}

TEST_F(TimerBillListenerTest, PrefixModeTakesMatchingFilesInNameOrder) {
    input = (inputDir / "blocek.txt").string();
    for (const char* name : {"pos2.txt", "x.txt", "pos1.txt", "pos3.TXT", "pos4.dat"})
        writeFile(inputDir / name, name);
    make("pos");
    std::vector<std::string> taken;
    for (int tick = 0; tick < 5; ++tick) {
        size_t before = model.bills();
        listener->onTimer();
        if (model.bills() > before) {
            taken.push_back(model.texts().back());
            finishLast();
        }
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"pos1.txt", "pos2.txt"}));
    EXPECT_TRUE(fs::exists(inputDir / "pos3.TXT"));
    EXPECT_TRUE(fs::exists(inputDir / "x.txt"));
}

TEST_F(TimerBillListenerTest, TerminateFileActsOnlyInATickWithoutABill) {
    make();
    writeFile(input, "bill");
    writeFile(terminate, "");
    listener->onTimer();
    EXPECT_EQ(model.bills(), 1u);
    EXPECT_TRUE(model.errors().empty());
    EXPECT_TRUE(fs::exists(terminate));
    finishLast();

    listener->onTimer();
    ASSERT_EQ(model.errors().size(), 1u);
    EXPECT_EQ(model.errors()[0].first, -1103);
    EXPECT_EQ(model.errors()[0].second, utf8ToCp1250("Aplikácia ukončená z dôvodu terminate súboru"));
    EXPECT_FALSE(fs::exists(terminate));
    EXPECT_TRUE(listener->isRunning());
}

// What another account may leave under a name the channel reads: the input file (or a
// bill file of the prefix mode), which the POS may write under its own account of the
// folder's group, and the data folder's terminate, which only this user or root makes.
// Neither is read through a link, a second name or a pipe (no tick waits on one), and a
// refusal is logged once with its name and reason.
TEST_F(TimerBillListenerTest, OnlyWhatThePosOrThisUserWroteIsTakenAndNoTickWaitsOnAPipe) {
    if (::geteuid() != 0) GTEST_SKIP() << "another account's file needs root to be made";
    constexpr uid_t kPos = 65534;  // nobody; its own group is 65534
    struct Row {
        const char* name;
        const char* prefix;    // the prefix mode when not empty
        bool atTerminate;      // else at the input file's name
        gid_t inputGroup;      // the input folder's group
        std::function<void(const fs::path& at, const fs::path& elsewhere)> leave;
        const char* refused;   // logged once; empty: taken
    };
    auto theirs = [](const fs::path& at, const fs::path&) {
        writeFile(at, "bill");
        ASSERT_EQ(::lchown(at.c_str(), kPos, kPos), 0);
    };
    auto link = [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere, at); };
    auto secondName = [](const fs::path& at, const fs::path& elsewhere) { fs::create_hard_link(elsewhere, at); };
    auto pipe = [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); };
    const Row rows[] = {
        {"the POS's account of the folder's group", "", false, kPos, theirs, ""},
        {"an account outside the folder's group", "", false, 0, theirs,
         "is not taken: it belongs to another user (uid 65534), who is no member of the folder's group"},
        {"a link to a file elsewhere", "", false, 0, link, "is not taken: it is a link"},
        {"a second name of a file elsewhere", "", false, 0, secondName,
         "is not taken: it has 2 links (another name for the same file)"},
        {"a pipe", "", false, 0, pipe, "is not taken: it is no regular file"},
        {"a bill file of the prefix mode as a link", "pos", false, 0, link, "is not taken: it is a link"},
        {"terminate as a pipe", "", true, 0, pipe, "is not taken as the request to stop: it is no regular file"},
        {"terminate as a link", "", true, 0, link, "is not taken as the request to stop: it is a link"},
        {"terminate of another account", "", true, 0, theirs,
         "is not taken as the request to stop: it belongs to another user (uid 65534)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir inputs, program, other;
        setApplicationDirectory(program.path().string());
        ASSERT_EQ(::chown(inputs.path().c_str(), 0, row.inputGroup), 0);
        const fs::path elsewhere = other / "secret";
        writeFile(elsewhere, "root's own");
        input = (inputs / "blocek.txt").string();
        const fs::path at = row.atTerminate ? program / "terminate"
                                            : *row.prefix ? inputs / "pos1.txt" : fs::path(input);
        row.leave(at, elsewhere);
        const size_t bills = model.bills(), errors = model.errors().size(), lines = log.lines().size();
        make(row.prefix);
        for (int tick = 0; tick < 3; ++tick) {
            // A tick that waits on the pipe is let go by a writer, then the row fails.
            auto done = std::async(std::launch::async, [&] { listener->onTimer(); });
            if (done.wait_for(5s) != std::future_status::ready) {
                const int writer = ::open(at.c_str(), O_WRONLY | O_NONBLOCK);
                done.wait();
                if (writer >= 0) ::close(writer);
                ADD_FAILURE() << "a tick waited on what lay at " << at;
            }
        }
        const bool taken = *row.refused == '\0';
        if (row.atTerminate) {
            EXPECT_EQ(model.errors().size(), errors) << "the program is not stopped";
        } else {
            EXPECT_EQ(model.bills(), bills + (taken ? 1 : 0));
            if (taken) {
                EXPECT_EQ(model.texts().back(), "bill");
            }
        }
        size_t told = 0;
        const auto all = log.lines();
        for (size_t i = lines; i < all.size(); ++i)
            if (all[i].first == -1240 && all[i].second.find(at.string()) != std::string::npos &&
                all[i].second.find(row.refused) != std::string::npos)
                ++told;
        EXPECT_EQ(told, taken ? 0u : 1u);
        EXPECT_EQ(testsupport::readFile(elsewhere), "root's own");
        listener.reset();
    }
}

TEST_F(TimerBillListenerTest, UnboundCallbacksLeaveFilesAndTerminateAlone) {
    listener = std::make_unique<TimerBillListener>(input, 10, "", false, ListenerServices{&mt, nullptr});
    writeFile(input, "bill");
    writeFile(terminate, "");
    listener->onTimer();
    EXPECT_TRUE(fs::exists(input));
    EXPECT_TRUE(fs::exists(terminate));
}

TEST_F(TimerBillListenerTest, AModelFailureLeavesTheChannelRunning) {
    make();
    model.throwOnBill = true;
    writeFile(input, "bill");
    listener->onTimer();
    EXPECT_TRUE(listener->isRunning());
    EXPECT_TRUE(log.contains(-1001, "model refused"));
    model.throwOnBill = false;
    listener->onTimer();
    EXPECT_EQ(model.bills(), 1u);
}

TEST_F(TimerBillListenerTest, BillDeleteDiscardsALeftOverBillAtConstruction) {
    ConfigLocator::update([](AppConfig& c) { c.billDelete = true; });
    writeFile(input, "old bill");
    make();
    EXPECT_FALSE(fs::exists(input));
}

// End to end on the real timer: a POS that holds flock while it writes its bill in
// pieces is never read half-written.
TEST_F(TimerBillListenerTest, APosWritingUnderFlockIsReadWhole) {
    ConfigLocator::update([](AppConfig& c) { c.timerListener.fileDelay = 20; });
    make();
    const std::string whole = "\x1b" "b" + std::string(5000, 'i') + "\x1b" "e";
    std::atomic<bool> written{false};
    std::thread pos([&] {
        int fd = ::open(input.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::flock(fd, LOCK_EX);
        for (size_t at = 0; at < whole.size(); at += 1000) {
            ASSERT_EQ(::write(fd, whole.data() + at, std::min<size_t>(1000, whole.size() - at)),
                      static_cast<ssize_t>(std::min<size_t>(1000, whole.size() - at)));
            std::this_thread::sleep_for(30ms);
        }
        ::close(fd);
        written = true;
    });
    EXPECT_TRUE(pumpUntil(mt, [&] { return model.bills() >= 1; }));
    mt.joinPumping(pos);
    ASSERT_EQ(model.bills(), 1u);
    EXPECT_EQ(model.texts()[0], whole);
}

// A bill whose file cannot be taken away after it was handed over would otherwise be
// handed over at every tick, each time a duplicate receipt.
TEST_F(TimerBillListenerTest, ABillWhoseFileCannotBeTakenAwayIsNotHandedOverAgain) {
    make();
    writeFile(input, "bill");
    listener->onTimer();
    ASSERT_EQ(model.bills(), 1u);
    {
        FrozenFolder frozen(inputDir.path());
        if (!frozen.ok()) GTEST_SKIP() << "no way to make a folder refuse deletions here";
        finishLast();
        EXPECT_TRUE(log.contains(-1240, "could not be deleted"));
        for (int tick = 0; tick < 3; ++tick) listener->onTimer();
        EXPECT_EQ(model.bills(), 1u);
        EXPECT_TRUE(listener->isRunning());
        writeFile(input, "the next bill, written in place");
    }
    listener->onTimer();
    ASSERT_EQ(model.bills(), 2u);
    EXPECT_EQ(model.texts()[1], "the next bill, written in place");
}

// A file too large to be a bill is reported once and left alone until it changes.
TEST_F(TimerBillListenerTest, AFileOverABillsCapIsReportedOnceAndLeftAlone) {
    make();
    writeFile(input, std::string((size_t{1} << 20) + 1, 'x'));
    for (int tick = 0; tick < 3; ++tick) listener->onTimer();
    EXPECT_EQ(model.bills(), 0u);
    EXPECT_TRUE(fs::exists(input));
    size_t reported = 0;
    for (const auto& [code, text] : log.lines())
        if (code == -1240 && text.find("holds 1048577 bytes, more than a bill may") != std::string::npos) ++reported;
    EXPECT_EQ(reported, 1u);
    writeFile(input, "bill");
    listener->onTimer();
    EXPECT_EQ(model.texts(), std::vector<std::string>{"bill"});
}

// The two ways of writing the input file that the README calls safe, each by a POS
// that writes its next bill as soon as the last one was taken (the program holds its
// lock, or the path no longer names it): during the file delay of the last one, or
// while it is processed. None is lost, none is taken twice.
TEST_F(TimerBillListenerTest, APosWritingBillsBackToBackLosesNone) {
    ConfigLocator::update([](AppConfig& c) { c.timerListener.fileDelay = 5; });
    enum class Pattern { RenameIntoPlace, FlockInPlace };
    for (Pattern pattern : {Pattern::RenameIntoPlace, Pattern::FlockInPlace}) {
        const char* name = pattern == Pattern::RenameIntoPlace ? "rename into place" : "flock in place";
        listener.reset();
        const size_t logged = log.lines().size();
        fs::remove(input);
        listener = std::make_unique<TimerBillListener>(input, 5, "", false, ListenerServices{&mt, nullptr});
        // The model's part: a loader without text is finished and the channel started
        // again at once; a bill is held until the test finishes it.
        std::vector<std::string> taken;
        std::unique_ptr<IBillLoader> held;
        listener->onBill = [&](std::unique_ptr<IBillLoader> loader) {
            if (!loader->hasText()) {
                dynamic_cast<FileBillLoader&>(*loader).finish(false, false);
                listener->start();
                return true;
            }
            taken.push_back(loader->text());
            held = std::move(loader);
            return true;
        };
        listener->start();

        const int count = 200;
        auto billText = [](int i) { return "\x1b" "b bill " + std::to_string(i) + " \x1b" "e"; };
        std::atomic<int> next{0};  // the POS is at that bill: put in place, or its file opened
        std::atomic<bool> giveUp{false};
        std::thread pos([&] {
            const std::string temp = input + ".tmp";
            int last = -1;  // the file of the last bill, kept open to see whether it was taken
            struct stat lastFile {};
            auto takenByProgram = [&] {
                if (::flock(last, LOCK_SH | LOCK_NB) != 0) return true;  // the program holds it
                ::flock(last, LOCK_UN);
                struct stat named;
                return ::stat(input.c_str(), &named) != 0 || named.st_ino != lastFile.st_ino;
            };
            for (int i = 0; i < count && !giveUp; ++i) {
                if (last >= 0) {
                    while (!takenByProgram() && !giveUp) std::this_thread::sleep_for(200us);
                    ::close(last);
                }
                const std::string text = billText(i);
                if (pattern == Pattern::RenameIntoPlace) {
                    writeFile(temp, text);
                    last = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
                    ::fstat(last, &lastFile);
                    ::rename(temp.c_str(), input.c_str());
                    next = i + 1;
                    continue;
                }
                // Lock, then make sure the path still names the file that was locked.
                int fd = -1;
                for (bool first = true;; first = false) {
                    fd = ::open(input.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
                    if (first) next = i + 1;
                    ::flock(fd, LOCK_EX);
                    struct stat named;
                    if (::fstat(fd, &lastFile) == 0 && ::stat(input.c_str(), &named) == 0 &&
                        lastFile.st_ino == named.st_ino)
                        break;
                    ::close(fd);
                }
                ASSERT_EQ(::ftruncate(fd, 0), 0);
                ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
                ::flock(fd, LOCK_UN);
                last = fd;
            }
            if (last >= 0) ::close(last);
        });
        for (int k = 0; k < count; ++k) {
            if (!pumpUntil(mt, [&] { return held != nullptr; }, 10000ms)) break;
            // Bill k is finished only once the POS is at bill k + 1.
            if (k + 1 < count) pumpUntil(mt, [&] { return next > k + 1; }, 10000ms);
            dynamic_cast<FileBillLoader&>(*held).finish(true, false);
            held.reset();
            listener->start();
        }
        giveUp = true;
        mt.joinPumping(pos);
        std::vector<std::string> expected;
        for (int i = 0; i < count; ++i) expected.push_back(billText(i));
        EXPECT_EQ(taken, expected) << name;
        EXPECT_EQ(log.lines().size(), logged) << name << ": " << log.lines().back().second;
        listener.reset();
    }
}

// Closed while the owner cannot process bills (the printer does not work), the channel
// keeps looking: a bill file is handed over once it has been seen ready for the wait,
// so that the owner refuses it with its result written instead of processing it
// whenever the printer comes back. A plain stop leaves it alone however long.
TEST_F(TimerBillListenerTest, ClosedItHandsOverABillFileThatWaited) {
    ManualClock clock;
    make("", &clock);
    int waits = 0;  // bills told to the owner as waiting (it may try the printer meanwhile)
    listener->onBillWaiting = [&] { ++waits; };
    listener->stop();
    writeFile(input, "\x1b" "bbill\x1b" "e");
    clock.advance(10s);
    EXPECT_FALSE(listener->isRunning()) << "stopped: nothing looks at the file";

    listener->close(5s);
    for (int tick = 0; tick < 3; ++tick) {
        listener->onTimer();
        EXPECT_TRUE(listener->isRunning()) << "closed, it polls on";
        clock.advance(2s);
    }
    EXPECT_EQ(model.bills(), 0u) << "seen first at the first tick: 4 s of 5";
    EXPECT_EQ(waits, 1) << "told once, at its first tick";
    clock.advance(1s);
    listener->onTimer();
    ASSERT_EQ(model.bills(), 1u);
    EXPECT_EQ(model.texts()[0], "\x1b" "bbill\x1b" "e");
    EXPECT_FALSE(listener->isRunning()) << "one at a time: the owner closes or starts it again";

    // The owner refused it and finished the file; closed again, a new file waits its own time.
    auto* file = dynamic_cast<FileBillLoader*>(model.loaders().back().get());
    ASSERT_NE(file, nullptr);
    file->finish(false, true);
    EXPECT_FALSE(fs::exists(input));
    listener->close(5s);
    writeFile(input, "\x1b" "bnext\x1b" "e");
    listener->onTimer();
    clock.advance(4s);
    listener->onTimer();
    EXPECT_EQ(model.bills(), 1u);
    EXPECT_EQ(waits, 2) << "the new file told once";
    listener->start();
    listener->onTimer();
    EXPECT_EQ(model.bills(), 2u) << "started: taken at once";
}

// Whoever may open the input file can take its lock and hold it as long as it likes:
// past a few seconds the holder's process and account are logged, and past a bounded
// wait the bill is handed over to be refused, so the POS is told instead of waiting on.
// That file is not taken once the lock is let go (the POS was told it was refused);
// the bill written again is.
TEST_F(TimerBillListenerTest, ALockHeldPastAFewSecondsIsLoggedWithItsHolderAndTheBillRefusedInTime) {
    ManualClock clock;
    make("", &clock);
    writeFile(input, "\x1b" "bbill\x1b" "e");
    testsupport::LockHolder holder(input);
    ASSERT_TRUE(holder.locked());
    const std::string holderText = "is held locked by process " + std::to_string(holder.pid());
    const std::string account = "of the account ";
    const std::string uid = "(uid " + std::to_string(::geteuid()) + ")";
    listener->onTimer();
    clock.advance(TimerBillListener::kLockTellAfter - 1s);
    listener->onTimer();
    EXPECT_FALSE(log.contains(-1240, holderText)) << "not before a few seconds";
    clock.advance(1s);
    listener->onTimer();
    EXPECT_TRUE(log.contains(-1240, "Input file: " + input + " " + holderText));
    EXPECT_TRUE(log.contains(-1240, uid + " for more than 5 s: its bill is not taken while the lock is held"));
    EXPECT_TRUE(log.contains(-1240, account));
    clock.advance(TimerBillListener::kLockRefuseAfter - TimerBillListener::kLockTellAfter - 1s);
    listener->onTimer();
    EXPECT_EQ(model.bills(), 0u) << "the lock is still within its wait";

    clock.advance(1s);
    listener->onTimer();
    ASSERT_EQ(model.bills(), 1u) << "the POS is told within the bounded wait";
    try {
        (void)model.loaders().back()->load(false);
        ADD_FAILURE() << "a locked bill was loaded";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1240);
        EXPECT_NE(std::string(e.what()).find(holderText), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(uid + " for 20 s: its bill is not taken"), std::string::npos) << e.what();
    }
    EXPECT_EQ(testsupport::readFile(input), "\x1b" "bbill\x1b" "e") << "neither read nor taken away";

    holder.release();
    listener->start();
    listener->onTimer();
    EXPECT_EQ(model.bills(), 1u) << "the refused bill is not taken after the POS was told";
    writeFile(input, "\x1b" "bagain\x1b" "e");
    listener->onTimer();
    ASSERT_EQ(model.bills(), 2u);
    EXPECT_EQ(model.texts()[1], "\x1b" "bagain\x1b" "e");
}
