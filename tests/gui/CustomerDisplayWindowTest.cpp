/*
 * Tests the customer display from its plain calculations up to payments shown through the QR
 * module. Placement and font fitting run as tables of rows without a window. The window tests then
 * call fill, which sets the texts and the code, and present, which places and shows the window
 * using the shared QrSettingsLocator settings. Later tests make the same calls from worker threads
 * while the main thread pumps its events. The timing tests use the real clock, so their waits take
 * real time.
 */
#include "GuiFakes.h"
#include "QrPagesFolder.h"

#include "foundation/CodePage.h"
#include "gui/qr/CustomerDisplayLayout.h"
#include "gui/qr/CustomerDisplayWindow.h"
#include "gui/qr/QrPicture.h"
#include "gui/common/QtMainThread.h"
#include "gui/qr/QrWindows.h"
#include "qr/QrSettings.h"
#include "qr/TDMQ.h"
#include "support/TempDir.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

using namespace orvik::zk7300;
using namespace guitest;
using gui::CustomerDisplayWindow;

namespace {

// ---- placement over screen lists ----

struct PlacementRow {
    // Used as the suffix of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    std::vector<QRect> screens;
    // A position in the screens list, which may lie outside it.
    int screen;
    QRect expected;
};

class DisplayPlacementTest : public ::testing::TestWithParam<PlacementRow> {};

TEST_P(DisplayPlacementTest, ChoosesTheScreenAndOffsetsIt) {
    const PlacementRow& row = GetParam();
    // Offset 100, 50 and size 400 x 270 are the same for the whole table, so a row varies just the
    // screens and the index.
    const gui::DisplayPlacement p{row.screen, 100, 50, 400, 270};
    EXPECT_EQ(gui::customerDisplayGeometry(row.screens, p), row.expected);
}

const QRect kFirst(0, 0, 1280, 800);
// Starts to the right of the first screen and 100 pixels above it, so a vertical offset that
// ignores the screen's top shows up.
const QRect kSecond(1280, -100, 1024, 768);

// On the second screen the corner is 1280 + 100 = 1380 and -100 + 50 = -50. An index with no
// screen behind it (1 of one, 3, -1) gives 100, 50, which is the offset from the first screen's
// corner at 0, 0; an empty list gives the same. SecondScreenFirstInList shows that the index
// counts list positions, not places on the desktop.
INSTANTIATE_TEST_SUITE_P(
    Rows, DisplayPlacementTest,
    ::testing::Values(PlacementRow{"OneScreenIndex0", {kFirst}, 0, QRect(100, 50, 400, 270)},
                      PlacementRow{"OneScreenIndex1", {kFirst}, 1, QRect(100, 50, 400, 270)},
                      PlacementRow{"TwoScreensIndex0", {kFirst, kSecond}, 0, QRect(100, 50, 400, 270)},
                      PlacementRow{"TwoScreensIndex1", {kFirst, kSecond}, 1, QRect(1380, -50, 400, 270)},
                      PlacementRow{"TwoScreensIndex3", {kFirst, kSecond}, 3, QRect(100, 50, 400, 270)},
                      PlacementRow{"TwoScreensNegative", {kFirst, kSecond}, -1, QRect(100, 50, 400, 270)},
                      PlacementRow{"SecondScreenFirstInList", {kSecond, kFirst}, 0, QRect(1380, -50, 400, 270)},
                      PlacementRow{"NoScreen", {}, 0, QRect(100, 50, 400, 270)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- font fitting ----

// A caption of n characters at size s measures n*s wide and 2*s high.
QSize measureOf(const QString& caption, int size) { return QSize(int(caption.size()) * size, 2 * size); }

struct FitRow {
    const char* name;
    const char* caption;
    int width;
    int height;
    // No value means that there is nothing to fit and the font stays as it is.
    std::optional<int> expected;
};

class FontFitTest : public ::testing::TestWithParam<FitRow> {};

// The measuring function is passed in, so the search is checked with exact arithmetic instead of
// the fonts installed on the machine.
TEST_P(FontFitTest, LargestSizeThatFits) {
    const FitRow& row = GetParam();
    const QString caption = QString::fromUtf8(row.caption);
    EXPECT_EQ(gui::fittedFontSize(caption, row.width, row.height, [&](int s) { return measureOf(caption, s); }),
              row.expected);
}

// Ten characters at size 6 need 60 pixels, one more than 59, so 5 is chosen. Four characters at 20
// need exactly 80 and still fit. One character in a height of 41 gets 20, since 21 would need 42.
// "ab" would fit up to size 5000, but the search ends at 101.
INSTANTIATE_TEST_SUITE_P(Rows, FontFitTest,
                         ::testing::Values(FitRow{"EmptyKeepsTheFont", "", 10, 10, std::nullopt},
                                           FitRow{"TooWideAtSixGivesFive", "abcdefghij", 59, 1000, 5},
                                           FitRow{"TooHighAtSixGivesFive", "a", 1000, 11, 5},
                                           FitRow{"ShortInALargeWindowStopsAt101", "ab", 10000, 10000, 101},
                                           FitRow{"WidthDecides", "abcd", 80, 1000, 20},
                                           FitRow{"HeightDecides", "a", 1000, 41, 20},
                                           FitRow{"ExactFitCounts", "abcd", 24, 12, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// Blanks between words stay. For a line of blanks, the comparison with QString() holds for a null
// and for an empty string alike.
TEST(DisplayLine, CutsBlanksAndControlsAtBothEnds) {
    EXPECT_EQ(gui::trimmedDisplayLine(QStringLiteral(" 0.00")), QStringLiteral("0.00"));
    EXPECT_EQ(gui::trimmedDisplayLine(QStringLiteral("\t 12.50 \r\n")), QStringLiteral("12.50"));
    EXPECT_EQ(gui::trimmedDisplayLine(QStringLiteral(" a b ")), QStringLiteral("a b"));
    EXPECT_EQ(gui::trimmedDisplayLine(QStringLiteral("  ")), QString());
}

// ---- the window ----

const std::string kLink = "https://platby.example/2/m/PME?IBAN=SK3112000000198742637541&AM=12.50&CC=EUR";

// The captions are given in code page 1250, the form in which the window takes its texts. A time
// of 60000 ms keeps the close timer from firing within a test that does not set its own.
qr::CustomerDisplayContent content(std::string qrText, std::string line2 = "12.50", bool left = true) {
    qr::CustomerDisplayContent c;
    c.head = utf8ToCp1250("Zaplaťte QR kódom");
    c.foot = utf8ToCp1250("Vďaka");
    c.qrText = std::move(qrText);
    c.line1 = "Celkom EUR";
    c.line2 = std::move(line2);
    c.leftAligned = left;
    c.timeMs = 60000;
    return c;
}

class CustomerDisplayWindowTest : public ::testing::Test {
protected:
    // The window member is already built when SetUp runs. The settings still take effect, because
    // present reads them when it places the window.
    void SetUp() override {
        qr::QrSettingsLocator::reset();
        qr::QrSettingsLocator::update([](qr::QrSettings& s) {
            s.screenLeft = 10;
            s.screenTop = 20;
            s.screenWidth = 400;
            s.screenHeight = 270;
            s.screenIndex = 0;
        });
    }
    void TearDown() override { qr::QrSettingsLocator::reset(); }

    // Finds a widget by its object name at any depth. A missing one throws, which fails the test
    // with the name instead of going on with a null pointer.
    template <class T = QWidget>
    T& child(const char* name) {
        T* w = window.findChild<T*>(QString::fromLatin1(name));
        if (!w) throw std::runtime_error(name);
        return *w;
    }
    QLabel& label(const char* name) { return child<QLabel>(name); }

    QtMainThread mt;
    CustomerDisplayWindow window;
};

TEST_F(CustomerDisplayWindowTest, PresentPlacesItOnTheChosenScreenWithoutFocus) {
    window.fill(content(kLink));
    window.present();
    const QRect screen = QGuiApplication::screens().front()->geometry();
    EXPECT_TRUE(window.isVisible());
    // The settings hold an offset from the chosen screen's corner, so the screen's own position is
    // added.
    EXPECT_EQ(window.geometry(), QRect(screen.x() + 10, screen.y() + 20, 400, 270));
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(window.closeTimer().isActive());
    // The lines' fonts are fitted to half the text panel.
    const int half = (child("panel_Text").height() - 25) / 2;
    // The halves use integer division, so an odd pixel is dropped. The sizes are checked as a
    // range because the fitted value depends on the machine's fonts.
    for (const char* name : {"labelLine1", "labelLine2"}) {
        EXPECT_EQ(label(name).height(), half) << name;
        EXPECT_GE(label(name).font().pointSize(), 5) << name;
        EXPECT_LE(label(name).font().pointSize(), 101) << name;
        const QSize needed = QFontMetrics(label(name).font()).size(0, label(name).text());
        // 5 is the smallest size the fitting gives, and a text may still be too wide there, so the
        // width is checked above it.
        if (label(name).font().pointSize() > 5) {
            EXPECT_LE(needed.width(), label(name).width() - 4) << name;
        }
    }
    // Closing must stop the timer too; left running, it could close a later show early.
    window.closeDisplay();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.closeTimer().isActive());
}

TEST_F(CustomerDisplayWindowTest, LinesTrimmedAndAligned) {
    window.fill(content(kLink, " 0.00", false));
    EXPECT_EQ(label("labelLine1").text(), QStringLiteral("Celkom EUR"));
    EXPECT_EQ(label("labelLine2").text(), QStringLiteral("0.00"));
    EXPECT_TRUE(label("labelLine1").alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(label("labelLine2").alignment() & Qt::AlignHCenter);
    // Filled a second time on purpose: the centre flag from the first fill has to be removed, not
    // merely joined by the left one.
    window.fill(content(kLink, "12.50", true));
    EXPECT_TRUE(label("labelLine1").alignment() & Qt::AlignLeft);
    EXPECT_TRUE(label("labelLine2").alignment() & Qt::AlignLeft);
    EXPECT_FALSE(label("labelLine2").alignment() & Qt::AlignHCenter);
}

TEST_F(CustomerDisplayWindowTest, WithoutQrTextTheCodeHidesAndTheCaptionsStay) {
    window.fill(content(kLink));
    EXPECT_EQ(label("panelTop").text(), QString::fromUtf8("Zaplaťte QR kódom"));
    EXPECT_EQ(label("panelBottom").text(), QString::fromUtf8("Vďaka"));
    // A content without a code changes the lines but not the captions: the two "iny" texts are
    // ignored and those of the first fill stay.
    qr::CustomerDisplayContent plain = content("", utf8ToCp1250("Ďakujeme"));
    plain.head = "iny";
    plain.foot = "iny";
    window.fill(plain);
    window.present();
    EXPECT_TRUE(child("panelQr").isHidden());
    EXPECT_EQ(label("panelTop").text(), QString::fromUtf8("Zaplaťte QR kódom"));
    EXPECT_EQ(label("panelBottom").text(), QString::fromUtf8("Vďaka"));
    EXPECT_EQ(label("labelLine2").text(), QString::fromUtf8("Ďakujeme"));
}

TEST_F(CustomerDisplayWindowTest, CodeIsSquareAfterFillAndAfterShow) {
    window.fill(content(kLink));
    QWidget& qrPanel = child("panelQr");
    // isHidden tells whether the panel itself was hidden. isVisible would be false here in any
    // case, as the window has not been shown yet.
    EXPECT_FALSE(qrPanel.isHidden());
    EXPECT_GT(qrPanel.height(), 0);
    EXPECT_EQ(qrPanel.width(), qrPanel.height());
    // Changed after fill, so present has to take the new size and lay the code out again, or it
    // would keep the side fitted to the old panel.
    qr::QrSettingsLocator::update([](qr::QrSettings& s) {
        s.screenWidth = 640;
        s.screenHeight = 480;
    });
    window.present();
    EXPECT_EQ(window.size(), QSize(640, 480));
    EXPECT_EQ(qrPanel.width(), qrPanel.height());
    EXPECT_EQ(qrPanel.height(), child("panelCenter").height() - 30);
}

// Real clock: the close timer hides the window by itself.
TEST_F(CustomerDisplayWindowTest, CloseTimerClosesTheWindow) {
    qr::CustomerDisplayContent c = content(kLink);
    // Short enough to wait for; the 3000 ms limit below leaves room for a slow machine.
    c.timeMs = 150;
    window.fill(c);
    window.present();
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.closeTimer().interval(), 150);
    EXPECT_TRUE(pumpUntil(mt, [&] { return !window.isVisible(); }, 3000ms));
    EXPECT_FALSE(window.closeTimer().isActive());

    // No time: the window stays until it is closed.
    c.timeMs = 0;
    window.fill(c);
    window.present();
    // Even an explicit start must do nothing when the time is 0.
    window.startCloseTimer();
    EXPECT_FALSE(window.closeTimer().isActive());
    // The condition is never met, so this pumps for the full 200 ms, longer than the 150 ms of the
    // earlier show, and a timer left over from it would fire.
    pumpUntil(mt, [] { return false; }, 200ms);
    EXPECT_TRUE(window.isVisible());
}

// Reads the picture with the zbarimg command, which has to be installed. The raw option leaves out
// the code type before the text, and the quotes keep a path with blanks in one piece.
std::string zbarimg(const std::filesystem::path& picture) {
    return commandOutput("zbarimg --quiet --raw '" + picture.string() + "' 2>/dev/null");
}

TEST_F(CustomerDisplayWindowTest, GrabbedCodeDecodesToTheLink) {
    // The link in the module's code page with a letter outside ASCII: the code holds UTF-8.
    const std::string link = kLink + "&MSG=" + utf8ToCp1250("Platba+č.5");
    window.fill(content(link));
    window.present();
    testsupport::TempDir dir;
    const auto file = dir / "display.png";
    // Saved as PNG by its suffix, which loses no detail. The grab takes the whole window, so the
    // code has to be readable at the size and in the surroundings the customer sees.
    ASSERT_TRUE(window.grab().save(QString::fromStdString(file.string())));
    // The link went in as code page 1250, so "č" was one byte; the code has to carry its two UTF-8
    // bytes.
    EXPECT_EQ(zbarimg(file), cp1250ToUtf8(link));
}

// The code of an earlier payment must not stay shown as if it were this one's.
TEST_F(CustomerDisplayWindowTest, RefusedLinkClosesTheWindowAndRaises) {
    window.fill(content(kLink));
    window.present();
    const QString before = label("labelLine2").text();
    gui::WindowCustomerDisplay display(mt, window);
    // Longer than the largest QR code can hold, which is 4296 characters for capital letters.
    const std::string tooLong(8000, 'A');
    // An exception leaving a thread's function ends the program, so it is carried to the main
    // thread and thrown again there. It is read after the join, so the two threads do not race for
    // it.
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            display.show(content(tooLong, "99.00"));
        } catch (...) {
            error = std::current_exception();
        }
    });
    // The call from the worker waits for the main thread's result, so the main thread pumps while
    // it joins; a plain join would leave both waiting.
    mt.joinPumping(worker);
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), gui::QrPictureError);
    EXPECT_FALSE(window.isVisible());
    // The amount stays the earlier one and not 99.00, so the link is refused before the lines are
    // changed.
    EXPECT_EQ(label("labelLine2").text(), before);
}

// The module's seam from a worker: show, close and the timer all reach the window.
TEST_F(CustomerDisplayWindowTest, SeamFromAWorker) {
    gui::WindowCustomerDisplay display(mt, window);
    std::thread worker([&] { display.show(content(kLink)); });
    mt.joinPumping(worker);
    EXPECT_TRUE(window.isVisible());
    std::thread closer([&] { display.close(); });
    mt.joinPumping(closer);
    EXPECT_FALSE(window.isVisible());
    // The timer is started on its own after the close, so the call has to reach it whether or not
    // the window is visible.
    std::thread timer([&] { display.startCloseTimer(); });
    mt.joinPumping(timer);
    EXPECT_TRUE(window.closeTimer().isActive());
}

// ---- repeated shows through the QR module ----

// The window's show and hide events with the time each came, from the first show on.
class VisibilityLog : public QObject {
public:
    // The time is kept with the event so that a test can look at a part of the log and measure
    // from a show to the hide.
    struct Entry {
        bool shown;
        std::chrono::steady_clock::time_point at;
    };
    // Only this widget's events are seen, not those of its children. Qt drops the filter by itself
    // when the log is destroyed.
    explicit VisibilityLog(QWidget& w) { w.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show || e->type() == QEvent::Hide)
            entries.push_back({e->type() == QEvent::Show, std::chrono::steady_clock::now()});
        // False lets the event go on to the window, so logging does not change what happens.
        return false;
    }
    // Show and hide events after `from`, as a text such as "SH".
    std::string after(std::chrono::steady_clock::time_point from) const {
        // An event at exactly the given time counts. A show followed by a hide reads "SH", and an
        // empty text means that nothing changed.
        std::string out;
        for (const Entry& e : entries)
            if (e.at >= from) out += e.shown ? 'S' : 'H';
        return out;
    }
    std::vector<Entry> entries;
};

// Three test payments asked in a row, as three clicks on the settings' "Test".
struct RepeatRow {
    const char* name;
    int gapMs;         // between two of them
    bool fromAWorker;  // asked from a worker thread instead of the main thread
};

class RepeatedTestPaymentTest : public ::testing::TestWithParam<RepeatRow> {
protected:
    void SetUp() override {
        module = makeQrProgramFolder(folder);
        // Written before QrWindows is built, so the window and the module start with these values.
        // The pd500 is switched off and the window switched on.
        qr::QrSettingsLocator::update([](qr::QrSettings& s) {
            s.showWindow = true;
            s.pd500.enable = false;
            s.screenLeft = 10;
            s.screenTop = 20;
            s.screenWidth = 400;
            s.screenHeight = 270;
            s.screenIndex = 0;
        });
        windows = std::make_unique<gui::QrWindows>(mt, *module);
    }
    void TearDown() override {
        // The windows were built on the module, so they go first, and the shared settings are
        // reset after both are gone.
        windows.reset();
        module.reset();
        qr::QrSettingsLocator::reset();
        ConfigLocator::reset();
    }
    void testPayment() {
        qr::BankAccount bank;
        bank.iban = "SK3112000000198742637541";
        // ASSERT leaves just this helper, not the test that called it. The failure is still
        // recorded, and the caller's own check on visibility follows.
        ASSERT_TRUE(module->showTestPayment(bank, 0.50, "Celkom"));
    }

    QtMainThread mt;
    testsupport::TempDir folder;
    std::unique_ptr<qr::TDMQ> module;
    std::unique_ptr<gui::QrWindows> windows;
};

// Real clock: however quickly the test payments follow each other, the window is
// shown once and never hidden in between, shows the last one for its whole time, is
// hidden once by that show's timer, and stays hidden afterwards: an earlier show's
// timer neither hides the later one early nor does anything bring the window back.
TEST_P(RepeatedTestPaymentTest, LastShowHoldsItsTimeThenTheWindowStaysHidden) {
    const RepeatRow& row = GetParam();
    CustomerDisplayWindow& display = windows->display();
    // Attached before the first payment, so the first show is in the log.
    VisibilityLog log(display);
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastShow;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) pumpUntil(mt, [] { return false; }, std::chrono::milliseconds(row.gapMs));
        // Taken before the call, so the time measured from it includes the call and cannot come
        // out shorter than the real show.
        lastShow = std::chrono::steady_clock::now();
        if (row.fromAWorker) {
            std::thread worker([&] { testPayment(); });
            mt.joinPumping(worker);
        } else {
            testPayment();
        }
        ASSERT_TRUE(display.isVisible()) << i;
    }
    EXPECT_EQ(display.closeTimer().interval(), 3000);
    // Shown once: each later payment took the shown window in place.
    EXPECT_EQ(log.after(start), "S");
    // Just short of the last show's time: still shown, nothing happened since.
    const auto afterLast = std::chrono::steady_clock::now();
    // Waits until 2500 ms after the last show began, whatever the call took: after a call of 200
    // ms it pumps for 2300 ms.
    pumpUntil(mt, [] { return false; },
              2500ms - std::chrono::duration_cast<std::chrono::milliseconds>(afterLast - lastShow));
    EXPECT_TRUE(display.isVisible());
    EXPECT_EQ(log.after(afterLast), "");
    // Then hidden once, and it stays hidden.
    EXPECT_TRUE(pumpUntil(mt, [&] { return !display.isVisible(); }, 2000ms));
    // Goes on pumping after the hide, so anything that would bring the window back has time to do
    // it.
    pumpUntil(mt, [] { return false; }, 1500ms);
    EXPECT_FALSE(display.isVisible());
    EXPECT_FALSE(display.closeTimer().isActive());
    EXPECT_EQ(log.after(afterLast), "H");
    const auto hidden = log.entries.back().at;
    // With clicks 150 ms apart, the first show's timer would fire 3000 - 300 = 2700 ms after the
    // last show and fail here. A correct timer that is 5% early fires at 2850 ms and passes.
    EXPECT_GE(hidden - lastShow, 2800ms);  // a coarse timer may end up to 5% early
}

// One second apart, the shows start near 0, 1000 and 2000 ms, so timers left from the first two
// would fire near 3000 and 4000 ms, before the check at 4500 ms that the window is still shown.
// FromAWorker repeats the quick case from other threads.
INSTANTIATE_TEST_SUITE_P(Rows, RepeatedTestPaymentTest,
                         ::testing::Values(RepeatRow{"QuickClicks", 150, false},
                                           RepeatRow{"ClicksASecondApart", 1000, false},
                                           RepeatRow{"FromAWorker", 150, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
