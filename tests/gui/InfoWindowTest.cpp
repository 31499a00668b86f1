/*
 * Checks the text, buttons and versions link of an InfoWindow fed by a scripted model, a fixed
 * clock and recording service callbacks. A test sets the model's answers, hands the model over
 * with setModel, shows the window and pumps the main thread until the device has been read, then
 * compares the text line by line. The device questions and the page check run beside the main
 * thread, so tests look at their results only after pumping events. The configuration is global
 * and is therefore filled before and reset after each test.
 */
#include "GuiFakes.h"

#include "config/Configuration.h"
#include "foundation/Certificates.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "gui/common/QtMainThread.h"
#include "gui/main/InfoWindow.h"
#include "gui/main/LocalAddress.h"
#include "support/TestPki.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPushButton>
#include <QSysInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace orvik::zk7300;
using namespace guitest;
using gui::InfoWindow;

namespace {

constexpr int64_t kNow = 1784014200;  // 2026-07-14 09:30 in Bratislava

// The window is a member, so it is built before SetUp fills the configuration. The configured
// paths and addresses can appear in the text only because the window reads them later, when shown.
class InfoWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigLocator::reset();
        ConfigLocator::update([](AppConfig& c) {
            c.printerType = 1;
            c.tcpHost = "192.168.1.50";
            c.tcpPort = 9100;
            c.listenerType = 1;
            c.tcpListener.setHost("127.0.0.1");
            c.tcpListener.setPort(2121);
            c.paths.inputPath = "/srv/pos/in.txt";
            c.paths.infoPath = "/srv/pos/info";
            c.paths.debugPath = "/srv/pos/debug";
            c.paths.errPath = "/srv/pos/err";
        });
        model.chduInfo = "CHDU7301 1.3.4";
        model.chduId = "0A1B2C3D 4E5F6071";
        model.chduRecord.processorVersion = "2.07";
        // Seven rates, and the VAT line prints the zeros too: "DPH: 23,19,5,0,0,0,0 ".
        model.vatRates = {23, 19, 5, 0, 0, 0, 0};
        model.printerInfo = "130";
    }
    void TearDown() override { ConfigLocator::reset(); }

    // Called from the initialiser of the window member. The callbacks capture the fixture, so what
    // they record stays readable after a window is gone.
    InfoWindow::Services services() {
        InfoWindow::Services s;
        s.clock = &clock;
        s.programFolder = "/opt/orvik";
        s.versionsPage = "https://127.0.0.1:4443/versions";
        // Runs on a worker thread and writes to the fixture without a lock; tests read these
        // members once waitForCheck has seen the check end.
        s.pageCheck = [this](const std::string& url) {
            checkedUrls.push_back(url);
            checkedOnMain = std::this_thread::get_id() == mainId;
            return pageAnswers;
        };
        s.openUrl = [this](const std::string& url) { opened.push_back(url); };
        return s;
    }

    // Lines wrapped on screen are not split here, as toPlainText has a line break only between
    // paragraphs. An index is therefore a line of the text, whatever the window's width.
    QStringList lines() { return window.memoInfo()->toPlainText().split(QLatin1Char('\n')); }
    // Shown, and the device's answers in the text.
    void showRead() {
        window.show();
        // Showing the window starts the device questions, and their answers need the main thread
        // to be pumped. A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(pumpUntil(mt, [&] { return !window.deviceBusy(); }));
    }

    // A signing identity whose certificate ends `daysLeft` days after the clock's now.
    std::shared_ptr<const Pkcs12Identity> identityEnding(double daysLeft) {
        auto key = testsupport::sharedRsaKey(1);
        testsupport::CertRequest wanted;
        wanted.subject = {{"CN", "Pokladnica"}};
        // Starting 300 days back keeps the period valid even for a certificate that has already
        // ended: with -1.5 days left it still spans 298.5 days.
        wanted.notBefore = kNow - 86400 * 300;
        // The fraction is kept as seconds: 10.7 days are 924480 s, which leads from 14 July 09:30
        // to 25 July 02:18 Bratislava time.
        wanted.notAfter = kNow + static_cast<time_t>(daysLeft * 86400);
        auto cert = testsupport::makeCertificate(wanted, key.get());
        std::string p12 = testsupport::makePkcs12(cert.get(), key.get(), "pw", testsupport::P12Cipher::Modern);
        return std::make_shared<const Pkcs12Identity>(reinterpret_cast<const uint8_t*>(p12.data()),
                                                      static_cast<int32_t>(p12.size()), "pw");
    }

    void waitForCheck() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Events are processed while waiting, since blocking the main thread would hold up
        // whatever the check hands back to it. After five seconds the assertion fails instead of
        // the loop running on.
        while (window.checking() && std::chrono::steady_clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(window.checking());
    }

    ManualClock clock{Clock::SystemTime{std::chrono::seconds{kNow}}};
    ScriptedModel model{{}};
    ScriptedDialogs dialogs;
    std::vector<std::string> checkedUrls;
    std::vector<std::string> opened;
    bool pageAnswers = true;
    // Starts as true, so a check that was not called at all also fails the test that expects
    // false.
    bool checkedOnMain = true;
    std::thread::id mainId = std::this_thread::get_id();
    QtMainThread mt;
    // Declared last on purpose: services() needs the clock and mainId ready, and the window is
    // destroyed before the clock, the model and the lists its callbacks write to.
    InfoWindow window{mt, services()};
};

// No setModel call, so after the four head lines the text has just the notice that the application
// is not initialised.
TEST_F(InfoWindowTest, WithoutAModelOnlyTheHeadAndTheNotice) {
    showRead();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Info QK7300WS Integračné prostredie"));
    const QStringList l = lines();
    ASSERT_EQ(l.size(), 5) << l.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(l[0].startsWith(QSysInfo::prettyProductName()));
    EXPECT_TRUE(l[0].contains(QSysInfo::kernelVersion()));
    EXPECT_EQ(l[1], QString());
    EXPECT_EQ(l[2], QStringLiteral("ORVIK    QK7300WS    3.3.0 "));
    EXPECT_EQ(l[3], QStringLiteral("Integračné prostredie"));
    EXPECT_EQ(l[4], QStringLiteral("Aplikácia nie je inicializovaná"));
    // Shown again: the same caption and text, nothing appended twice.
    window.hide();
    showRead();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Info QK7300WS Integračné prostredie"));
    EXPECT_EQ(lines().size(), 5);
}

TEST_F(InfoWindowTest, ChduLineShowsChduCertificateAndVatLines) {
    model.type = 1;
    // The 10.7 days left are shown as 10 whole days, and are few enough to bring the warning
    // lines.
    model.identity = identityEnding(10.7);
    window.setModel(&model);
    showRead();
    // Opened at its first line, not scrolled to the end by the appending.
    EXPECT_EQ(window.memoInfo()->textCursor().position(), 0);
    EXPECT_EQ(window.memoInfo()->verticalScrollBar()->value(), 0);
    const QStringList l = lines();
    const QStringList expected = {
        QString(), QStringLiteral("[ Podporované CHDU ]"), QStringLiteral("CHDU7301   1.3.2"),
        QStringLiteral("CHDU7301   1.3.3"), QStringLiteral("CHDU7301   1.3.4"),
        QStringLiteral("Verzia pripojeného CHDU:  CHDU7301 1.3.4"), QStringLiteral("CHDU SN:  0A1B2C3D 4E5F6071"),
        QStringLiteral("Verzia uProc:  2.07"), QString(), QStringLiteral("[ Certifikát ]"),
        QStringLiteral("!!! POZOR !!!"), QStringLiteral("Platnosť certifikátu sa blíži ku koncu."), QString(),
        QStringLiteral("Platnosť certifikátu: 10 dní")};
    // The four head lines are skipped, then come 14 expected lines at 4 to 17 and the two dates at
    // 18 and 19. Checking the size first keeps the indexing below within the list.
    ASSERT_GE(l.size(), 4 + expected.size() + 2);
    for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(l[4 + i], expected[i]) << "line " << 4 + i;
    int at = 4 + static_cast<int>(expected.size());
    // Only the beginnings are compared, so the time of day is left out. The end date is the 25th,
    // 10.7 days after the fixed now.
    EXPECT_TRUE(l[at].startsWith(QStringLiteral("Od:  Deň: "))) << l[at].toStdString();
    EXPECT_TRUE(l[at + 1].startsWith(QStringLiteral("Do:  Deň: 25 Mesiac: 7 Rok: 2026"))) << l[at + 1].toStdString();
    const QStringList tail = {QString(),
                              QStringLiteral("[ Nastavenia načítané z QK7300WS ]"),
                              QStringLiteral("DPH: 23,19,5,0,0,0,0 "),
                              QString(),
                              QStringLiteral("[ Premenné aplikácie QK7300WS ]"),
                              QStringLiteral("Komunikácia Aplikácia <----> QK7300WS"),
                              QStringLiteral("TCP Server: 127.0.0.1 : 2121"),
                              QString(),
                              QStringLiteral("[ Komunikácia s tlačiarňou ]"),
                              QStringLiteral("TCP/IP: 192.168.1.50, Port: 9100"),
                              QString(),
                              QStringLiteral("[ Umiestnenie súborov ]"),
                              QStringLiteral("Adresár aplikácie: /opt/orvik"),
                              QStringLiteral("Vstupný súbor: /srv/pos/in.txt"),
                              QStringLiteral("Info adresár:  /srv/pos/info"),
                              QStringLiteral("Ladiaci súbor: /srv/pos/debug"),
                              QStringLiteral("Chybový súbor: /srv/pos/err")};
    at += 2;
    ASSERT_EQ(l.size(), at + tail.size()) << l.join(QLatin1Char('|')).toStdString();
    for (int i = 0; i < tail.size(); ++i) EXPECT_EQ(l[at + i], tail[i]) << "line " << at + i;
    EXPECT_TRUE(dialogs.boxes.empty());
}

// The three states without a warning: no certificate, one with 200 days left and one that has
// already ended, which gets its own line instead of the warning.
TEST_F(InfoWindowTest, CertificateStates) {
    model.type = 1;
    window.setModel(&model);
    struct Row {
        const char* name;
        std::optional<double> daysLeft;
        const char* line;  // the line after "[ Certifikát ]"
    };
    const Row rows[] = {
        {"none", std::nullopt, "Platnosť certifikátu: (nenačítaný)"},
        {"far", 200.2, "Platnosť certifikátu: 200 dní"},
        {"ended", -1.5, "Platnosť certifikátu skončila:  Deň: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model.identity = row.daysLeft ? identityEnding(*row.daysLeft) : nullptr;
        // Hiding and showing again makes the window ask the model anew, so each row's identity
        // reaches the text. In the first round the window is not yet shown and hide changes
        // nothing.
        window.hide();
        showRead();
        const QStringList l = lines();
        const auto heading = l.indexOf(QStringLiteral("[ Certifikát ]"));
        ASSERT_GE(heading, 0);
        EXPECT_TRUE(l[heading + 1].startsWith(QString::fromUtf8(row.line))) << l[heading + 1].toStdString();
        EXPECT_FALSE(l.contains(QStringLiteral("!!! POZOR !!!")));
    }
}

TEST_F(InfoWindowTest, FiscalPrinterHasFirmwareButNoChduCertificateOrVat) {
    model.type = 2;
    window.setModel(&model);
    showRead();
    const QStringList l = lines();
    ASSERT_GE(l.size(), 7);
    // Printer type 2 puts the firmware line straight after the head, with no blank line between.
    // The certificate heading follows, but with nothing under it.
    EXPECT_EQ(l[4], QStringLiteral("Verzia Firmware: ZT7300 ver. 1.30"));
    EXPECT_EQ(l[5], QStringLiteral("[ Certifikát ]"));
    EXPECT_EQ(l[6], QStringLiteral("[ Premenné aplikácie QK7300WS ]"));
    for (const QString& line : l) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("CHDU"))) << line.toStdString();
        EXPECT_FALSE(line.startsWith(QStringLiteral("DPH"))) << line.toStdString();
    }
}

TEST_F(InfoWindowTest, FirmwareAndConnectionLines) {
    // For type 2 a dot goes in after the first character: "130" gives "1.30", "1" gives "1." and
    // an empty answer just ".". Type 0 shows the model's text as it is, converted from code page
    // 1250, and type 1 has no firmware line.
    EXPECT_EQ(InfoWindow::firmwareText(2, "130"), QStringLiteral("Verzia Firmware: ZT7300 ver. 1.30"));
    EXPECT_EQ(InfoWindow::firmwareText(2, "1"), QStringLiteral("Verzia Firmware: ZT7300 ver. 1."));
    EXPECT_EQ(InfoWindow::firmwareText(2, ""), QStringLiteral("Verzia Firmware: ZT7300 ver. ."));
    EXPECT_EQ(InfoWindow::firmwareText(1, "130"), QString());
    EXPECT_EQ(InfoWindow::firmwareText(0, utf8ToCp1250("Tlačiareň nie je")), QStringLiteral("Verzia Firmware: Tlačiareň nie je"));

    // A local configuration handed straight to the two text methods; the global one filled in
    // SetUp plays no part here.
    AppConfig c;
    // Without a model both lines are empty.
    c.printerType = 3;
    EXPECT_EQ(window.printerConnectionText(c), QString());
    window.setModel(&model);
    struct Row {
        int printer;
        int listener;
        bool useMsg;
        int handshake;
        const char* pos;
        const char* link;
    };
    // The printer type picks the link text and the listener type the text for the cash register
    // side, where useMsg chooses between timer and messages for files. Printer type -1 empties
    // both, even with a TCP listener. For the serial port, handshake 0 is DTR/DSR, 1 is RTS/CTS
    // and 2 is NONE.
    const Row rows[] = {
        {-1, 1, false, 0, "", ""},
        {0, 0, false, 1, "Súbor <-----> Timer", "RS232: /dev/ttyS0, Baud: 115200, Handshake: RTS/CTS"},
        {0, 0, true, 0, "Súbor <-----> WindowsMessages", "RS232: /dev/ttyS0, Baud: 115200, Handshake: DTR/DSR"},
        {0, 2, false, 2, "", "RS232: /dev/ttyS0, Baud: 115200, Handshake: NONE"},
        {1, 1, false, 0, "TCP Server: 127.0.0.1 : 3000", "TCP/IP: 10.0.0.7, Port: 4000"},
        {2, 1, false, 0, "TCP Server: 127.0.0.1 : 3000", ""},
        {3, 1, false, 0, "TCP Server: 127.0.0.1 : 3000", "MOXA: IP = DOROBIT"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.printer);
        c.printerType = row.printer;
        c.listenerType = row.listener;
        c.useMsg = row.useMsg;
        c.comHandshake = row.handshake;
        c.comPort = "/dev/ttyS0";
        c.baud = 115200;
        c.tcpHost = "10.0.0.7";
        c.tcpPort = 4000;
        c.tcpListener.setHost("0.0.0.0");
        c.tcpListener.setPort(3000);
        EXPECT_EQ(window.posConnectionText(c), QString::fromUtf8(row.pos));
        EXPECT_EQ(window.printerConnectionText(c), QString::fromUtf8(row.link));
    }
    // The address shown is the one listened on: loopback above (the configured host
    // is not what the listener binds), this computer's once an allowed peer is listed.
    c.tcpListener.setFiltering(true);
    c.tcpListener.addPeer("10.0.0.9", true);
    // The expected address comes from localIpAddress() itself, so the test holds on a computer
    // with any address.
    EXPECT_EQ(window.posConnectionText(c),
              QStringLiteral("TCP Server: ") + QString::fromStdString(gui::localIpAddress()) + QStringLiteral(" : 3000"));
}

TEST_F(InfoWindowTest, AFailingModelQuestionEndsTheTextAtItsLineAndIsShown) {
    model.type = 1;
    model.chduFailure = FmException(-1013, utf8ToCp1250("CHDU neodpovedá"));
    window.setModel(&model);
    showRead();
    const QStringList l = lines();
    // The text stops before the processor version line: the lines already answered stay, while
    // VAT, connections and folders are missing too. The code page 1250 message must reach the box
    // as readable text.
    EXPECT_EQ(l.last(), QStringLiteral("CHDU SN:  0A1B2C3D 4E5F6071"));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("CHDU neodpovedá"));
    EXPECT_TRUE(window.isVisible());
}

// With the printer gone the device's answers take their time-outs: the window shows its
// head at once while they are asked beside the main thread, and the failure, the
// printer that cannot be reached, ends the text at its line and is told.
// A long line (the model's answer without a printer link stands in the firmware line)
// is shown whole, wrapped at the window's edge with its words unchanged.
TEST_F(InfoWindowTest, ALongLineIsShownWholeWithinTheWindow) {
    model.type = 0;
    // The line break inside the answer makes two lines of it, so the check below looks for the
    // first one alone, as an exact line.
    model.printerInfo = utf8ToCp1250("Nemáte vybratý typ komunikácie s tlačiarňou.\r\n"
                                     "            (OFF / ON)   voľba pripojenia neaktívna");
    window.setModel(&model);
    showRead();
    EXPECT_TRUE(lines().contains(QString::fromUtf8("Verzia Firmware: Nemáte vybratý typ komunikácie s tlačiarňou.")))
        << lines().join(QLatin1Char('|')).toStdString();
    // Lets pending layout work finish before the scroll bar is read. A maximum of 0 means there is
    // nothing to scroll to sideways.
    QApplication::processEvents();
    EXPECT_EQ(window.memoInfo()->horizontalScrollBar()->maximum(), 0) << "a line reaches past the window's edge";
}

TEST_F(InfoWindowTest, WithThePrinterGoneTheWindowStaysAliveAndTellsThePrinter) {
    model.type = 1;
    const char* const unreachable = "CHDU neodpovedá: tlačiareň nie je dostupná.";
    model.chduFailure = FmException(-1265, utf8ToCp1250(unreachable));
    // Holds the model's chduInfoText call until release(), which stands in for a slow time-out. It
    // must be in place before show() starts the questions.
    HeldDeviceCall held(model, "chduInfoText");
    window.setModel(&model);
    const auto before = std::chrono::steady_clock::now();
    window.show();
    ASSERT_TRUE(mainThreadAnswers(mt, before));
    // While the call is held only the head is there; none of the device's lines has been added,
    // and the busy cursor tells the user that work goes on.
    EXPECT_EQ(lines().last(), QStringLiteral("Integračné prostredie"));
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    EXPECT_TRUE(dialogs.boxes.empty());

    held.release();
    // After the release the main thread must be pumped to take in the failure; only then are the
    // cursor, the last line and the box final.
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window.deviceBusy(); }));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(lines().last(), QStringLiteral("CHDU SN:  0A1B2C3D 4E5F6071"));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8(unreachable));
}

TEST_F(InfoWindowTest, EscapeClosesAndTheSystemToolButtonsAreHidden) {
    // A child widget counts as visible only when its window is shown, so without this the three
    // hidden buttons would pass for the wrong reason.
    showRead();
    EXPECT_FALSE(window.buttonLoad()->isVisible());
    EXPECT_FALSE(window.buttonHardware()->isVisible());
    EXPECT_FALSE(window.buttonInfo()->isVisible());
    EXPECT_TRUE(window.buttonVersion()->isVisible());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The key goes to the text box, not the window, so this proves that Escape closes the window
    // from there as well. sendEvent delivers at once, so no pumping is needed.
    QApplication::sendEvent(window.memoInfo(), &escape);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(InfoWindowTest, VersionsOpensThePageOnlyWhenItAnswers) {
    // The handler is called directly and the window is not shown, so no device questions mix with
    // the page check.
    window.buttonVersionClick();
    waitForCheck();
    EXPECT_FALSE(checkedOnMain);
    ASSERT_EQ(checkedUrls.size(), 1u);
    EXPECT_EQ(checkedUrls[0], "https://127.0.0.1:4443/versions");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://127.0.0.1:4443/versions");

    pageAnswers = false;
    window.buttonVersionClick();
    waitForCheck();
    // The second click asks the page again, giving two checks, but the count of opened pages stays
    // at one.
    EXPECT_EQ(checkedUrls.size(), 2u);
    EXPECT_EQ(opened.size(), 1u);
    // Told, not silent.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.endsWith(QStringLiteral("https://127.0.0.1:4443/versions")));
}

// The window goes while the versions check still runs: the page answers afterwards
// and nothing opens.
TEST_F(InfoWindowTest, AWindowGoneDuringTheVersionsCheckOpensNothing) {
    std::promise<void> started;
    InfoWindow::Services s = services();
    s.pageCheck = [&](const std::string&) {
        // Runs on the worker. A promise can be set only once, so this callback allows for a single
        // check.
        started.set_value();
        std::this_thread::sleep_for(200ms);
        return true;
    };
    {
        InfoWindow going(mt, std::move(s));
        going.buttonVersionClick();
        // Waits until the check is really running, so the window is destroyed in the middle of it
        // and not before it has begun.
        started.get_future().wait();
    }
    // The condition is never true, so this pumps for the full 200 ms and gives a late answer the
    // chance to arrive on the main thread and wrongly open the page.
    pumpUntil(mt, [] { return false; }, 200ms);
    EXPECT_TRUE(opened.empty());
    // The gone window leaves its busy cursor behind.
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

}  // namespace
