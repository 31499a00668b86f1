/*
 * Drives the unsent-receipts window over a scripted model and a clock that stands still, and
 * checks the filter it lists with, what its action button does when opened to print or to send,
 * and how a sending ends. Device questions run beside the main thread, so a test makes a step,
 * pumps the main-thread queue until the window is no longer busy and then looks at the list, the
 * boxes and the model's records. The clock, the user interface and the progress window are reached
 * through global locators, set and cleared around the tests. The last test joins the window to a
 * real main window and stops the program during a sending.
 */
#include "GuiFakes.h"

#include "app/StoppableClock.h"
#include "config/Configuration.h"
#include "foundation/Clock.h"
#include "foundation/UserInterface.h"
#include "gui/common/DeviceJob.h"
#include "gui/main/MainWindow.h"
#include "gui/main/ProgressWindow.h"
#include "gui/common/QtMainThread.h"
#include "gui/cashier/UnsentReceiptsWindow.h"
#include "support/TempDir.h"
#include "ui_ProgressWindow.h"

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace orvik::zk7300;
using namespace guitest;
using gui::UnsentReceiptsWindow;

namespace {

// The user interface the window reports to: each error as (code, text).
class RecordingUi final : public UserInterface {
public:
    void asyncNotify(const std::string&) override {}
    void notify(const std::string&) override {}
    bool ask(const std::string&) override { return false; }
    void error(const FmException& e) override { errors.emplace_back(e.code(), e.what()); }
    bool start() override { return true; }
    void end() override {}
    std::vector<std::pair<int, std::string>> errors;
};

// Expected bounds are written with the EKasa encoders, the date and the time of day as two
// separate doubles, as the filter holds them.
double day(int y, int m, int d) { return EKasa::encodeDate(y, m, d); }
double at(int h, int m, int s = 0) { return EKasa::encodeTime(h, m, s); }

// 2026-03-10 13:37:20 UTC, 14:37 in Bratislava.
const Clock::SystemTime kNow{std::chrono::seconds{1773149840}};

class UnsentReceiptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        UiLocator::set(&ui);
        ClockLocator::set(&clock);
        model.setOfflineLines({"20260301120000000001 PD", "20260302120000000002 PD"});
        window.setModel(&model);
        window.deviceInfoShown();
    }
    // The worker is stopped first: a sending reports through the progress locator, so the locators
    // may be cleared only when no sending is running.
    void TearDown() override {
        window.stopWorker();
        window.close();
        ProgressNotifierLocator::set(nullptr);
        ClockLocator::set(nullptr);
        UiLocator::set(nullptr);
    }

    // A function that returns a value cannot use ASSERT, so an empty record is marked as a failure
    // and a default filter returned; back() on an empty vector would be undefined.
    EKasa::BillFilter lastListed() {
        auto filters = model.listedFilters();
        EXPECT_FALSE(filters.empty());
        return filters.empty() ? EKasa::BillFilter() : filters.back();
    }
    // The device work a step started has ended.
    void settle() { ASSERT_TRUE(pumpUntil(mt, [&] { return !window.deviceBusy(); })); }
    QStringList listed() const {
        QStringList lines;
        for (int i = 0; i < window.listView()->count(); ++i) lines << window.listView()->item(i)->text();
        return lines;
    }

    QtMainThread mt;
    ScriptedDialogs dialogs;
    RecordingUi ui;
    // No test moves this clock, so "now" is 14:37 in each of them; the 20 seconds of kNow do not
    // appear in the expected bounds.
    ManualClock clock{kNow};
    ScriptedModel model{{}};
    // Declared last and so destroyed first, while the queue, the clock and the model it uses still
    // exist.
    UnsentReceiptsWindow window{mt};
};

// A number of 0 goes with an empty number box.
struct Bounds {
    double fromDate, fromTime, toDate, toTime;
    int fromNumber, toNumber;
};

// Used for listing and for printing alike. The base date is no part of Bounds because it is
// 2021-01-01 in each case, whatever range is shown.
void expectBounds(const EKasa::BillFilter& f, const Bounds& b) {
    EXPECT_DOUBLE_EQ(f.from.date, b.fromDate);
    EXPECT_NEAR(f.from.time, b.fromTime, 1e-9);
    EXPECT_DOUBLE_EQ(f.to.date, b.toDate);
    EXPECT_NEAR(f.to.time, b.toTime, 1e-9);
    EXPECT_EQ(f.from.number, b.fromNumber);
    EXPECT_EQ(f.to.number, b.toNumber);
    EXPECT_DOUBLE_EQ(f.baseDate, day(2021, 1, 1));
}

// --- the filter the window lists with -----------------------------------------------

struct FilterRow {
    const char* name;
    // Runs on the main thread against a window not yet opened; only the last filter listed after
    // these steps is compared.
    std::function<void(UnsentReceiptsWindow&)> steps;
    Bounds listed;                  // the filter of the last list the model gave
    QString numFrom, numTo;         // the number boxes afterwards
};

// Each row gets its own fixture and so a new window, which the row about the first opening depends
// on.
class UnsentReceiptsFilter : public UnsentReceiptsTest, public ::testing::WithParamInterface<FilterRow> {};

// The scripted model gives both lines whatever the filter, even for the numbers 15 to 120, so the
// range is proved by the recorded filter and the lines only prove that the answer was shown.
TEST_P(UnsentReceiptsFilter, ListsWithTheFilterShown) {
    GetParam().steps(window);
    settle();
    expectBounds(lastListed(), GetParam().listed);
    EXPECT_EQ(window.editNumFrom()->text(), GetParam().numFrom);
    EXPECT_EQ(window.editNumTo()->text(), GetParam().numTo);
    EXPECT_EQ(listed(), (QStringList{"20260301120000000001 PD", "20260302120000000002 PD"}));
}

// The row's name becomes the end of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnsentReceiptsFilter,
    ::testing::Values(
        // The panel is visible before the first opening, so the pickers' wide range is read.
        FilterRow{"FirstSendOpening", [](UnsentReceiptsWindow& w) { w.showToSend(); },
                  {day(2021, 1, 1), 0, day(2100, 12, 30), at(23, 59), 0, 0}, "", ""},
        FilterRow{"PrintOpening", [](UnsentReceiptsWindow& w) { w.showToPrint(); },
                  {day(2025, 1, 1), 0, day(2026, 3, 10), at(14, 37), 0, 0}, "", ""},
        // Opened to print right after sending: the hidden panel's range until "Filter".
        FilterRow{"PrintAfterSend",
                  [](UnsentReceiptsWindow& w) {
                      // The expected end, 31 December 2100 at 23:59:59, differs from the first
                      // row's 30 December at 23:59, which tells the hidden panel's range from the
                      // one read from the pickers.
                      w.showToSend();
                      w.close();
                      w.showToPrint();
                  },
                  {day(2021, 1, 1), 0, day(2100, 12, 31), at(23, 59, 59), 0, 0}, "", ""},
        FilterRow{"NumbersSwappedByFilter",
                  [](UnsentReceiptsWindow& w) {
                      // 120 and 15 also tell a comparison of numbers from one of texts: as text
                      // "120" comes before "15" and nothing would be swapped.
                      w.showToPrint();
                      w.editNumFrom()->setText("120");
                      w.editNumTo()->setText("15");
                      // btnSend is the "Filter" button; the printing or sending itself is on
                      // btnSendAll.
                      w.btnSend()->click();
                  },
                  {day(2025, 1, 1), 0, day(2026, 3, 10), at(14, 37), 15, 120}, "15", "120"},
        FilterRow{"PickersAfterFilter",
                  [](UnsentReceiptsWindow& w) {
                      // From is set before To so that the dates stay in order at each step; a To
                      // date before From would be moved by the window.
                      w.showToPrint();
                      w.dateFrom()->setDate(QDate(2026, 2, 1));
                      w.timeFrom()->setTime(QTime(8, 30));
                      w.dateTo()->setDate(QDate(2026, 2, 28));
                      w.timeTo()->setTime(QTime(17, 0));
                      w.btnSend()->click();
                  },
                  {day(2026, 2, 1), at(8, 30), day(2026, 2, 28), at(17, 0), 0, 0}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnsentReceiptsTest, PrintOpeningShowsTheRangeUpToNowWithEmptyNumberBoxes) {
    // Typed before the opening, to show that an opening empties the number boxes.
    window.editNumFrom()->setText("7");
    window.showToPrint();
    EXPECT_EQ(window.dateFrom()->date(), QDate(2025, 1, 1));
    EXPECT_EQ(window.timeFrom()->time(), QTime(0, 0));
    EXPECT_EQ(window.dateTo()->date(), QDate(2026, 3, 10));
    EXPECT_EQ(window.timeTo()->time(), QTime(14, 37));
    EXPECT_TRUE(window.editNumFrom()->text().isEmpty());
    EXPECT_FALSE(window.panelFilter()->isHidden());
    EXPECT_EQ(window.btnSendAll()->text(), QString::fromUtf8("Vytlačiť doklady"));
    EXPECT_EQ(window.dateFrom()->minimumDate(), QDate(2021, 1, 1));
    EXPECT_EQ(window.timeTo()->displayFormat(), "HH:mm");
}

// A change of either date picker restores the order, and it is To that moves, to From plus one
// day: From 5 March with To 1 March gives To 6 March.
TEST_F(UnsentReceiptsTest, AFromDateAfterTheToDateMovesTheToDateToTheDayAfter) {
    window.showToPrint();
    window.dateTo()->setDate(QDate(2026, 3, 1));
    window.dateFrom()->setDate(QDate(2026, 3, 5));
    EXPECT_EQ(window.dateTo()->date(), QDate(2026, 3, 6));
    window.dateTo()->setDate(QDate(2026, 3, 2));  // before From: moved the same way
    EXPECT_EQ(window.dateTo()->date(), QDate(2026, 3, 6));
    window.dateTo()->setDate(QDate(2026, 3, 5));  // equal dates stay
    EXPECT_EQ(window.dateTo()->date(), QDate(2026, 3, 5));
}

TEST_F(UnsentReceiptsTest, EnterInAPickerMovesTheFocusAndTypesNothing) {
    window.showToPrint();
    window.activateWindow();
    // Keyboard focus needs an active window; without this wait hasFocus() could be false for
    // reasons outside the window's code.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (QWidget* picker : std::initializer_list<QWidget*>{window.dateFrom(), window.timeTo()}) {
        picker->setFocus();
        ASSERT_TRUE(picker->hasFocus());
        QDate from = window.dateFrom()->date();
        QTime to = window.timeTo()->time();
        QTest::keyClick(picker, Qt::Key_Return);
        EXPECT_FALSE(picker->hasFocus());
        EXPECT_EQ(window.dateFrom()->date(), from);
        EXPECT_EQ(window.timeTo()->time(), to);
    }
    // Enter could also have pressed a button of the window; nothing printed and the window still
    // open show that it only moved the focus.
    EXPECT_TRUE(model.printed.empty());
    EXPECT_TRUE(window.isVisible());
}

// This printer type is not asked for a list at all: the caption with its name takes the list's
// place, and no filter reaches the model.
TEST_F(UnsentReceiptsTest, PrinterType2HidesTheListAndShowsThePrinter) {
    model.type = 2;
    window.showToPrint();
    settle();
    EXPECT_TRUE(window.listView()->isHidden());
    EXPECT_FALSE(window.printerCaption()->isHidden());
    EXPECT_EQ(window.printerCaption()->text(), "eZT7300");
    EXPECT_TRUE(model.listedFilters().empty());
}

TEST_F(UnsentReceiptsTest, WithoutAModelNothingHappens) {
    // Takes back the model given in SetUp. The model object itself lives on, so its counters can
    // show that nothing was asked of it.
    window.setModel(nullptr);
    window.showToSend();
    window.btnSendAll()->click();
    EXPECT_FALSE(window.deviceBusy());
    EXPECT_EQ(window.listView()->count(), 0);
    EXPECT_EQ(model.offlineSends.load(), 0);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// --- the action button ---------------------------------------------------------------

TEST_F(UnsentReceiptsTest, PrintModePrintsTheFilterShownAndCloses) {
    window.showToPrint();
    settle();
    window.editNumFrom()->setText("3");
    window.editNumTo()->setText("9");
    window.btnSend()->click();
    // The listing must end before the next press, because a print asked for while the device is
    // busy is refused with a message.
    settle();
    window.btnSendAll()->click();
    settle();
    ASSERT_EQ(model.printed.size(), 1u);
    expectBounds(model.printed[0], {day(2025, 1, 1), 0, day(2026, 3, 10), at(14, 37), 3, 9});
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(model.offlineSends.load(), 0);
}

TEST_F(UnsentReceiptsTest, SendModeOnPrinterType2AsksThePrinterForEverythingAndCloses) {
    model.type = 2;
    window.showToSend();
    settle();
    window.btnSendAll()->click();
    settle();
    ASSERT_EQ(model.printed.size(), 1u);
    EXPECT_FALSE(model.printed[0].hasNumberRange());
    // No number range and no date range means everything, although the window was opened with a
    // range of its own.
    EXPECT_FALSE(model.printed[0].hasDateRange());
    // The literal is split because "e" is a hexadecimal digit: written together, "\x1be" would be
    // read as one escape and not as ESC followed by "e".
    EXPECT_EQ(model.printed[0].reportCommand(), "\x1b@A\r\x1b" "e");
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(model.offlineSends.load(), 0);
}

TEST_F(UnsentReceiptsTest, SendModeWhenSendingIsNotPossibleTellsAndCloses) {
    // Makes the model's check answer no. The window then tells it and closes, and no sending is
    // started.
    model.offline = false;
    window.showToSend();
    settle();
    window.btnSendAll()->click();
    settle();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Prostredie nie je pripravené na odoslanie offline dokladov"));
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(model.offlineSends.load(), 0);
    EXPECT_FALSE(window.sending());
}

// With the printer gone every CHDU question takes its time-outs: the listing of a
// showing, the print and the check whether sending is possible run beside the main
// thread under the busy cursor, a print asked for meanwhile is told to wait, and what
// the device answered is shown when it ends.
TEST_F(UnsentReceiptsTest, WithThePrinterGoneTheDeviceIsAskedBesideTheMainThread) {
    struct Row {
        const char* name;
        const char* call;  // the model call that hangs on the gone printer
        std::function<void()> step;
        std::function<void()> afterwards;
    };
    // The rows share one window and their order matters: the print needs the print mode left by
    // the first row, and the last row opens the window again after the print has closed it.
    const Row rows[] = {
        {"listing of a showing", "listOfflineReceipts", [&] { window.showToPrint(); },
         [&] { EXPECT_EQ(listed().size(), 2); }},
        {"print", "sendAllOffline", [&] { window.btnSendAll()->click(); },
         [&] {
             // One print only: the second press, made while the first was held, was refused and
             // not kept for later.
             EXPECT_EQ(model.printed.size(), 1u);
             EXPECT_FALSE(window.isVisible());
         }},
        {"sending check", "canSendOffline",
         [&] {
             model.offline = false;
             window.showToSend();
             // Only canSendOffline is held in this row, so the listing of the opening can end here
             // and the button's own check is what hangs.
             settle();
             window.btnSendAll()->click();
         },
         [&] {
             // The first box is the request to wait, from the press made while the check was held;
             // the second is the answer of the check.
             ASSERT_EQ(dialogs.boxes.size(), 2u);
             EXPECT_EQ(dialogs.boxes[1].text,
                       QString::fromUtf8("Prostredie nie je pripravené na odoslanie offline dokladov"));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dialogs.boxes.clear();
        HeldDeviceCall held(model, row.call);
        // Taken before the step, so time the step itself spends on the main thread is counted too.
        const auto before = std::chrono::steady_clock::now();
        row.step();
        ASSERT_TRUE(mainThreadAnswers(mt, before));
        ASSERT_TRUE(window.deviceBusy());
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
        // Calls the handler and not click(), so the refusal is tested whether or not the button is
        // enabled.
        window.btnSendAllClick();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, gui::DeviceJob::busyText());
        held.release();
        settle();
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        row.afterwards();
    }
}

TEST_F(UnsentReceiptsTest, TheSendButtonWaitsForTheDeviceInformation) {
    // A new window, since the fixture's own has already been told of the device information.
    UnsentReceiptsWindow fresh(mt);
    EXPECT_FALSE(fresh.btnSendAll()->isEnabled());
    fresh.deviceInfoShown();
    EXPECT_TRUE(fresh.btnSendAll()->isEnabled());
}

// The sending on the worker reports through the real progress window and waits
// for the test; the list is shorter afterwards.
TEST_F(UnsentReceiptsTest, SendModeSendsOnOneWorkerWithProgressAndReloadsAfterTheJoin) {
    gui::ProgressWindow progress(mt);
    ProgressNotifierLocator::set(&progress);
    std::atomic<bool> release{false};
    // Starts at -1 so that the limit of 0 expected below cannot be mistaken for a sending that
    // never ran.
    std::atomic<int> limitSeen{-1};
    model.offline = true;
    // Runs on the window's worker, so what it shares with the test is atomic. It shortens the list
    // before it returns; the reload after the join must therefore show one line.
    model.onSendOffline = [&](int limit) {
        limitSeen = limit;
        ProgressNotifier* p = ProgressNotifierLocator::get();
        p->start("Odosielanie offline dokladov", "komunikujem s EKasa", 8);
        for (int i = 1; i <= 3; ++i) p->progressMade("komunikujem s EKasa", i);
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        model.setOfflineLines({"20260302120000000002 PD"});
        p->end("");
    };
    window.showToSend();
    settle();
    size_t listsBefore = model.listedFilters().size();
    window.btnSendAll()->click();
    // "3/8" also proves that the worker is inside the sending and held there, so the presses below
    // do meet a running one.
    ASSERT_TRUE(pumpUntil(mt, [&] { return progress.form().labelCount->text() == "3/8"; }));
    EXPECT_TRUE(progress.isVisible());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.sending());

    // A second press, "Filter" and the refresh while it runs: refused.
    EXPECT_FALSE(window.btnSendAll()->isEnabled());
    EXPECT_FALSE(window.btnSend()->isEnabled());
    EXPECT_FALSE(window.refreshAction()->isEnabled());
    window.btnSendAll()->click();
    // click() on a disabled button does nothing, so the handlers are also called directly: the
    // window has to refuse by its own check.
    window.btnSendAllClick();
    window.btnSendClick();
    window.refreshClick();
    EXPECT_EQ(model.offlineSends.load(), 1);
    EXPECT_EQ(model.listedFilters().size(), listsBefore);

    release = true;
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window.sending(); }));
    EXPECT_EQ(model.offlineSends.load(), 1);
    EXPECT_EQ(limitSeen.load(), 0);
    EXPECT_FALSE(progress.isVisible());
    EXPECT_EQ(listed(), QStringList{"20260302120000000002 PD"});
    // Exactly one more list than before the press: the refused refresh and "Filter" added none,
    // and the end of the sending added one.
    EXPECT_EQ(model.listedFilters().size(), listsBefore + 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.btnSendAll()->isEnabled());
    EXPECT_TRUE(window.refreshAction()->isEnabled());
    EXPECT_TRUE(ui.errors.empty());

    // A later sending starts again once the first was joined.
    release = true;
    window.btnSendAll()->click();
    // The press first asks the device whether sending is possible and then starts the worker, so
    // waiting for sending() alone could pass before the worker has begun.
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window.deviceBusy() && !window.sending(); }));
    EXPECT_EQ(model.offlineSends.load(), 2);
}

struct SendErrorRow {
    const char* name;
    // Called on the worker, at the end of the sending, so the exception has to be carried over to
    // the main thread to be reported.
    std::function<void()> raise;
    int code;
    std::string text;
};

class UnsentReceiptsSendError : public UnsentReceiptsTest, public ::testing::WithParamInterface<SendErrorRow> {};

TEST_P(UnsentReceiptsSendError, IsReportedOnceAfterTheJoinAndTheListIsReloaded) {
    std::atomic<bool> release{false};
    model.offline = true;
    model.onSendOffline = [&](int) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The list is emptied before the exception, so a count of 0 afterwards proves that the
        // window reloads after a failed sending too.
        model.setOfflineLines({});
        GetParam().raise();
    };
    window.showToSend();
    settle();
    window.btnSendAll()->click();
    // Waits only for the check before the sending; the sending itself is still held by the release
    // flag.
    settle();
    QTest::qWait(20);
    EXPECT_TRUE(ui.errors.empty());  // nothing before the join
    release = true;
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window.sending(); }));
    // Gives a second report time to arrive, so that the count of one below means once and not
    // merely the first.
    QTest::qWait(20);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0].first, GetParam().code);
    EXPECT_EQ(ui.errors[0].second, GetParam().text);
    EXPECT_EQ(window.listView()->count(), 0);
    EXPECT_TRUE(window.isVisible());
}

// An FmException keeps its own code and text; any other standard exception is reported as -999
// with its what().
INSTANTIATE_TEST_SUITE_P(
    Rows, UnsentReceiptsSendError,
    ::testing::Values(SendErrorRow{"FmException", [] { throw FmException(-1015, "Ekasa neodpoveda"); }, -1015,
                                   "Ekasa neodpoveda"},
                      SendErrorRow{"OtherException", [] { throw std::runtime_error("socket closed"); }, -999,
                                   "socket closed"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the program's stop during a sending ----------------------------------------------

TEST(UnsentReceiptsStop, TheStopDuringASendingEndsQuicklyWithTheWorkerJoined) {
    // The configuration is global, so it is reset before and after the test to keep it apart from
    // the others.
    ConfigLocator::reset();
    QtMainThread mt;
    ScriptedDialogs dialogs;
    StoppableClock clock;
    testsupport::TempDir folder;
    gui::ProgressWindow progress(mt);
    std::atomic<bool> waiting{false};
    std::atomic<bool> loaded{false};  // the loader's own sending of offline receipts passes
    gui::MainWindow::Services s;
    s.mainThread = &mt;
    s.progress = &progress;
    s.programFolder = folder.path().string();
    s.trayAvailable = false;
    s.makeModel = [&](bll::ModelPort::InfoCallback cb) -> std::unique_ptr<bll::ModelPort> {
        auto m = std::make_unique<ScriptedModel>(std::move(cb));
        m->type = 1;
        // Also lets the loader send offline receipts at the start, which is why the sending below
        // returns at once until loaded is set.
        m->offline = true;
        m->onSendOffline = [&](int) {
            if (!loaded) return;
            waiting = true;
            // The same clock is handed to shutDown(), and stopping it ends this sleep early; an
            // ordinary sleep would hold the join for up to 60 seconds.
            clock.sleepFor(std::chrono::seconds(60));  // the sending waits on the program's clock
        };
        return m;
    };
    auto main = std::make_unique<gui::MainWindow>(std::move(s));
    UnsentReceiptsWindow window(mt);
    main->addHandOverStep([&](bll::ModelPort& m) { window.setModel(&m); });
    main->addInfoShownStep([&] { window.deviceInfoShown(); });
    // The window's worker is joined as one of the main window's stop steps, since it is still
    // using the model that the main window gives up in shutDown().
    main->addStopStep([&] { window.stopWorker(); });
    main->formActivate();
    ASSERT_TRUE(pumpUntil(mt, [&] { return !main->loaderRunning(); }));
    loaded = true;
    // Empty information is enough: its arrival runs the info step, which enables the window's
    // action button.
    main->infoCallback(be::FullInfo{});
    window.showToSend();
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window.deviceBusy(); }));
    window.btnSendAll()->click();
    ASSERT_TRUE(pumpUntil(mt, [&] { return waiting.load(); }));

    auto before = std::chrono::steady_clock::now();
    main->formCloseQuery(0);
    main->shutDown(&clock);
    // Five seconds is far below the 60 of the held sending, so the limit passes only when the
    // sleep was cut short, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(window.sending());
    EXPECT_EQ(main->model(), nullptr);
    // The main window no longer has the model, so the window must drop its pointer before it is
    // closed and destroyed.
    window.setModel(nullptr);
    ConfigLocator::reset();
}

}  // namespace
