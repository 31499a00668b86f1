#include "IntakeTestSupport.h"
#include "config/Configuration.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "intake/TimerBillListener.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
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

    TimerBillListener& make(const std::string& prefix = "") {
        listener = std::make_unique<TimerBillListener>(input, 10, prefix, false, ListenerServices{&mt, nullptr});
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
