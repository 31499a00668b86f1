// The windowed program (ekasa-gui) on the end-to-end data folder, on Qt's offscreen
// platform: it shares the data-folder lock with the windowless program, a second
// windowed start asks the first to show itself through the restore socket, and a
// crashed holder leaves nothing that keeps the next start out.
#include "E2eFixture.h"
#include "PosSession.h"

#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace e2e;

namespace {

const std::string kStarted = "with windows; data folder";
const std::string kRefusal = "Aplikácia je už spustená";
const std::string kUnanswered = "did not answer the restore request";

}  // namespace

TEST_F(EndToEnd, OneProgramPerDataFolderWindowedOrNotAndACrashLeavesNoStaleClaim) {
    if (!windowedProgramBuilt()) GTEST_SKIP() << "built without ORVIK_GUI";
    // The last start is stopped during its start-up device read.
    ASSERT_NO_FATAL_FAILURE(shortenDeviceReadTime());
    auto first = startProgramNamed("ekasa-gui", "program.out");
    ASSERT_TRUE(first->started());
    ASSERT_TRUE(waitText(dir / "program.out", kStarted, 120s)) << programLog();

    // The windowless program is refused on the windowed one's folder.
    auto windowless = startProgram("windowless.out");
    EXPECT_EQ(windowless->waitExit(60s), std::optional<int>(1)) << readText(dir / "windowless.out");
    EXPECT_NE(readText(dir / "windowless.out").find(kRefusal), std::string::npos) << readText(dir / "windowless.out");

    // A second windowed start reaches the first through the restore socket, then shows
    // its box (nobody presses it offscreen: SIGTERM ends that start).
    auto second = startProgramNamed("ekasa-gui", "second.out");
    ASSERT_TRUE(waitText(dir / "second.out", kRefusal, 60s)) << readText(dir / "second.out");
    EXPECT_EQ(readText(dir / "second.out").find(kUnanswered), std::string::npos) << readText(dir / "second.out");
    second->signal(SIGTERM);
    EXPECT_TRUE(second->waitExit(30s).has_value()) << "a refused start ends on SIGTERM while its box shows";

    // The first is killed: its lock goes with the process, its socket file stays behind.
    first->signal(SIGKILL);
    ASSERT_TRUE(first->waitExit(30s).has_value());
    EXPECT_TRUE(std::filesystem::exists(data / "ekasa.restore"));
    auto again = startProgramNamed("ekasa-gui", "again.out");
    ASSERT_TRUE(waitText(dir / "again.out", kStarted, 120s)) << readText(dir / "again.out");
    // The new holder replaced the stale socket: a further start is answered again.
    auto third = startProgramNamed("ekasa-gui", "third.out");
    ASSERT_TRUE(waitText(dir / "third.out", kRefusal, 60s)) << readText(dir / "third.out");
    EXPECT_EQ(readText(dir / "third.out").find(kUnanswered), std::string::npos) << readText(dir / "third.out");
    third->signal(SIGTERM);
    EXPECT_TRUE(third->waitExit(30s).has_value());

    again->signal(SIGTERM);
    EXPECT_EQ(again->waitExit(30s), std::optional<int>(0)) << readText(dir / "again.out");
    EXPECT_NE(readText(dir / "again.out").find("QK7300WS stopped"), std::string::npos) << readText(dir / "again.out");
}

TEST_F(EndToEnd, ARefusedStartUpScriptIsAnErrorToldAtTheStart) {
    if (!windowedProgramBuilt()) GTEST_SKIP() << "built without ORVIK_GUI";
    ASSERT_NO_FATAL_FAILURE(shortenDeviceReadTime());
    // Another account may change it: it is not run, and that is an error of the start.
    std::ofstream(data / "startApp.bat") << "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n";
    ::chmod((data / "startApp.bat").c_str(), 0777);
    auto program = startProgramNamed("ekasa-gui", "program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitText(dir / "program.out", kStarted, 120s)) << programLog();
    const std::string told = "ErrNo: -999\tstartApp.bat was not run: other users may change";
    EXPECT_NE(programLog().find(told), std::string::npos) << programLog();
    EXPECT_NE(readText(data / "errorLog.txt").find(told), std::string::npos) << readText(data / "errorLog.txt");
    EXPECT_FALSE(std::filesystem::exists(data / "ran"));
    // Its box is closed by the stop like any other.
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

// A windowed start while the running one stops (its stop held by a sale whose exchange
// store the printer holds): it is not told to switch to the program that is ending; it
// says that program does not answer, waits for its end and then starts.
TEST_F(EndToEnd, AWindowedStartDuringAStopWaitsForItsEndAndStarts) {
    if (!windowedProgramBuilt()) GTEST_SKIP() << "built without ORVIK_GUI";
    auto first = startProgramNamed("ekasa-gui", "program.out");
    ASSERT_TRUE(first->started());
    ASSERT_TRUE(waitText(dir / "program.out", "Ready: bills are taken", 120s)) << programLog();
    ASSERT_TRUE(simulatorControl.hold("XO", 1, 8000));
    PosSession pos(posPort);
    ASSERT_TRUE(pos.connected());
    const std::string sale = "\x1B" "b^t\r\n^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n\x1B" "k 1.20\r\n\x1B" "P1 1.20\r\n\x1B" "e";
    ASSERT_TRUE(pos.send(sale));
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (serviceControl.requests().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(serviceControl.requests().empty()) << programLog();
    first->signal(SIGTERM);
    std::this_thread::sleep_for(500ms);  // the stop has begun; the sale still runs

    auto second = startProgramNamed("ekasa-gui", "second.out");
    ASSERT_TRUE(waitText(dir / "second.out", kStarted, 180s)) << readText(dir / "second.out") << programLog();
    const std::string told = readText(dir / "second.out");
    EXPECT_EQ(told.find(kRefusal), std::string::npos) << told;
    EXPECT_NE(told.find("does not answer (it is stopping or still starting): this start waits"), std::string::npos)
        << told;
    EXPECT_EQ(first->waitExit(30s), std::optional<int>(0)) << programLog();
    second->signal(SIGTERM);
    EXPECT_EQ(second->waitExit(60s), std::optional<int>(0)) << readText(dir / "second.out");
}

// The windowed program's stop with the printer hung after a sale (its secure store's
// session open) ends as quickly as the windowless one's: the session's close waits for
// the store's answer once, within the stop's short read time.
TEST_F(EndToEnd, AWindowedStopWithThePrinterFrozenTakesSeconds) {
    if (!windowedProgramBuilt()) GTEST_SKIP() << "built without ORVIK_GUI";
    auto program = startProgramNamed("ekasa-gui", "program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitText(dir / "program.out", "Ready: bills are taken", 120s)) << programLog();
    PosSession pos(posPort);
    ASSERT_TRUE(pos.connected());
    const std::string sale = "\x1B" "b^t\r\n^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n\x1B" "k 1.20\r\n\x1B" "P1 1.20\r\n\x1B" "e";
    // A sale registered online: one kept offline (the service answered late on a loaded
    // machine) is followed by the offline sending, whose CHDU read the frozen printer
    // would hold for its whole read time. Sold again until one is online.
    std::string result;
    for (int tries = 0; tries < 3; ++tries) {
        std::filesystem::remove(data / "info.json");
        ASSERT_TRUE(pos.send(sale));
        const auto end = std::chrono::steady_clock::now() + 120s;
        // The sale's own result (the start's record tells no bill type).
        while ((result = readText(data / "info.json")).find("\"billType\":\"PD\"") == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(100ms);
        ASSERT_NE(result.find("\"billType\":\"PD\""), std::string::npos) << programLog();
        if (result.find("OFFLINE") == std::string::npos) break;
        std::this_thread::sleep_for(5s);  // the offline sending after it
    }
    ASSERT_EQ(result.find("OFFLINE"), std::string::npos) << result;
    // The work after the sale (its device information, the notices) done: a CHDU read
    // in flight when the printer freezes takes its whole read time, stop or not.
    for (auto quiet = std::chrono::steady_clock::now() + 2s, end = quiet + 30s;
         std::chrono::steady_clock::now() < quiet && std::chrono::steady_clock::now() < end;) {
        const auto size = readText(data / "errorLog.txt").size();
        std::this_thread::sleep_for(500ms);
        if (readText(data / "errorLog.txt").size() != size) quiet = std::chrono::steady_clock::now() + 2s;
    }
    ASSERT_TRUE(simulatorControl.freeze());
    const auto began = std::chrono::steady_clock::now();
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(120s), std::optional<int>(0)) << programLog();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 8s) << programLog();
}
