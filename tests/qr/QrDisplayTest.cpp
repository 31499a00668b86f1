/*
 * Covers the customer display side of the QR module, from the text lines and bytes up to the
 * window and the serial port driven through TDMQ. The fixture builds a module on a temporary
 * folder, sets the shared settings and hands it a recording window, while a pseudo-terminal takes
 * what goes to the serial display. A test then runs a request or command and compares the recorded
 * window calls, the bytes at the terminal, the message boxes and the printQrSlip flag. The
 * remaining tests check the port list and the mode names.
 */
#include "qr/QrConstants.h"
#include "qr/QrDisplay.h"
#include "foundation/SerialLine.h"
#include "qr/TDMQ.h"
#include "qr/PtyPort.h"
#include "qr/QrTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;

namespace qr {
namespace {

// "Celkom EUR" has 10 characters and "12.50" has 5, so five blanks go in front. A second line
// given by the caller wins over the amount and turns text mode on.
TEST(DisplayLines, PadsTheAmountToEndWhereLineOneEnds) {
    struct Case {
        const char* line1;
        const char* line2;
        double amount;
        const char* expected2;
        bool textMode;
    } cases[] = {
        {"Celkom EUR", "", 12.5, "     12.50", false},
        {"ab", "", 1234.5, "1234.50", false},  // nothing cut when line 1 is shorter
        {"Celkom EUR", "Dakujeme", 12.5, "Dakujeme", true},
        {"", "", 0, "0.00", false},
    };
    for (const auto& c : cases) {
        DisplayLines d = displayLines(c.line1, c.line2, c.amount);
        EXPECT_EQ(d.line1, c.line1);
        EXPECT_EQ(d.line2, c.expected2) << c.line1 << "|" << c.line2;
        EXPECT_EQ(d.textMode, c.textMode);
    }
}

TEST(DisplayBytes, SerialTextAndQrCommand) {
    // The 14 bytes are two 4-byte position commands, two 2-byte texts and the CRLF between them.
    EXPECT_EQ(displaySerialText("L1", "L2"), std::string("\x1F\x24\x01\x01L1\r\n\x1F\x24\x01\x02L2", 14));
    EXPECT_EQ(displayQrBytes(""), "");
    // The 16 bytes are the 5-byte prefix, 9 of data and the CRLF; the length keeps the NUL that
    // ends the prefix. No data gives no command at all.
    EXPECT_EQ(displayQrBytes("https://x"), std::string("\x02\x07\x1D\x03\x00https://x\r\n", 16));
}

// The calls are kept in order beside the contents, so a test can tell a show from a close followed
// by a show.
class RecordingDisplay final : public ICustomerDisplay {
public:
    void show(const CustomerDisplayContent& c) override { calls.push_back("show"), shown.push_back(c); }
    void close() override { calls.push_back("close"); }
    void startCloseTimer() override { calls.push_back("timer"); }
    std::vector<std::string> calls;
    std::vector<CustomerDisplayContent> shown;
};

class QrDisplayModule : public ::testing::Test {
protected:
    void SetUp() override { QrSettingsLocator::reset(); }
    // The settings are shared by the whole process, so they are reset around each test, here only
    // after the module that uses them is gone.
    void TearDown() override {
        module.reset();
        QrSettingsLocator::reset();
    }
    // May be called repeatedly in one test: the old module is destroyed before its file is
    // rewritten. The settings are changed after the new module is built, so nothing its
    // constructor does can replace them.
    TDMQ& create(bool showWindow, bool enable, const std::string& port) {
        module.reset();
        testsupport::writeFile(dir / "pavrix.ini", "[QR_CODE]\r\nQR_ENABLE=0\r\n");
        module = std::make_unique<TDMQ>(dir.path().string());
        QrSettingsLocator::update([&](QrSettings& s) {
            s.showWindow = showWindow;
            s.pd500.enable = enable;
            s.pd500.port = port;
            s.pd500.baud = 9600;
            s.pd500.head = "HEAD";
            s.pd500.foot = "FOOT";
        });
        module->customerDisplay = view;
        return *module;
    }
    testsupport::TempDir dir;
    qrtest::ScopedUi ui;
    qrtest::PtyPort pty;
    std::shared_ptr<RecordingDisplay> view = std::make_shared<RecordingDisplay>();
    // Declared last and so destroyed first, before the window, the terminal and the folder it was
    // given.
    std::unique_ptr<TDMQ> module;
};

TEST_F(QrDisplayModule, DisplayRequestDrivesTheWindowAndTheSerialDisplay) {
    ASSERT_TRUE(pty.ok());
    TDMQ& m = create(true, true, pty.path());
    m.request.setType("DISPLAY");
    m.request.data = "QRDATA";
    m.request.value = 12.5;
    m.request.line1 = "Celkom EUR";
    m.request.showOnDsp = false;  // the DISPLAY request does not look at it
    m.request.timeout = 60;
    m.stopDisplay = true;  // one pass
    EXPECT_EQ(m.displayRequest(), 6);
    EXPECT_FALSE(m.printQrSlip);
    // The window takes the request where it stands: no close before the show.
    ASSERT_EQ(view->calls, (std::vector<std::string>{"show"}));
    // The request's timeout is in seconds and reaches the window in milliseconds: 60 becomes
    // 60000.
    EXPECT_EQ(view->shown[0],
              (CustomerDisplayContent{"HEAD", "FOOT", "QRDATA", "Celkom EUR", "     12.50", false, 60000}));
    // The port gets the clear command, then both text lines, then the QR command.
    const std::string expected = "\x0C" + displaySerialText("Celkom EUR", "     12.50") + displayQrBytes("QRDATA");
    EXPECT_EQ(pty.readUntil(expected), expected);
    EXPECT_TRUE(ui->messages().empty());
}

// The serial display is used only when the settings enable it and the caller asks for it. When
// either is missing the slip carries the code and no writer thread starts, whether or not the
// window shows it.
TEST_F(QrDisplayModule, WithoutTheSerialDisplayTheSlipIsPrinted) {
    struct Case {
        bool showWindow, enable, serial;
        std::size_t calls;
    } cases[] = {{true, false, true, 1}, {false, true, false, 0}, {false, false, true, 0}};
    for (const auto& c : cases) {
        TDMQ& m = create(c.showWindow, c.enable, pty.path());
        view->calls.clear();
        EXPECT_EQ(m.showQrCode("Q", 1, "L1", "L2", 1000, c.serial), 6);
        EXPECT_TRUE(m.printQrSlip);
        EXPECT_FALSE(m.displayThreadRunning());
        EXPECT_EQ(view->calls.size(), c.calls);
    }
    // Read once after the loop, so it covers all three cases.
    EXPECT_EQ(pty.drain(), "");
}

// A port that does not open raises a box, but the request still answers 6 and falls back to the
// printed slip.
TEST_F(QrDisplayModule, APortThatCannotOpenIsToldAndTheSlipIsPrinted) {
    TDMQ& m = create(false, true, "/nonexistent/ttyQR");
    EXPECT_EQ(m.showQrCode("Q", 1, "L1", "", 1000, true), 6);
    EXPECT_TRUE(m.printQrSlip);
    const std::string text = "Chyba s\xE9" "rioveho portu: S\xE9" "riov\xFD" " port /nonexistent/ttyQR neexistuje alebo je dr\x9E"
                             "an\xFD" " inou aplik\xE1" "ciou.";
    EXPECT_EQ(ui->messages(), std::vector<std::string>{text});
    // The settings page's commands: told only when asked to; the test always.
    EXPECT_FALSE(m.sendDisplayCommand(std::string(dspCmdClear), false));
    EXPECT_EQ(ui->messages().size(), 1u);
    EXPECT_FALSE(m.sendDisplayCommand(std::string(dspCmdClear), true));
    EXPECT_FALSE(m.testDisplay("/nonexistent/ttyQR"));
    // One box from showQrCode, one from the command that asked to be told and one from the test;
    // the silent command added none.
    EXPECT_EQ(ui->messages().size(), 3u);
}

// The two calls use the port one after the other. testDisplay sends the clear command ahead of its
// text, so the terminal must hold restart, clear and text in that order.
TEST_F(QrDisplayModule, SettingsPageCommandsReachThePort) {
    ASSERT_TRUE(pty.ok());
    TDMQ& m = create(false, true, pty.path());
    EXPECT_TRUE(m.sendDisplayCommand(std::string(dspCmdRestart), true));
    EXPECT_TRUE(m.testDisplay(pty.path()));
    const std::string expected = std::string(dspCmdRestart) + "\x0C" + displayTestText();
    EXPECT_EQ(pty.readUntil(expected), expected);
}

// An empty second line stays empty here instead of being filled with an amount, and text mode is
// on. With the window switched off in the settings nothing is shown.
TEST_F(QrDisplayModule, ShowOnDisplayFormLeftAlignsWithoutQr) {
    TDMQ& m = create(true, false, "");
    m.showOnDisplayForm("Platba  POTVRDENA", "", 7000);
    ASSERT_EQ(view->shown.size(), 1u);
    EXPECT_EQ(view->shown[0], (CustomerDisplayContent{"HEAD", "FOOT", "", "Platba  POTVRDENA", "", true, 7000}));
    TDMQ& off = create(false, false, "");
    view->shown.clear();
    off.showOnDisplayForm("x", "", 7000);
    EXPECT_TRUE(view->shown.empty());
}

TEST_F(QrDisplayModule, TeardownWithARunningDisplayJobIsClean) {
    ASSERT_TRUE(pty.ok());
    TDMQ& m = create(false, true, pty.path());
    // Ten minutes of display time, so the writer is certain to be still at work when the module is
    // destroyed.
    EXPECT_EQ(m.showQrCode("Q", 1, "L1", "L2", 600000, true), 6);
    EXPECT_TRUE(m.displayThreadRunning());
    // Waits for the writer's text, so the teardown meets a writer that has already used the port.
    pty.readUntil("L2");
    module.reset();  // stops and joins the writer
}

// The port and rate in the shared settings must reach the PD500 object even when the file gives
// nothing.
TEST_F(QrDisplayModule, LoadConfigHandsPortAndRateToThePd500EvenWhenReadingFails) {
    TDMQ& m = create(false, false, "/dev/ttyUSB7");
    QrSettingsLocator::update([](QrSettings& s) { s.pd500.baud = 19200; });
    // A directory under the file's name makes both reading and writing fail, also for a user whom
    // file permissions would not stop.
    std::filesystem::remove(dir / "pavrix.ini");
    std::filesystem::create_directory(dir / "pavrix.ini");  // cannot be read or written
    EXPECT_FALSE(m.loadConfig());
    EXPECT_EQ(m.pd500.port, "/dev/ttyUSB7");
    EXPECT_EQ(m.pd500.baud, 19200);
    EXPECT_FALSE(m.saveConfig());
    std::filesystem::remove(dir / "pavrix.ini");
    testsupport::writeFile(dir / "pavrix.ini", "[PD500]\r\nPORT=/dev/pts/77\r\nBAUD=38400\r\n");
    EXPECT_TRUE(m.loadConfig());
    // With a real file back in place its values replace the ones set in memory.
    EXPECT_EQ(m.pd500.port, "/dev/pts/77");
    EXPECT_EQ(m.pd500.baud, 38400);
    EXPECT_TRUE(m.saveConfig());
}

// A null list is refused, and a given list is replaced, not added to, so the stale entry must
// vanish. An empty result is valid, as the machine may have no serial device.
TEST(ListSerialPorts, ListsSerialDevicesNotPseudoTerminalsAndRefusesNoList) {
    qrtest::PtyPort pty;
    ASSERT_TRUE(pty.ok());
    EXPECT_FALSE(listSerialPorts(nullptr));
    std::vector<std::string> ports{"stale"};
    ASSERT_TRUE(listSerialPorts(&ports));
    EXPECT_EQ(std::find(ports.begin(), ports.end(), pty.path()), ports.end());
    for (const auto& p : ports)
        EXPECT_TRUE(p.rfind("/dev/ttyS", 0) == 0 || p.rfind("/dev/ttyUSB", 0) == 0 || p.rfind("/dev/ttyACM", 0) == 0)
            << p;
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
    EXPECT_EQ(std::find(ports.begin(), ports.end(), "stale"), ports.end());
}

// Here ORVIK_ESC falls to 0, although qrModeIndex knows it as 7. The name itself is kept as
// received, even when it selects no mode.
TEST(QrModeFromName, ExactNamesOneToSixElseNone) {
    struct Case {
        const char* name;
        int32_t mode;
    } cases[] = {{"PAVRIX", 1}, {"PAYME", 2}, {"QRCODE", 3}, {"NOTIFY", 4}, {"DISPLAY", 5}, {"ORVIK_JS", 6},
                 {"ORVIK_ESC", 0}, {"NONE", 0}, {"pavrix", 0}, {"", 0}, {" DISPLAY", 0}};
    for (const auto& c : cases) {
        QrRequest r;
        r.setType(c.name);
        EXPECT_EQ(r.mode, c.mode) << c.name;
        EXPECT_EQ(r.type, c.name);
    }
}

}  // namespace
}  // namespace qr
