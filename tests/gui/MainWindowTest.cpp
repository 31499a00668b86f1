/*
 * Runs the main window against a scripted model, recorded dialogs and a real main-thread
 * dispatcher, and checks loading, worker callbacks, the information panel, closing and the stop.
 * make() builds the window with its services, formActivate() starts a loader thread that
 * constructs the model, and pumpUntil() serves that thread's calls until loading has ended. Calls
 * from a bill worker go through onWorker(), which pumps while it joins. The service lambdas write
 * into the fixture, so the window is shut down, which joins the loader, before anything it uses
 * goes away. Fatal codes end the program and therefore run in a child process.
 */
#include "DarkPalette.h"
#include "GuiFakes.h"

#include "app/StoppableClock.h"
#include "config/Configuration.h"
#include "foundation/Certificates.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/Languages.h"
#include "gui/common/ReadableColour.h"
#include "gui/main/MainWindow.h"
#include "gui/main/LocalAddress.h"
#include "gui/main/ProgressWindow.h"
#include "gui/common/QtMainThread.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

using namespace orvik::zk7300;
using namespace guitest;
using gui::Dialogs;
using gui::MainWindow;
using gui::TrayState;

namespace {

class MainWindowTest : public ::testing::Test {
public:  // the shared close check below reaches the fixture
    // The configuration is shared by the whole process; it is reset before and after each test so
    // that one test's update does not reach the next.
    void SetUp() override { ConfigLocator::reset(); }
    void TearDown() override {
        // The order matters: the shutdown ends the loader, which may still be using the model or
        // the clock, then the window goes, and last the progress window it holds a raw pointer to.
        if (window) window->shutDown(&clock);
        window.reset();
        progress.reset();
        ConfigLocator::reset();
    }

    // Builds the window but loads nothing yet. A test that calls this again must first shut down
    // and reset the old window, because the assignment below destroys the progress window the old
    // one points to.
    void make(bool tray = false) {
        progress = std::make_unique<gui::ProgressWindow>(mt);
        MainWindow::Services s;
        s.mainThread = &mt;
        s.progress = progress.get();
        s.programFolder = folder.path().string();
        // Runs on the loader thread, which is why the counter and the model pointer are atomic.
        // The plain members it reads, constructionFailure and prepare, must be set before loading
        // starts. An attempt that throws is counted too, but leaves the model pointer as it was.
        s.makeModel = [this](bll::ModelPort::InfoCallback cb) -> std::unique_ptr<bll::ModelPort> {
            ++constructions;
            if (constructionFailure) throw *constructionFailure;
            auto m = std::make_unique<ScriptedModel>(std::move(cb));
            if (prepare) prepare(*m);
            // Stored after prepare has run, so a test that waits for a non-null pointer sees a
            // configured model. The window owns the model, and this pointer must not be used once
            // the window has been shut down.
            model = m.get();
            return m;
        };
        s.elapsedSource = [this] { return elapsed.load(); };
        s.closeDisplay = [this] { ++displayCloses; };
        s.requestStop = [this](int status) {
            stopStatus = status;
            // The lambda goes through the fixture's pointer, which is still null while the
            // constructor runs, so a stop can be requested only once make() has assigned the
            // window.
            window->formCloseQuery(status);
        };
        s.trayAvailable = tray;
        window = std::make_unique<MainWindow>(std::move(s));
        window->setCaptionObserver([this](const QString& c) { captions.push_back(c); });
    }

    void load() {
        window->formActivate();
        // The loader needs the main thread for its captions and boxes, so the wait has to pump. A
        // failed ASSERT leaves this helper, not the test that called it.
        ASSERT_TRUE(pumpUntil(mt, [&] { return !window->loaderRunning(); }));
    }

    // Replaces any prepare set earlier, so a test with its own scripted behaviour calls make() and
    // load() itself. Boxes shown during loading are dropped, and later box counts start at zero.
    void makeLoaded(int printerType = 2) {
        prepare = [printerType](ScriptedModel& m) { m.type = printerType; };
        make();
        load();
        ASSERT_NE(model.load(), nullptr);
        dialogs.boxes.clear();
    }

    // A worker thread, as the bill worker is; a deadlock ends in the test watchdog.
    void onWorker(const std::function<void()>& body) {
        std::thread t(body);
        mt.joinPumping(t);
    }

    // Declared first and so destroyed last: the windows, declared at the end, hold on to the
    // dispatcher and to the members between.
    QtMainThread mt;
    ScriptedDialogs dialogs;
    testsupport::TempDir folder;
    StoppableClock clock;
    std::atomic<int64_t> elapsed{0};
    std::atomic<ScriptedModel*> model{nullptr};
    std::function<void(ScriptedModel&)> prepare;
    std::optional<FmException> constructionFailure;
    std::atomic<int> constructions{0};
    int displayCloses = 0;
    int stopStatus = -1;
    std::vector<QString> captions;
    std::unique_ptr<gui::ProgressWindow> progress;
    std::unique_ptr<MainWindow> window;
};

// Kind 1 is shown as a connected printer, so a record made here changes the bill number without
// turning the status to "NO PRINTER".
be::FullInfo infoWithBill(const std::string& number) {
    be::FullInfo info;
    info.billNumber = number;
    info.deviceKind = 1;
    return info;
}

// --- the model's callbacks from a worker ---------------------------------------------

struct CallbackRow {
    // A row with a rereadAnswer expects a question in place of the error box; the other rows
    // expect the error box and ask nothing beyond the first question.
    const char* name;
    Dialogs::Button askAnswer;
    bool askResult;
    int16_t code;
    // The re-read after -1006: the answer to the question and what the read gives.
    std::optional<Dialogs::Button> rereadAnswer;
    bool rereadSucceeds;
    QString errorCaption;  // the error box; empty: none
    QString errorText;
    TrayState trayAfterEnd;
    std::vector<bool> readiness;  // setReady calls after loading
    int errorFiles;
};

// A box that only tells (a notice, a bill's refusal, another error), left open by the
// cashier, leaves its caller (the bill worker) going: its box is opened, not waited for.
TEST_F(MainWindowTest, ABoxThatOnlyTellsLeavesTheBillWorkerGoing) {
    makeLoaded();
    // Far longer than the 5 s limit below, so a caller that waited for its box cannot pass by
    // being merely slow.
    dialogs.leftOpenFor = 30s;
    struct Case {
        const char* name;
        std::function<void()> tell;
        Dialogs::Icon icon;
    };
    const Case cases[] = {
        {"a notice", [&] { window->notify("Chdu capacity is low, consider new one"); }, Dialogs::Icon::Warning},
        {"a bill's refusal", [&] { window->error(FmException(-510, "Not ready")); }, Dialogs::Icon::Error},
        {"another error", [&] { window->error(FmException(-1229, "Date")); }, Dialogs::Icon::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the box of the round before, so the count of open boxes belongs to this case
        // alone.
        dialogs.closeAll();
        const auto since = std::chrono::steady_clock::now();
        onWorker(c.tell);
        EXPECT_LT(std::chrono::steady_clock::now() - since, 5s) << "the caller waited for the box";
        ASSERT_EQ(dialogs.stillOpen.size(), 1u) << "the box is left open";
        EXPECT_EQ(dialogs.stillOpen[0].icon, c.icon);
    }
    dialogs.closeAll();
}

class MainWindowCallbacks : public MainWindowTest, public ::testing::WithParamInterface<CallbackRow> {};

TEST_P(MainWindowCallbacks, StartNotifyAskErrorEnd) {
    const CallbackRow& row = GetParam();
    // An error text of the language file replaces the exception's message.
    std::ofstream(folder / "test.lang") << "[ERR]\n-1229=Datum pokladnice nesedi\n";
    // The stream above is a temporary, closed at the end of its statement, so the language file is
    // complete on disk before the language is set.
    setApplicationDirectory(folder.path().string());
    Lang::setLanguage("test");
    makeLoaded();
    ScriptedModel& m = *model;
    // Loading has already made readiness calls; their number is kept so that they can be cut off
    // and only the calls of this sequence compared.
    std::vector<bool> readyBefore = m.readiness();
    // Answers are used up in order, the first by ask() and the second by the re-read question.
    // They are queued before the worker starts, as both boxes open while the main thread pumps.
    dialogs.answers.push_back(row.askAnswer);
    if (row.rereadAnswer) dialogs.answers.push_back(*row.rereadAnswer);
    if (row.rereadSucceeds) m.reads.push_back(infoWithBill("00000000042"));

    bool asked = true, started = false;
    // The whole life of a bill as its worker drives it: start, balloon, question, error, end.
    // Texts arrive in CP1250 and must come out as Unicode in the balloon and the box.
    onWorker([&] {
        started = window->start();
        EXPECT_EQ(window->trayState(), TrayState::Processing);
        window->asyncNotify(utf8ToCp1250("Bloček"));
        asked = window->ask(utf8ToCp1250("Pokračovať?"));
        window->error(FmException(row.code, "message of the exception"));
        window->end();
    });
    // The re-read can outlast end(), so its result is checked only once it is over. In the rows
    // without one, the condition holds at once.
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window->rereading(); }));

    EXPECT_TRUE(started);
    EXPECT_EQ(asked, row.askResult);
    EXPECT_EQ(window->lastBalloon().second, QString::fromUtf8("Bloček"));
    ASSERT_GE(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "QK7300WS");
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Pokračovať?"));
    // Yes, No and Cancel are offered, but ask() returns true for Yes alone: the rows for No and
    // Cancel both expect false.
    EXPECT_EQ(dialogs.boxes[0].buttons.size(), 3u);
    if (row.errorCaption.isEmpty()) {
        // The first box is the question of ask(); a second one without an error caption is the
        // question whether to read the device again.
        EXPECT_EQ(dialogs.boxes.size(), row.rereadAnswer ? 2u : 1u);
    } else {
        ASSERT_EQ(dialogs.boxes.size(), 2u);
        EXPECT_EQ(dialogs.boxes[1].caption, row.errorCaption);
        EXPECT_EQ(dialogs.boxes[1].text, row.errorText);
        EXPECT_EQ(dialogs.boxes[1].icon, Dialogs::Icon::Error);
    }
    EXPECT_EQ(window->trayState(), row.trayAfterEnd);
    std::vector<bool> calls = m.readiness();
    calls.erase(calls.begin(), calls.begin() + static_cast<long>(readyBefore.size()));
    EXPECT_EQ(calls, row.readiness);
    EXPECT_EQ(m.errorFiles, row.errorFiles);
    if (row.rereadSucceeds) {
        EXPECT_EQ(window->form().editDoklNum->text(), "00000000042");
    }
}

const QString kErrorCaption = QStringLiteral("QK7300WS Error");

// The tray icon and the readiness are separate results. -510 shows the error icon yet stays ready,
// -1008 shows it and withdraws readiness, -1229 keeps the normal icon. After -1006, a Yes with a
// good read gives ready and normal, while a No writes one error file and leaves the readiness
// untouched.
INSTANTIATE_TEST_SUITE_P(
    Rows, MainWindowCallbacks,
    ::testing::Values(
        CallbackRow{"AskYesPrinterBusy", Dialogs::Button::Yes, true, -510, {}, false, kErrorCaption,
                    "message of the exception", TrayState::Error, {true}, 0},
        CallbackRow{"AskNoDeviceError", Dialogs::Button::No, false, -1008, {}, false, kErrorCaption,
                    "message of the exception", TrayState::Error, {false}, 0},
        CallbackRow{"AskCancelLanguageText", Dialogs::Button::Cancel, false, -1229, {}, false, kErrorCaption,
                    "Datum pokladnice nesedi", TrayState::Normal, {true}, 0},
        CallbackRow{"RereadYes", Dialogs::Button::Yes, true, -1006, Dialogs::Button::Yes, true, {}, {},
                    TrayState::Normal, {true}, 0},
        CallbackRow{"RereadNo", Dialogs::Button::Yes, true, -1006, Dialogs::Button::No, false, {}, {},
                    TrayState::Error, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The re-read after -1006 reported on the main thread (a tray command's failure): the
// question is asked there, the device is read beside it under the busy cursor, a -1006
// meanwhile asks nothing more, and a re-read that fails the same way asks again.
TEST_F(MainWindowTest, TheRereadAfterAnIncompleteReadLeavesTheMainThreadFree) {
    makeLoaded();
    ScriptedModel& m = *model;
    std::vector<bool> readyBefore = m.readiness();
    // Keeps the device read from finishing until release(), so the checks up to there surely fall
    // within the re-read.
    HeldDeviceCall held(m, "getPrinterInfo");
    // Reads are served in order: the first re-read fails like the reported one, the second
    // delivers the bill.
    m.reads.push_back(FmException(-1006, "Error:getPrinterInfo() - again"));
    m.reads.push_back(infoWithBill("00000000043"));
    dialogs.answers = {Dialogs::Button::Yes, Dialogs::Button::Yes};

    const auto before = std::chrono::steady_clock::now();
    // Called on the main thread, where waiting for the held read would block the very thread that
    // later releases it.
    window->error(FmException(-1006, "Error:getPrinterInfo() - incomplete"));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the device was read on the main thread";
    ASSERT_TRUE(window->rereading());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    window->error(FmException(-1006, "Error:getPrinterInfo() - while re-reading"));
    // Still one box: a second question now would put two re-reads on the device at the same time.
    EXPECT_EQ(dialogs.boxes.size(), 1u);

    held.release();
    // The second re-read starts as the first one's failure is shown.
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window->rereading(); }));
    // Override cursors form a stack in Qt, so each one set has to be restored; one left over from
    // the first of the two re-reads would show here.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].text, dialogs.boxes[0].text);
    EXPECT_EQ(window->form().editDoklNum->text(), "00000000043");
    EXPECT_EQ(window->trayState(), TrayState::Normal);
    std::vector<bool> calls = m.readiness();
    calls.erase(calls.begin(), calls.begin() + static_cast<long>(readyBefore.size()));
    // Three errors were reported or read, but only the final good read sets the readiness, and it
    // does so once.
    EXPECT_EQ(calls, std::vector<bool>{true});
    EXPECT_EQ(m.errorFiles, 0);
}

// --- fatal codes end the program through the stop, with status 2 --------------------

// The child: a loaded window, the fatal error from a worker, the event loop until the
// stop, the stop itself; exits with run()'s status, or 10 when the boxes were wrong.
int fatalRun(int16_t code, int expectedBoxes) {
    QtMainThread mt;
    ScriptedDialogs dialogs;
    // No stop handler is given, so the exit status can come only from the dispatcher's own run().
    MainWindow::Services s;
    s.mainThread = &mt;
    s.makeModel = [](bll::ModelPort::InfoCallback cb) { return std::make_unique<ScriptedModel>(std::move(cb)); };
    s.trayAvailable = false;
    MainWindow window(std::move(s));
    window.formActivate();
    // Loading ends first, so that its calls and boxes do not mix with those of the fatal error.
    pumpUntil(mt, [&] { return !window.loaderRunning(); });
    // Started before the event loop; what the error needs from the main thread is served once
    // run() is going.
    std::thread worker([&] { window.error(FmException(code, "Chyba knižnice 'x'")); });
    int status = mt.run();
    // The join comes after run() because until then the worker may still depend on the loop.
    worker.join();
    window.shutDown(nullptr);
    bool boxesRight = static_cast<int>(dialogs.boxes.size()) == expectedBoxes &&
                      (expectedBoxes == 0 || dialogs.boxes[0].caption == "QK7300 Error");
    // 10 differs from the expected 2, so a right status with wrong boxes still fails the death
    // test.
    return boxesRight ? status : 10;
}

// The windows and the dispatcher are gone before the child ends; the child ends
// without the test program's own exit handlers.
[[noreturn]] void fatalChild(int16_t code, int expectedBoxes) { std::_Exit(fatalRun(code, expectedBoxes)); }

TEST(MainWindowFatal, ALibraryErrorShowsItsBoxAndEndsWithStatus2) {
    // In this style the child starts the test program anew and runs only this test, instead of
    // going on from a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fatalChild(-1102, 1), ::testing::ExitedWithCode(2), "");
}

TEST(MainWindowFatal, TheStopFileEndsWithStatus2WithoutABox) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No box is expected, so the child looks only at their number; there is no first caption to
    // read.
    EXPECT_EXIT(fatalChild(-1103, 0), ::testing::ExitedWithCode(2), "");
}

// --- processing clock ------------------------------------------------------------

TEST_F(MainWindowTest, ClockShowsSecondsAndMillisecondsAndErrorOnTheMainThreadDoesNotWait) {
    makeLoaded();
    // The milliseconds are not padded and the seconds do not turn into minutes: 2050 ms is 2 s and
    // 50 ms, "2:50", and 61005 ms is 61 s and 5 ms, "61:5".
    for (auto [ms, text] : std::vector<std::pair<int64_t, const char*>>{{2050, "2:50"}, {3045, "3:45"}, {61005, "61:5"}}) {
        // Back to zero and shown as "0:0" before the next figure, so that the text of the round
        // before cannot satisfy the wait.
        elapsed = 0;
        window->start();
        ASSERT_TRUE(pumpUntil(mt, [&] { return window->form().labelTimer->text() == "0:0"; }));
        elapsed = ms;
        EXPECT_TRUE(pumpUntil(mt, [&] { return window->form().labelTimer->text() == text; })) << text;
        window->end();
    }
    // While the clock runs, an error reported on the main thread returns at once.
    window->start();
    // A wait for the box here would block the main thread, which the clock's label needs to go on.
    auto before = std::chrono::steady_clock::now();
    window->error(FmException(-999, "on the main thread"));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    window->end();
}

// --- device information ----------------------------------------------------------

TEST_F(MainWindowTest, InfoCallbackFillsThePanel) {
    int controlsEnabledCalls = 0;
    bool controlsEnabled = true;
    makeLoaded();
    // Installed after loading, so the count below holds the calls of the callback alone.
    window->setControlsEnabledTarget([&](bool on) {
        ++controlsEnabledCalls;
        controlsEnabled = on;
    });
    be::FullInfo info;
    // Seven rates but six captions: index 2 has none, so 5 at index 3 appears in the third
    // caption.
    info.vatRate = {20, 10, 0, 5, 0, 0, 0};
    info.amount[2] = 150.5;
    // Differs from the amount at the same index, so the field would show it if the tax were taken
    // by mistake.
    info.tax[2] = 99;
    info.deviceKind = 2;
    onWorker([&] { window->infoCallback(info); });
    auto& f = window->form();
    std::vector<QString> rates = {f.LabelDph1->text(), f.LabelDph2->text(), f.LabelDph3->text(),
                                  f.LabelDph4->text(), f.LabelDph5->text(), f.LabelDph6->text()};
    EXPECT_EQ(rates, (std::vector<QString>{"Obr. 20%", "Obr. 10%", "Obr. 5%", "Obr. 0%", "Obr. 0%", "Obr. 0%"}));
    EXPECT_EQ(f.editOsl->text(), "150.50");  // a point on the Slovak (comma) locale
    EXPECT_EQ(window->findChild<QLabel*>("StatusBar1_1")->text(), "ZT7300");
    EXPECT_EQ(controlsEnabledCalls, 1);
    // Kind 2 switches the controls off; kinds 0 and 1 below switch them on again.
    EXPECT_FALSE(controlsEnabled);

    for (auto [kind, text] : std::vector<std::pair<int, const char*>>{{0, "NO PRINTER"}, {1, "ZT7300WS"}}) {
        info.deviceKind = kind;
        // Called straight on the main thread this time: the same callback has to work from there
        // without waiting for itself.
        window->infoCallback(info);
        EXPECT_EQ(window->findChild<QLabel*>("StatusBar1_1")->text(), text);
        EXPECT_TRUE(controlsEnabled);
    }
}

// The rate captions in each state: the configured rates when the window is shown
// ("Obr. 23", no "%"), the device's after a read ("Obr. 23%"), and the record of a
// deposit, which carries no rates ("Obr. 0%"). The figures beside them stay put.
TEST_F(MainWindowTest, TheRateCaptionsFollowTheirStateAndTheFiguresStayPut) {
    // Set before the window is made, because the captions shown before any read come from the
    // configuration.
    ConfigLocator::update([](AppConfig& c) { c.vatRates = {23, 19, 0, 5, 0, 0, 0}; });
    makeLoaded();
    window->show();
    auto& f = window->form();
    auto captions = [&] {
        return QStringList{f.LabelDph1->text(), f.LabelDph2->text(), f.LabelDph3->text(),
                           f.LabelDph4->text(), f.LabelDph5->text(), f.LabelDph6->text()}
            .join(QLatin1Char('|'))
            .toStdString();
    };
    // Pending events and the layout are run first; without that the position measured would still
    // belong to the caption before. The result is the figures' left edge in window coordinates.
    auto figuresAt = [&] {
        QApplication::processEvents();
        f.panelMain->layout()->activate();
        return f.editObrat1->mapTo(window.get(), QPoint()).x();
    };
    EXPECT_EQ(captions(), "Obr. 23|Obr. 19|Obr. 5|Obr. 0|Obr. 0|Obr. 0");
    // The edge under the shortest captions is the reference: the "%" added later must not push the
    // figures aside.
    const int shown = figuresAt();
    be::FullInfo receipt = infoWithBill("26121700007");
    receipt.vatRate = {23, 19, 0, 5, 0, 0, 0};
    window->infoCallback(receipt);
    EXPECT_EQ(captions(), "Obr. 23%|Obr. 19%|Obr. 5%|Obr. 0%|Obr. 0%|Obr. 0%");
    EXPECT_EQ(figuresAt(), shown);
    be::FullInfo deposit = infoWithBill("26121700008");
    deposit.cashMovementAmount = 50;
    window->infoCallback(deposit);
    EXPECT_EQ(captions(), "Obr. 0%|Obr. 0%|Obr. 0%|Obr. 0%|Obr. 0%|Obr. 0%");
    EXPECT_EQ(figuresAt(), shown);
}

// A location registration's record (UID "GPS", number zero, no amounts) is no
// receipt: the panel keeps the last receipt's number, UID and amounts. A refused
// bill's record (its error code, the default fields, no printer kind) keeps the
// receipt and the printer's status too: the error box told the refusal.
TEST_F(MainWindowTest, ALocationOrARefusedBillKeepsTheLastReceiptShown) {
    struct Row {
        const char* name;
        be::FullInfo record;
        const char* status;  // the printer kind shown after the record
    };
    // Number zero and kind 0: the bill fields must be ignored, but the kind is still taken over,
    // so the status turns to "NO PRINTER".
    be::FullInfo location = infoWithBill("00000000000");
    location.uid = "GPS";
    location.deviceKind = 0;
    // The default record also carries no printer kind, yet here the error code makes the panel
    // leave the status alone as well.
    be::FullInfo refused = be::DefaultFullInfo(0);
    refused.errCode = -1015;
    const Row rows[] = {{"location", location, "NO PRINTER"}, {"refused bill", refused, "ZT7300WS"}};
    makeLoaded();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Sent again in each round, so the second record also starts from a known receipt and a
        // printer shown as connected.
        be::FullInfo receipt = infoWithBill("26071400042");
        receipt.uid = "O-1-TEST";
        receipt.amount[0] = 12.5;
        receipt.vatRate[0] = 23;
        window->infoCallback(receipt);
        onWorker([&] { window->infoCallback(row.record); });
        auto& f = window->form();
        EXPECT_EQ(f.editDoklNum->text(), "26071400042");
        EXPECT_EQ(f.editUid->text(), "O-1-TEST");
        EXPECT_EQ(f.editObrat1->text(), "12.50");
        EXPECT_EQ(f.LabelDph1->text(), "Obr. 23%");
        EXPECT_EQ(window->findChild<QLabel*>("StatusBar1_1")->text(), row.status);
    }
}

// The listener caption shows the address the server listens on: loopback unless an
// allowed peer is listed with filtering on.
TEST_F(MainWindowTest, TheListenerCaptionShowsTheAddressListenedOn) {
    struct Row {
        bool filtering;
        bool peerAllowed;
        bool everyAddress;
    };
    // Filtering without an allowed peer, or an allowed peer without filtering, keeps the server on
    // loopback; only the two together open it to every address.
    const Row rows[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.filtering << row.peerAllowed);
        ConfigLocator::update([&](AppConfig& c) {
            c.listenerType = 1;
            c.tcpListener = TcpListenerConfig("192.0.2.2", 12000, 300, row.filtering);
            c.tcpListener.addPeer("10.0.0.9", row.peerAllowed);
        });
        makeLoaded();
        window->updateConnectionCaption();
        // The local address is asked for at run time, so the test does not depend on the machine.
        // The host in the configuration is not expected in either case.
        const std::string address = row.everyAddress ? gui::localIpAddress() : std::string("127.0.0.1");
        EXPECT_EQ(window->findChild<QLabel*>("labelListener")->text().toStdString(), "TCP Server: " + address + " : 12000");
        // The next round builds a new window, so this one has to be shut down and gone first.
        window->shutDown(&clock);
        window.reset();
    }
}

TEST_F(MainWindowTest, TwoThreadsCallingAtOnceBothEndAndTheLaterIsShown) {
    makeLoaded();
    // Raised only after the first callback has returned, which fixes the order: "2" is the later
    // call, and an earlier bill must not overwrite it.
    std::atomic<bool> firstShown{false};
    std::thread first([&] {
        window->infoCallback(infoWithBill("1"));
        firstShown = true;
    });
    std::thread second([&] {
        while (!firstShown) std::this_thread::yield();
        window->infoCallback(infoWithBill("2"));
    });
    // While this pumps for the first thread it also serves the second, so it does not matter which
    // of them is joined first.
    mt.joinPumping(first);
    mt.joinPumping(second);
    EXPECT_EQ(window->form().editDoklNum->text(), "2");
}

// --- start-up ----------------------------------------------------------------------

TEST_F(MainWindowTest, LoadingCaptionsFollowThePrinterLine) {
    const std::vector<QString> chdu = {"Connecting devices", "Loading printer version", "Checking certificate",
                                       "Checking auth data", "Checking offline receipts", "Sending offline receipts"};
    // Type 1 goes through the certificate, the authentication data and the offline receipts; the
    // offline flag adds the last caption and the one send counted below.
    prepare = [](ScriptedModel& m) {
        m.type = 1;
        m.offline = true;
    };
    make();
    load();
    EXPECT_EQ(captions, chdu);
    EXPECT_EQ(model.load()->offlineSends, 1);
    EXPECT_EQ(model.load()->readiness(), std::vector<bool>{true});
    EXPECT_TRUE(window->form().panelWelcome->isHidden());
    // The first window must be gone before the second make(), and its model goes with it, so the
    // checks on the model stand above.
    window->shutDown(&clock);
    window.reset();

    // The list belongs to the fixture and outlives the window, so it would otherwise begin with
    // the six captions of the first run.
    captions.clear();
    prepare = [](ScriptedModel& m) { m.type = 2; };
    make();
    load();
    EXPECT_EQ(captions, (std::vector<QString>{"Connecting devices", "Loading printer version"}));
}

// The welcome panel's maker lines: a click on the address line opens the maker's page,
// one on the name line does not.
TEST_F(MainWindowTest, WelcomePanelShowsTheMakerAndItsAddressOpensThePage) {
    // Nothing is loaded here, since the end of loading hides the welcome panel.
    make();
    int opened = 0;
    window->setMakerPageOpener([&] { ++opened; });
    Ui::MainWindow& form = window->form();
    ASSERT_TRUE(form.panelWelcome->isAncestorOf(form.Label21));
    ASSERT_TRUE(form.panelWelcome->isAncestorOf(form.labelMaker));
    EXPECT_EQ(form.Label21->text(), QStringLiteral("www.orvik.sk"));
    EXPECT_EQ(form.labelMaker->text(), QStringLiteral("ORVIK TECHNOLOGY"));
    // Sends press and release straight to the label, so no pointer and no visible window are
    // needed. Two pixels in from the corner lies inside either label.
    auto click = [](QWidget* target) {
        const QPointF at(2, 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    };
    click(form.labelMaker);
    EXPECT_EQ(opened, 0);
    click(form.Label21);
    EXPECT_EQ(opened, 1);
    // An opener that fails is a box, never the end of the program.
    window->setMakerPageOpener([] { throw std::runtime_error("no browser"); });
    // The exception starts inside an event handler, and Qt does not support exceptions passing
    // through its event delivery, so the window has to catch it and show the box.
    click(form.Label21);
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

// Every text of the main window reads at 4.5:1 on a light palette and on the program's
// dark one: the address line (pure blue on dark grey was 1.43:1) and the information
// panel's figures and captions, which the disabled panel draws in its disabled colours
// (3.93:1 with the dark palette's grey). The welcome panel has its picture; the minimise
// button its caption.
TEST_F(MainWindowTest, TheTextsReadOnLightAndDarkPalettes) {
    QPalette dark = guitest::darkPalette();
    // Pure blue on dark grey is the hard case, so the dark palette is given that link colour on
    // purpose.
    dark.setColor(QPalette::Link, Qt::blue);
    // The loop changes the palette of the whole application, and later tests in the same process
    // should not inherit it.
    const guitest::KeepAppPalette keep;
    const std::pair<const char*, QPalette> palettes[] = {{"light", QApplication::style()->standardPalette()},
                                                         {"dark", dark}};
    for (const auto& [name, palette] : palettes) {
        SCOPED_TRACE(name);
        // Set before the window is made, so that colours worked out during construction come from
        // this palette.
        QApplication::setPalette(palette);
        make();
        Ui::MainWindow& form = window->form();
        const QPalette link = form.Label21->palette();
        EXPECT_GE(gui::contrastRatio(link.color(QPalette::WindowText), link.color(QPalette::Window)), 4.5);
        EXPECT_TRUE(form.Label21->font().underline());
        // A disabled panel is drawn in the Disabled colour group, so the contrast checks below
        // read that group; with an enabled panel they would measure colours nobody sees.
        ASSERT_FALSE(form.panelMain->isEnabled()) << "the figures are read-only by design";
        int figures = 0;
        for (QLineEdit* e : form.panelMain->findChildren<QLineEdit*>()) {
            ++figures;
            const QPalette p = e->palette();
            EXPECT_GE(gui::contrastRatio(p.color(QPalette::Disabled, QPalette::Text),
                                         p.color(QPalette::Disabled, QPalette::Base)),
                      4.5)
                << e->objectName().toStdString();
        }
        // Guards the loop above: if the search found no fields, every contrast check would pass
        // without having been run.
        EXPECT_GT(figures, 10);
        for (QLabel* l : form.panelMain->findChildren<QLabel*>()) {
            const QPalette p = l->palette();
            EXPECT_GE(gui::contrastRatio(p.color(QPalette::Disabled, QPalette::WindowText),
                                         p.color(QPalette::Disabled, QPalette::Window)),
                      4.5)
                << l->objectName().toStdString();
        }
        ASSERT_TRUE(form.panelWelcome->isAncestorOf(form.Image1));
        EXPECT_FALSE(form.Image1->pixmap().isNull());
        EXPECT_EQ(form.BitBtnMinimize->text(), QStringLiteral("Minimalizuj"));
        window->shutDown(&clock);
        window.reset();
        progress.reset();
    }
}

TEST_F(MainWindowTest, CertificateNearItsEndGivesOneNoticeAnExpiredOneItsOwn) {
    auto key = testsupport::sharedRsaKey(0);
    // Builds an identity with a chosen end of validity. The start lies 400 days back, so an end in
    // the past still follows it and the certificate is expired rather than malformed.
    auto identityFor = [&](time_t notAfter) {
        testsupport::CertRequest wanted;
        wanted.subject = {{"CN", "pokladnica"}};
        wanted.notBefore = std::time(nullptr) - 86400 * 400;
        wanted.notAfter = notAfter;
        auto cert = testsupport::makeCertificate(wanted, key.get());
        std::string p12 = testsupport::makePkcs12(cert.get(), key.get(), "pw", testsupport::P12Cipher::Modern);
        return std::make_shared<const Pkcs12Identity>(reinterpret_cast<const uint8_t*>(p12.data()),
                                                      static_cast<int32_t>(p12.size()), "pw");
    };
    // Thirty days ahead is near enough for the warning, while the certificate itself is still
    // valid.
    auto soon = identityFor(std::time(nullptr) + 86400 * 30);
    prepare = [&](ScriptedModel& m) { m.identity = soon; };
    make();
    load();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "!!! POZOR !!! soon");
    EXPECT_EQ(dialogs.boxes[0].icon, Dialogs::Icon::Warning);
    window->shutDown(&clock);
    window.reset();

    dialogs.boxes.clear();
    // Ended one day ago. The count of one box below shows that the near-end notice does not come
    // along with the one for expiry.
    auto ended = identityFor(std::time(nullptr) - 86400);
    prepare = [&](ScriptedModel& m) { m.identity = ended; };
    make();
    load();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    // Only the start of the text is compared, because what follows changes with the day the test
    // runs.
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith(QString::fromUtf8("Platnosť certifikátu skončila: ")))
        << dialogs.boxes[0].text.toStdString();
}

TEST_F(MainWindowTest, DeviceErrorWhileConnectingLeavesTheErrorIconAndNoReadiness) {
    // The failure comes after the model has been constructed, so the model stays, but it must not
    // be left ready to take bills.
    prepare = [](ScriptedModel& m) { m.onLoadPrinterInfo = [] { throw FmException(-1010, "port closed"); }; };
    make();
    load();
    EXPECT_EQ(window->trayState(), TrayState::Error);
    // Checked before back(), which must not be called on an empty vector.
    ASSERT_FALSE(model.load()->readiness().empty());
    EXPECT_FALSE(model.load()->readiness().back());
    EXPECT_FALSE(model.load()->isReady());
}

TEST_F(MainWindowTest, ASettingsSaveStartSetsTheTrayIconBackToNormal) {
    prepare = [](ScriptedModel& m) { m.onLoadPrinterInfo = [] { throw FmException(-1010, "port closed"); }; };
    make();
    load();
    ASSERT_EQ(window->trayState(), TrayState::Error);
    // Saving settings starts afresh with the device, so the error icon of the failed connection
    // goes before any new result is known.
    window->settingsSaveStarted();
    EXPECT_EQ(window->trayState(), TrayState::Normal);
}

TEST_F(MainWindowTest, AFailedConstructionLoadsAgainAtTheNextActivation) {
    constructionFailure = FmException(-1240, "port in use");
    make();
    load();
    // The failed attempt counts as well: one here, two after the second activation.
    EXPECT_EQ(constructions, 1);
    EXPECT_EQ(window->model(), nullptr);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    // Cleared between the two loads, while no loader thread is running that could read it.
    constructionFailure.reset();
    load();
    EXPECT_EQ(constructions, 2);
    EXPECT_NE(window->model(), nullptr);
}

TEST_F(MainWindowTest, ANonFmExceptionWhileLoadingIsReportedAs999) {
    prepare = [](ScriptedModel& m) { m.onLoadPrinterInfo = [] { throw std::runtime_error("bad_alloc-like"); }; };
    make();
    load();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "bad_alloc-like");
    // A failure must end loading like a success does, otherwise the welcome panel would cover the
    // window for good.
    EXPECT_TRUE(window->form().panelWelcome->isHidden());  // loading ended
}

TEST_F(MainWindowTest, AnActivationDuringLoadingStartsNothing) {
    // Holds the loader inside its device read until the test lets it go.
    std::atomic<bool> release{false};
    prepare = [&](ScriptedModel& m) {
        m.onLoadPrinterInfo = [&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    };
    make();
    window->formActivate();
    // Waits until the loader has stored the model, so that the activation below surely falls in
    // the middle of loading.
    ASSERT_TRUE(pumpUntil(mt, [&] { return model.load() != nullptr; }));
    window->formActivate();
    release = true;
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window->loaderRunning(); }));
    window->formActivate();  // a model exists: nothing
    // Neither the activation during loading nor the one after it may construct a second model.
    EXPECT_EQ(constructions, 1);
}

// --- close, show, minimise --------------------------------------------------------

// The close command and the title bar's close take one route: the customer display
// closes, the question comes when configured, and only a Yes (or no question) stops.
void expectCloseAsksWhenConfigured(MainWindowTest& t, const std::function<void(MainWindow&)>& close) {
    ConfigLocator::update([](AppConfig& c) { c.printer.canCloseMessage = true; });
    t.makeLoaded();
    // The No is for the first close alone; the second close asks nothing and needs no answer.
    t.dialogs.answers = {Dialogs::Button::No};
    close(*t.window);
    ASSERT_EQ(t.dialogs.boxes.size(), 1u);
    EXPECT_EQ(t.dialogs.boxes[0].text,
              QString::fromUtf8("Ukončiť aplikáciu tlačového manažéra?\r\n!!! bločky nebude možné ďalej tlačiť !!!"));
    EXPECT_EQ(t.dialogs.boxes[0].defaultButton, Dialogs::Button::No);
    // The customer display is closed before the question, so it has been closed even though the
    // answer was No.
    EXPECT_EQ(t.displayCloses, 1);
    EXPECT_FALSE(t.window->closing());
    EXPECT_FALSE(t.mt.isShuttingDown());

    // Changed under a living window: the setting is read at each close, not once when the window
    // is made.
    ConfigLocator::update([](AppConfig& c) { c.printer.canCloseMessage = false; });
    close(*t.window);
    // Still the one box from the first close, so the second went straight to the stop.
    EXPECT_EQ(t.dialogs.boxes.size(), 1u);
    EXPECT_TRUE(t.window->closing());
    EXPECT_TRUE(t.mt.isShuttingDown());
}

TEST_F(MainWindowTest, CloseAsksWhenConfigured) {
    expectCloseAsksWhenConfigured(*this, [](MainWindow& w) { w.actionCloseExecute(); });
}

TEST_F(MainWindowTest, TheTitleBarsCloseIsTheCloseCommand) {
    expectCloseAsksWhenConfigured(*this, [](MainWindow& w) {
        w.show();
        w.close();
    });
}

TEST_F(MainWindowTest, MinimiseHidesWithATrayAndMinimisesWithout) {
    for (bool tray : {true, false}) {
        make(tray);
        window->show();
        window->appEventsMinimize();
        EXPECT_EQ(window->lastBalloon().first, "QK7300WS (eZT6300)");
        EXPECT_EQ(window->lastBalloon().second, "App runs in background");
        // With a tray the window can hide, as its icon brings it back. Without one it must stay in
        // the task bar, or the user could not reach it again. The balloon is given in both cases.
        if (tray) {
            EXPECT_TRUE(window->isHidden());
        } else {
            EXPECT_TRUE(window->isMinimized());
        }
        window->shutDown(&clock);
        window.reset();
    }
}

TEST_F(MainWindowTest, HideStepsRunAtEveryHidingButNotOnceTheStopBegan) {
    make(true);
    int hides = 0;
    bool closeItemEnabled = false;
    window->addHideStep([&] {
        ++hides;
        // Read inside the step, because the order is what counts: afterwards the item would be
        // enabled in either case.
        closeItemEnabled = window->closeAction()->isEnabled();
    });
    window->closeAction()->setEnabled(false);
    // Two rounds, since a step stays registered and has to run at each hiding, once per hiding.
    for (int i = 1; i <= 2; ++i) {
        window->show();
        window->appEventsMinimize();
        EXPECT_EQ(hides, i);
    }
    EXPECT_TRUE(closeItemEnabled) << "the close item is enabled before the steps run";
    window->show();
    // The stop begins here, so the hiding that follows must leave the count at 2: a step run now
    // could touch things already being taken down.
    window->formCloseQuery(0);
    window->hide();
    EXPECT_EQ(hides, 2);
}

TEST_F(MainWindowTest, CloseWhileLoadingWaitsOnTheProgramClockEndsQuickly) {
    std::atomic<bool> waiting{false};
    prepare = [&](ScriptedModel& m) {
        m.onLoadPrinterInfo = [&] {
            waiting = true;
            // The pause is taken on the clock that the shutdown is given, so stopping that clock
            // can wake it. An ordinary sleep would hold the loader's join for the full minute.
            clock.sleepFor(std::chrono::seconds(60));  // a device pause
        };
    };
    make();
    window->formActivate();
    // The close must meet the loader inside its pause, not before it has reached it.
    ASSERT_TRUE(pumpUntil(mt, [&] { return waiting.load(); }));
    auto before = std::chrono::steady_clock::now();
    window->formCloseQuery(0);
    // Second, after the close has begun the stop: the shutdown interrupts the pause, waits for the
    // loader and lets the model go.
    window->shutDown(&clock);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(window->model(), nullptr);
    EXPECT_FALSE(window->loaderRunning());
}

// The loader's last call to the main thread may still be queued when the stop has
// joined it and the window is gone; the next pumping must not run it on the window.
TEST_F(MainWindowTest, ALoaderCallQueuedPastTheWindowDoesNothing) {
    // Whether a call is still queued depends on thread timing, so the sequence is repeated to meet
    // that case in some rounds.
    for (int round = 0; round < 20; ++round) {
        make();
        load();
        window->shutDown(&clock);
        window.reset();
        // The condition is never true, so this pumps for the full 5 ms and would run a leftover
        // call with the window already destroyed. The return value does not matter.
        pumpUntil(mt, [] { return false; }, std::chrono::milliseconds(5));
    }
}

TEST_F(MainWindowTest, CallbacksAfterTheStopBeganDoNotWait) {
    makeLoaded();
    mt.quit(0);
    // Both start as the opposite of what is expected, so a call that left them untouched would
    // fail the test.
    bool answer = true, started = false;
    onWorker([&] {
        window->notify("late");
        answer = window->ask("late?");
        window->error(FmException(-1008, "late"));
        started = window->start();
        window->infoCallback(infoWithBill("9"));
        window->end();
    });
    // With no one left to answer, the question counts as not agreed, while start() still reports
    // true.
    EXPECT_FALSE(answer);
    EXPECT_TRUE(started);
    EXPECT_TRUE(dialogs.boxes.empty());
    // The record was dropped, not queued for later: the panel keeps what it showed before the
    // stop.
    EXPECT_NE(window->form().editDoklNum->text(), "9");
}

}  // namespace
