/*
 * Runs SerialDisplay against a pseudo terminal and compares the bytes that arrive at the other
 * end. A single command is written at once and answers with an error text, empty on success. A job
 * runs in the background: it writes a clear byte, then the text and the QR bytes in repeated
 * passes until its time is up, the shared flag is set or it is stopped. The tests declare the port
 * and the flag before the display, so both outlive a job that the display's destructor still has
 * to end.
 */
#include "qr/QrConstants.h"
#include "qr/SerialDisplay.h"
#include "qr/PtyPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using qrtest::PtyPort;

namespace qr {
namespace {

// An unlisted rate is not moved to its nearest neighbour: 4800 becomes 115200 and not 9600, and
// 230400 comes down to it.
TEST(DisplayBaud, MapsTheFourRatesAndTakes115200ForTheRest) {
    struct Case {
        int32_t configured, expected;
    } cases[] = {{9600, 9600}, {19200, 19200}, {38400, 38400}, {57600, 57600},
                 {115200, 115200}, {4800, 115200}, {0, 115200}, {-1, 115200}, {230400, 115200}};
    for (const auto& c : cases) EXPECT_EQ(displayBaud(c.configured), c.expected) << c.configured;
}

TEST(SerialDisplay, WritesTheDisplayCommandsByteForByte) {
    PtyPort pty;
    ASSERT_TRUE(pty.ok());
    std::atomic<bool> stop{false};
    SerialDisplay display(Clock::system(), stop);
    struct Case {
        const char* name;
        // Strings built with an explicit length, because a literal would end at its first zero
        // byte. For the test text the length is the sum of three command prefixes (4, 4, 5) and
        // three lines of 14 bytes, line ends included.
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"clear", std::string(dspCmdClear), std::string("\x0C", 1)},
        {"restart", std::string(dspCmdRestart), std::string("\x02\x1D\xAA\x55", 4)},
        {"brightness 100%", std::string(dspCmdBrightness) + char(4), std::string("\x1F\x58\x04", 3)},
        {"code page", std::string(dspCmdCodePage), std::string("\x02\x43\x31", 3)},
        {"zero bytes inside", std::string("\x01\x00\x02", 3), std::string("\x01\x00\x02", 3)},
        {"test text", displayTestText(),
         std::string("\x1F\x24\x01\x01" "Test QR-Code\r\n\x1F\x24\x01\x02" "Orvik s.r.o.\r\n"
                     "\x02\x07\x1D\x03\x00" "www.orvik.sk\r\n", 4 + 14 + 4 + 14 + 5 + 14)},
    };
    // The bytes of one case are read back before the next is sent, so anything left over would
    // spoil the next comparison.
    for (const auto& c : cases) {
        EXPECT_EQ(display.sendCommand(pty.path(), 9600, c.bytes), "") << c.name;
        EXPECT_EQ(pty.readUntil(c.expected, 5s), c.expected) << c.name;
    }
    // An empty command opens and closes the port and writes nothing.
    EXPECT_EQ(display.sendCommand(pty.path(), 115200, ""), "");
    EXPECT_EQ(pty.drain(), "");
}

TEST(SerialDisplay, APortThatCannotOpenIsToldAndStartsNoJob) {
    std::atomic<bool> stop{false};
    SerialDisplay display(Clock::system(), stop);
    EXPECT_NE(display.sendCommand("/nonexistent/ttyX", 9600, "x"), "");
    EXPECT_NE(display.sendCommand("", 9600, "x"), "");
    // The failure has to come from startJob itself: a job in the background has no return value to
    // tell it with.
    EXPECT_NE(display.startJob("/nonexistent/ttyX", 9600, "t", "", 5s), "");
    EXPECT_FALSE(display.jobRunning());
}

// Runs one job to its end and returns everything it wrote.
std::string runJob(SerialDisplay& display, PtyPort& pty, std::string text, std::string qr,
                   std::chrono::milliseconds time) {
    EXPECT_EQ(display.startJob(pty.path(), 9600, std::move(text), std::move(qr), time), "");
    auto until = std::chrono::steady_clock::now() + 30s;
    std::string out;
    // Drains while it waits, since a full terminal would block the job's writes. The 30 seconds
    // keep a job that does not end from hanging the test.
    while (display.jobRunning() && std::chrono::steady_clock::now() < until) {
        out += pty.drain();
        std::this_thread::sleep_for(5ms);
    }
    // Stopping before the last drain lets it pick up what the job wrote after the loop last
    // looked.
    display.stopJob();
    return out + pty.drain();
}

TEST(SerialDisplay, DisplayJobWritesClearThenPassesUntilStopped) {
    PtyPort pty;
    ASSERT_TRUE(pty.ok());
    std::atomic<bool> stop{true};  // the flag ends a job after its first pass
    SerialDisplay display(Clock::system(), stop);
    const std::string qr = std::string(dspCmdQrPrefix) + "LINK\r\n";
    // With the flag set from the start there is exactly one pass, so the whole output can be
    // compared; the 60 seconds are not used up.
    EXPECT_EQ(runJob(display, pty, "AB", qr, 60s), "\x0C" "AB" + qr);
    EXPECT_EQ(runJob(display, pty, "AB", "", 60s), "\x0C" "AB");
    // The text goes up to its first zero byte.
    EXPECT_EQ(runJob(display, pty, std::string("A\0B", 3), "", 60s), "\x0C" "A");
}

TEST(SerialDisplay, APassedDeadlineWritesOnlyTheClearByte) {
    PtyPort pty;
    ASSERT_TRUE(pty.ok());
    std::atomic<bool> stop{false};
    SerialDisplay display(Clock::system(), stop);
    // The deadline is checked before the first pass but after the clear byte. The stop flag
    // differs: it still lets one pass through.
    EXPECT_EQ(runJob(display, pty, "AB", "QR", 0ms), "\x0C");
}

TEST(SerialDisplay, PassesRepeatUntilTheTimeIsUp) {
    PtyPort pty;
    ASSERT_TRUE(pty.ok());
    std::atomic<bool> stop{false};
    SerialDisplay display(Clock::system(), stop);
    std::string out = runJob(display, pty, "T", "Q", 1200ms);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out.substr(0, 1), "\x0C");
    std::string passes = out.substr(1);
    // How many passes fit into 1.2 seconds depends on the machine, so whole passes are checked and
    // not their number. An odd length would mean a pass cut in half.
    ASSERT_EQ(passes.size() % 2, 0u) << passes;
    for (std::size_t i = 0; i < passes.size(); i += 2) EXPECT_EQ(passes.substr(i, 2), "TQ");
}

TEST(SerialDisplay, ANewJobStopsTheRunningOneFirst) {
    PtyPort pty;
    ASSERT_TRUE(pty.ok());
    std::atomic<bool> stop{false};
    SerialDisplay display(Clock::system(), stop);
    ASSERT_EQ(display.startJob(pty.path(), 9600, "A", "", 600s), "");
    // Waits until the first job has really written, so that the second start meets a job at work.
    std::string out = pty.readUntil("\x0C" "A");
    // Also holds the second job to a single pass, which makes its output exactly the last two
    // bytes.
    stop = true;
    out += runJob(display, pty, "B", "", 600s);
    // The first job's output, then the second's whole: the two never interleave.
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out.substr(out.size() - 2), "\x0C" "B");
    std::string first = out.substr(0, out.size() - 2);
    EXPECT_EQ(first.substr(0, 1), "\x0C");
    EXPECT_EQ(first.substr(1), std::string(first.size() - 1, 'A'));
}

TEST(SerialDisplay, ADisplayThatNeverTakesTheBytesEndsTheWriteAtTheBound) {
    PtyPort pty;  // nobody reads the master: the line fills up and stays full
    ASSERT_TRUE(pty.ok());
    std::atomic<bool> stop{false};
    // The third argument bounds how long a write may wait for the line, here 200 ms.
    SerialDisplay display(Clock::system(), stop, 200ms);
    const std::string huge(4 << 20, 'X');
    // Reaching the bound is not told as an error: the text is empty although the bytes were not
    // all taken.
    EXPECT_EQ(display.sendCommand(pty.path(), 9600, huge), "");  // returns instead of hanging
    ASSERT_EQ(display.startJob(pty.path(), 9600, huge, "", 600s), "");
    // The job has 600 seconds but the test waits 60, so it passes only if the blocked write ends
    // the job early.
    auto until = std::chrono::steady_clock::now() + 60s;
    while (display.jobRunning() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(display.jobRunning());
}

TEST(SerialDisplay, TeardownStopsARunningJob) {
    PtyPort pty;
    ASSERT_TRUE(pty.ok());
    std::atomic<bool> stop{false};
    auto started = std::chrono::steady_clock::now();
    {
        // The inner scope destroys the display while its 600 second job runs; the destructor must
        // end the job and not wait for it.
        SerialDisplay display(Clock::system(), stop);
        ASSERT_EQ(display.startJob(pty.path(), 9600, "A", "Q", 600s), "");
        pty.readUntil("A");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

}  // namespace
}  // namespace qr
