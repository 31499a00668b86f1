// The tray menu over a loaded main window and a scripted model: captions by
// language, every item and shortcut reaching its handler, the saving guard, the
// printer connection, the external programs, the CHDU information with its repair
// worker, the display step and the POS's commands.
#include "GuiFakes.h"

#include "app/StoppableClock.h"
#include "config/Configuration.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/Languages.h"
#include "gui/main/InfoDisplayText.h"
#include "gui/main/MainWindow.h"
#include "gui/main/ProgressWindow.h"
#include "gui/common/QtMainThread.h"
#include "gui/tray/TrayMenu.h"
#include "support/TempDir.h"
#include "ui_MainWindow.h"
#include "ui_ProgressWindow.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace orvik::zk7300;
using namespace guitest;
using gui::Dialogs;
using gui::MainWindow;
using gui::TrayMenu;

namespace {

// Returns the file's bytes unchanged, or an empty string if the file can't be opened. The external
// program test relies on that while it polls for its marker.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The services handed to the window and the tray capture this fixture, so a test steers them by
// changing the fields between two triggers. What the handlers did is read back from opened,
// dialogs.boxes and the model's list of calls.
class TrayMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigLocator::reset();
        // No translations: an empty language file.
        setApplicationDirectory(folder.path().string());
        std::ofstream(folder / "none.lang") << "";
        Lang::setLanguage("none");
    }
    void TearDown() override {
        // The tray goes first because it was built on the window's menu, close action and
        // callbacks. The window follows after its shutDown, and progress goes last because the
        // window was given a raw pointer to it.
        tray.reset();
        if (window) window->shutDown(&clock);
        window.reset();
        progress.reset();
        ConfigLocator::reset();
        // The repair test registers progress.get() with this locator. Clearing it keeps a pointer
        // to the destroyed window out of the next test.
        ProgressNotifierLocator::set(nullptr);
    }

    // Builds the window and the tray without starting the loading, so model may still be null
    // afterwards. printerType ends up in the scripted model's type when the factory runs.
    void make(int printerType = 1) {
        progress = std::make_unique<gui::ProgressWindow>(mt);
        MainWindow::Services s;
        s.mainThread = &mt;
        s.progress = progress.get();
        s.programFolder = folder.path().string();
        // Ownership of the model goes to the caller. The fixture keeps only a raw pointer for
        // scripting it, valid no longer than the model itself.
        s.makeModel = [this, printerType](bll::ModelPort::InfoCallback cb) -> std::unique_ptr<bll::ModelPort> {
            auto m = std::make_unique<ScriptedModel>(std::move(cb));
            m->type = printerType;
            model = m.get();
            return m;
        };
        s.trayAvailable = false;
        window = std::make_unique<MainWindow>(std::move(s));

        TrayMenu::Services t;
        t.mainThread = &mt;
        // A callable rather than a pointer: the tray is built before formActivate starts the
        // loading, so the model has to be looked up at the time of use.
        t.model = [this] { return window->model(); };
        // Either source counts as loading, so a test can set the flag and get the start-up state
        // back after the real loader has ended.
        t.loading = [this] { return loading || window->loaderRunning(); };
        t.isSaving = [this] { return saving; };
        t.error = [this](const FmException& e) { window->error(e); };
        t.ask = [this](const std::string& q) { return window->ask(q); };
        t.printerConnected = [this] { window->onPrinterConnected(); };
        t.connectionCaption = [this] { window->updateConnectionCaption(); };
        t.loadCaption = [this](const std::string& text) { window->updateLoadCaption(text); };
        // The return value tells the tray whether the address opened. The attempt is logged in
        // both cases.
        t.openUrl = [this](const QUrl& url) {
            opened.push_back("url " + url.toString().toStdString());
            return browser;
        };
        t.rejectTransaction = [this] { opened.push_back("rejectTransaction"); };
        // The call is counted before the hold, so a query still waiting already shows in
        // serverAsked. The tests clear serverHold from the main thread, so this function has to
        // run on another one: on the main thread the loop would never end.
        t.serverStatus = [this] {
            ++serverAsked;
            while (serverHold) std::this_thread::sleep_for(1ms);
            if (serverFailure) throw std::runtime_error("no route to the server");
            return serverAnswer;
        };
        t.qrPaymentsOn = [this] { return qrOn; };
        t.labels = {window->form().Label1, window->form().labelWelcome, window->form().labelRec,
                    window->form().labelDate, window->form().labelLoading};
        // Makes one opener for each dialog. The inner lambda copies name, a pointer to a string
        // literal, so it stays valid after opener has gone out of scope.
        auto opener = [this](const char* name) {
            return [this, name]() -> QWidget* {
                opened.push_back(name);
                return &dialog(name);
            };
        };
        t.windows.settings = opener("settings");
        t.windows.location = opener("location");
        t.windows.coinCounter = opener("coinCounter");
        t.windows.info = opener("info");
        t.windows.salesOverview = opener("salesOverview");
        t.windows.paymentCheck = [this] { opened.push_back("paymentCheck"); };
        // The kind is logged as a number, so item Vyber1 leaves "cash 1" in opened.
        t.windows.cashOperation = [this](int kind) { opened.push_back("cash " + std::to_string(kind)); };
        t.windows.unsentToPrint = [this] { opened.push_back("unsentToPrint"); };
        t.windows.unsentToSend = [this] { opened.push_back("unsentToSend"); };
        tray = std::make_unique<TrayMenu>(std::move(t), window->trayMenu(), window->closeAction(), window.get());
        // Set last because the callback dereferences tray, which must exist by the time the window
        // reports its display kind.
        window->setDisplayObserver([this](int kind) { tray->displayInfo(kind); });
    }
    // Runs the start-up to its end by pumping the main thread until the loader stops, then drops
    // the boxes and model calls it produced. What a test finds afterwards comes from its own
    // steps.
    void makeLoaded(int printerType = 1) {
        make(printerType);
        window->formActivate();
        ASSERT_TRUE(pumpUntil(mt, [&] { return !window->loaderRunning(); }));
        ASSERT_NE(model.load(), nullptr);
        dialogs.boxes.clear();
        model.load()->clearCalls();
    }
    // Creates the widget on the first request and returns the same one from then on. The size of
    // windows is therefore the number of different dialogs asked for, including requests made by
    // the test itself.
    QWidget& dialog(const std::string& name) {
        auto& w = windows[name];
        if (!w) w = std::make_unique<QWidget>();
        return *w;
    }
    // Finds the action by its object name. findChild searches recursively, so items of the
    // submenus, such as PRG11, are found as well.
    QAction* item(const char* name) {
        QAction* a = window->trayMenu()->findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_NE(a, nullptr) << name;
        return a;
    }
    // A device command runs on the tray's worker: its boxes come once it has ended.
    void settle() { ASSERT_TRUE(pumpUntil(mt, [&] { return !tray->deviceCommandRunning(); })); }
    // Returns only when the tray's device worker has finished, so calls and boxes can be checked
    // at once. A test that needs a command still in progress triggers the action directly.
    void trigger(const char* name) {
        item(name)->trigger();
        settle();
    }
    // The shortcut actions are searched below the window, unlike the menu items, which item()
    // searches below the tray menu.
    QAction* shortcut(const char* name) {
        auto* a = window->findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_NE(a, nullptr) << name;
        return a;
    }
    // The texts come in the order the boxes appeared, so a comparison also checks the order and
    // that there was no further box.
    std::vector<QString> boxTexts() {
        std::vector<QString> out;
        for (const auto& b : dialogs.boxes) out.push_back(b.text);
        return out;
    }

    QtMainThread mt;
    // Each box takes the next entry of answers. With none queued the default button is the answer,
    // which is how the daily report test gets its No.
    ScriptedDialogs dialogs;
    testsupport::TempDir folder;
    StoppableClock clock;
    // Not owned. It is null until the factory in make() has run, and atomic so that it can be set
    // and read on different threads.
    std::atomic<ScriptedModel*> model{nullptr};
    bool saving = false;
    bool loading = false;
    // Log of everything the tray asked to open, in order. The tests compare the whole list, so an
    // extra entry fails as well as a missing one.
    std::vector<std::string> opened;
    bool browser = true;  // opening an address succeeds
    // The text to show and whether all is well: true leads to an information box, false to a
    // warning.
    std::pair<std::string, bool> serverAnswer{"NOP: OK\r\n", true};
    // Atomic, as are the two fields below, because the main thread changes or reads them while the
    // query runs on another thread.
    std::atomic<bool> serverHold{false};
    std::atomic<bool> serverFailure{false};
    std::atomic<int> serverAsked{0};
    bool qrOn = true;  // QR payments switched on with a certificate
    std::map<std::string, std::unique_ptr<QWidget>> windows;
    std::unique_ptr<gui::ProgressWindow> progress;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<TrayMenu> tray;
};

// --- captions ------------------------------------------------------------------------

TEST_F(TrayMenuTest, CaptionsFollowTheLanguageFile) {
    // The window is not loaded here: the captions must be right from construction on, before any
    // start-up.
    make();
    struct Row {
        const char* control;
        const char* english;
    } defaults[] = {{"Info1", "Info"}, {"XSummary", "trayXU"}, {"Prehlady1", "traySalesOverview"},
                    {"PRG11", "PRG0"}, {"PRG21", "PRG1"},      {"PRG31", "PRG2"},
                    {"Konfiguracia1", "Configuration"},        {"Stornofaktry1", "Invoice Storno"}};
    // The language file is empty, so these are the fallback texts. Some of them look like keys:
    // XSummary shows "trayXU", and the program items count from zero, so PRG11 shows "PRG0".
    for (const Row& r : defaults) EXPECT_EQ(item(r.control)->text(), QString::fromLatin1(r.english)) << r.control;
    EXPECT_EQ(tray->items().menuItemExternPrg->title(), QStringLiteral("Extern PRG"));
    EXPECT_EQ(tray->items().Hotovostnopercie1->title(), QStringLiteral("Cash Operations"));
    EXPECT_EQ(item("printerStatus")->text(), QString::fromUtf8("Stav tlačiarne")) << "keeps its design caption";
    auto* welcome = window->findChild<QLabel*>(QStringLiteral("labelWelcome"));
    // The welcome sign is the translated text with " PRG" added. The same suffix follows "VITAJTE"
    // further down.
    EXPECT_EQ(welcome->text(), QStringLiteral("QK7300 WELCOME PRG"));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("Conn:"));

    // A language defining externPrg1 renames only the item with tag 1; switching
    // twice leaves one suffix on the welcome sign.
    std::ofstream(folder / "sk.lang") << utf8ToCp1250("[TRANSLATION]\nexternPrg1=Váha\nwelcomeSign=VITAJTE\n");
    // Nothing is rebuilt between the switches: setLanguage alone must bring the new captions to
    // the existing menu and labels.
    Lang::setLanguage("sk");
    Lang::setLanguage("none");
    Lang::setLanguage("sk");
    // The key ends in 1 and the program items count from zero, so it renames PRG21, the second
    // one. The file is written in code page 1250, so a matching "á" also shows that it was
    // decoded.
    EXPECT_EQ(item("PRG21")->text(), QString::fromUtf8("Váha"));
    EXPECT_EQ(item("PRG11")->text(), QStringLiteral("PRG0"));
    EXPECT_EQ(item("PRG31")->text(), QStringLiteral("PRG2"));
    EXPECT_EQ(welcome->text(), QStringLiteral("VITAJTE PRG"));
}

// --- items and shortcuts ----------------------------------------------------------------

TEST_F(TrayMenuTest, EveryItemReachesItsHandler) {
    makeLoaded();
    // Poloha1 and mitemPrintOff start disabled and the display step enables them, so it has to
    // come before the rows that trigger them.
    tray->displayInfo(1);
    struct Row {
        const char* item;
        std::vector<std::string> modelCalls;
        std::vector<std::string> opened;
    } rows[] = {
        {"Info1", {}, {"info"}},
        {"PripojenieZT63001", {"prepareChdu"}, {}},
        {"printerStatus", {"getRealTimeStatus"}, {}},
        {"Overenieplatby1", {}, {"paymentCheck"}},
        {"ziadostVrateniePlatby", {"printRefundSlip"}, {}},
        {"bankResponse", {}, {"rejectTransaction"}},
        {"Poloha1", {}, {"location"}},
        {"Overeniedokladu1", {}, {"url https://opd.financnasprava.sk/#!/check"}},
        {"Odoslaniespravy1", {}, {"unsentToSend"}},
        {"mitemPrintOff", {}, {"unsentToPrint"}},
        {"MSummary", {"printMonthlyReport"}, {}},
        {"XSummary", {"printIntermediateReport"}, {}},
        {"Prehlady1", {}, {"salesOverview"}},
        {"Vklad1", {}, {"cash 0"}},
        {"Vyber1", {}, {"cash 1"}},
        {"uhradafaktury1", {}, {"cash 2"}},
        {"Stornofaktry1", {}, {"cash 3"}},
        {"Mincovka1", {}, {"coinCounter"}},
        {"Kopiaposledndoklad1", {"printChduCopy"}, {}},
        {"Otvoreniezsuvky1", {"openDrawer"}, {}},
        {"Konfiguracia1", {}, {"settings"}},
        {"TlacPlatby1", {}, {}},
    };
    // Both lists are compared for each row, so an empty one is a check too: Info1 must open its
    // dialog without asking the model, and TlacPlatby1 must do neither.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.item);
        model.load()->clearCalls();
        opened.clear();
        // Hides the dialogs left by earlier rows, because an item whose window is already showing
        // brings that window forward.
        for (auto& [name, w] : windows) w->hide();
        trigger(r.item);
        EXPECT_EQ(model.load()->calls(), r.modelCalls);
        EXPECT_EQ(opened, r.opened);
    }
    // The welcome panel's caption opens the maker's page.
    opened.clear();
    tray->openMakerPage();
    EXPECT_EQ(opened, std::vector<std::string>{"url https://www.orvik.sk"});
    EXPECT_FALSE(item("TlacPlatby1")->isVisible());
    EXPECT_FALSE(item("X1")->isVisible());
    EXPECT_FALSE(item("XMLWrite1")->isVisible());
}

// With browser false the openUrl service reports a failure. The box must then end with the full
// address, so the user can still reach the page by hand.
TEST_F(TrayMenuTest, AVerificationPageThatCannotOpenIsTold) {
    makeLoaded();
    browser = false;
    trigger("Overeniedokladu1");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.endsWith(QStringLiteral("https://opd.financnasprava.sk/#!/check")));
}

TEST_F(TrayMenuTest, TheSavingGuardStopsSixCommands) {
    makeLoaded();
    // Enables CHDUInfo1 and mitemPrintOff, so that what stops them below is the saving guard and
    // not a disabled item.
    tray->displayInfo(1);
    saving = true;
    for (const char* name :
         {"Kopiaposledndoklad1", "PripojenieZT63001", "Otvoreniezsuvky1", "mitemPrintOff", "Odoslaniespravy1", "CHDUInfo1"}) {
        SCOPED_TRACE(name);
        dialogs.boxes.clear();
        trigger(name);
        EXPECT_EQ(boxTexts(), std::vector<QString>{QStringLiteral("Please wait until saving is finished")});
    }
    // Neither log is cleared inside the loop, so these two checks cover all six commands together.
    EXPECT_TRUE(model.load()->calls().empty());
    EXPECT_TRUE(opened.empty());
}

// Goes through three states of one item: blocked by loading, opened, and triggered again while its
// window is minimized. The last must restore the same widget.
TEST_F(TrayMenuTest, ADialogItemWaitsForLoadingAndRefocusesAnOpenWindow) {
    makeLoaded();
    loading = true;
    trigger("Info1");
    EXPECT_TRUE(opened.empty()) << "nothing while the start-up runs";
    loading = false;
    trigger("Info1");
    // The same widget the opener returned, because dialog() keeps one for each name.
    QWidget& info = dialog("info");
    ASSERT_TRUE(info.isVisible());
    info.showMinimized();
    trigger("Info1");
    EXPECT_TRUE(info.isVisible());
    EXPECT_FALSE(info.windowState() & Qt::WindowMinimized) << "restored, not opened a second time";
    // No second dialog was asked for under another name at any point in the test.
    EXPECT_EQ(windows.size(), 1u);
}

// No answer is queued for the first trigger, so the default No applies and the model gets no call.
// The second trigger finds Yes and prints exactly one report.
TEST_F(TrayMenuTest, TheDailyReportRunsOnlyAfterYes) {
    makeLoaded();
    trigger("DSummary");  // the default button (Enter) is No
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Vykonať dennú uzávierku?"));
    EXPECT_EQ(dialogs.boxes[0].defaultButton, Dialogs::Button::No);
    EXPECT_TRUE(model.load()->calls().empty());
    dialogs.answers.push_back(Dialogs::Button::Yes);
    trigger("DSummary");
    EXPECT_EQ(model.load()->calls(), std::vector<std::string>{"printDailyReport"});
}

TEST_F(TrayMenuTest, TheSettingsItemRefreshesTheConnectionCaptions) {
    makeLoaded();
    // Changed in the configuration only, with no step that touches the window. The mode field has
    // to show the name for type 1 once the settings item has run.
    ConfigLocator::update([](AppConfig& c) { c.printerType = 1; });
    trigger("Konfiguracia1");
    EXPECT_EQ(window->form().editRezim->text().toStdString(), gui::connectionTypeName(1));
}

TEST_F(TrayMenuTest, ShortcutsRunWhileTheirItemShows) {
    makeLoaded();
    tray->displayInfo(1);
    struct Row {
        const char* action;
        QKeySequence keys;
    } keys[] = {{"ActionShowInfo", QKeySequence(QStringLiteral("Ctrl+Alt+I"))},
                {"ActionLastCopy", QKeySequence(QStringLiteral("Ctrl+Alt+C"))},
                {"ActionConfig", QKeySequence(QStringLiteral("Ctrl+Alt+K"))},
                {"ActionConnectPrinter", QKeySequence(QStringLiteral("Ctrl+Alt+T"))},
                {"ActionCashDriwer", QKeySequence(QStringLiteral("Ctrl+Alt+Z"))},
                {"ActionShowCHDU", QKeySequence(QStringLiteral("Ctrl+Alt+U"))}};
    for (const Row& r : keys) {
        EXPECT_EQ(shortcut(r.action)->shortcut(), r.keys) << r.action;
        // With the application context Qt fires the shortcut whichever window of the program is
        // active.
        EXPECT_EQ(shortcut(r.action)->shortcutContext(), Qt::ApplicationShortcut) << r.action;
    }
    // All three items are hidden, but only the copy shortcut depends on its item being visible.
    // The settings and the printer connection still run from their shortcuts, as the two lists
    // below show.
    item("Kopiaposledndoklad1")->setVisible(false);
    item("Konfiguracia1")->setVisible(false);
    item("PripojenieZT63001")->setVisible(false);
    shortcut("ActionLastCopy")->trigger();
    settle();
    EXPECT_TRUE(model.load()->calls().empty()) << "hidden item: its shortcut does nothing";
    shortcut("ActionConfig")->trigger();
    settle();
    shortcut("ActionConnectPrinter")->trigger();
    settle();
    EXPECT_EQ(opened, std::vector<std::string>{"settings"});
    // Compares the whole list, so it also proves that the copy shortcut triggered earlier didn't
    // run late.
    EXPECT_EQ(model.load()->calls(), std::vector<std::string>{"prepareChdu"});
    // Visibility is looked at when the shortcut fires, so showing the item again is enough to
    // bring it back.
    item("Kopiaposledndoklad1")->setVisible(true);
    shortcut("ActionLastCopy")->trigger();
    settle();
    EXPECT_EQ(model.load()->calls().back(), "printChduCopy");
}

TEST_F(TrayMenuTest, ServerAvailabilityIsAskedOffTheWindow) {
    makeLoaded();
    struct Row {
        std::pair<std::string, bool> answer;
        bool fails;
        Dialogs::Icon icon;
        QString caption;
        QString text;
    } rows[] = {
        {{"NOP: OK\r\nAPI: OK\r\n", true}, false, Dialogs::Icon::Information, QString::fromUtf8("Dostupnosť serverov."),
         QStringLiteral("NOP: OK\r\nAPI: OK\r\n")},
        {{"NOP: OK\r\nAPI: -\r\n", false}, false, Dialogs::Icon::Warning, QString::fromUtf8("Dostupnosť serverov."),
         QStringLiteral("NOP: OK\r\nAPI: -\r\n")},
        {{}, true, Dialogs::Icon::Error, {}, QStringLiteral("no route to the server")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text.toStdString());
        dialogs.boxes.clear();
        serverAnswer = r.answer;
        serverFailure = r.fails;
        // Keeps the query waiting, so that the disabled item can be seen before there is an
        // answer.
        serverHold = true;
        // Returns although the query is still held, because settle() waits only for the tray's
        // device commands and the server query isn't one of them.
        trigger("getStsAuthSrv");
        EXPECT_FALSE(item("getStsAuthSrv")->isEnabled()) << "disabled while the servers are asked";
        EXPECT_TRUE(dialogs.boxes.empty());
        serverHold = false;
        ASSERT_TRUE(pumpUntil(mt, [&] { return !dialogs.boxes.empty(); }));
        EXPECT_TRUE(item("getStsAuthSrv")->isEnabled());
        EXPECT_EQ(dialogs.boxes[0].icon, r.icon);
        // An empty caption in the row means it isn't checked, as in the failure case.
        if (!r.caption.isEmpty()) {
            EXPECT_EQ(dialogs.boxes[0].caption, r.caption);
        }
        EXPECT_TRUE(dialogs.boxes[0].text.contains(r.text));
    }
}

// Runs the four QR items with payments off, then three of them with payments on. The second half
// shows that it was the switch that held them back, not a missing connection to their handlers.
TEST_F(TrayMenuTest, WithQrPaymentsOffTheQrItemsOnlySaySo) {
    makeLoaded();
    qrOn = false;
    for (const char* name : {"Overenieplatby1", "bankResponse", "getStsAuthSrv", "ziadostVrateniePlatby"}) {
        SCOPED_TRACE(name);
        dialogs.boxes.clear();
        opened.clear();
        // The list isn't cleared here, so the row checks that its length stays the same.
        const size_t callsBefore = model.load()->calls().size();
        trigger(name);
        EXPECT_EQ(model.load()->calls().size(), callsBefore) << "the model is not asked";
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("QR platby sú vypnuté: nie sú zapnuté v nastaveniach QR "
                                                            "platieb alebo chýba klientský certifikát."));
        EXPECT_EQ(dialogs.boxes[0].icon, Dialogs::Icon::Information);
        EXPECT_TRUE(opened.empty());
        EXPECT_TRUE(item(name)->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "no check started";
    }
    // Checked after the loop, so no item of any row may have started a query.
    EXPECT_EQ(serverAsked.load(), 0);

    // Switched on again, the same items reach the payment service.
    qrOn = true;
    dialogs.boxes.clear();
    trigger("Overenieplatby1");
    trigger("bankResponse");
    EXPECT_EQ(opened, (std::vector<std::string>{"paymentCheck", "rejectTransaction"}));
    trigger("getStsAuthSrv");
    // The answer arrives from another thread, so the main thread has to be pumped until its box
    // appears. The counter then shows one query for the one trigger.
    ASSERT_TRUE(pumpUntil(mt, [&] { return !dialogs.boxes.empty(); }));
    EXPECT_EQ(serverAsked.load(), 1);
}

// --- the printer connection -------------------------------------------------------------

TEST_F(TrayMenuTest, ConnectByThePrintersStatus) {
    struct Row {
        int status;
        bool processing;
        std::vector<std::string> calls;
        bool connected;  // onPrinterConnected ran
    } rows[] = {
        {13, false, {"prepareChdu"}, true},
        {6, false, {"prepareChdu"}, false},
        {14, false, {"prepareChdu", "reconnectPrinter"}, true},
        {13, true, {}, false},  // a bill runs: refused as busy
    };
    makeLoaded();
    ScriptedModel& m = *model.load();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.status);
        m.clearCalls();
        dialogs.boxes.clear();
        m.status = r.status;
        m.processing = r.processing;
        // The counter runs on through all rows, so the difference is what matters: one more shows
        // that onPrinterConnected ran, none that it didn't.
        const int summaries = m.summaryServices;
        const size_t readyCalls = m.readiness().size();
        trigger("PripojenieZT63001");
        EXPECT_EQ(m.calls(), r.calls);
        EXPECT_EQ(m.summaryServices - summaries, r.connected ? 1 : 0);
        if (r.connected) {
            EXPECT_EQ(window->lastBalloon().second, QStringLiteral("Printer Connected"));
            ASSERT_GT(m.readiness().size(), readyCalls);
            EXPECT_EQ(m.readiness().back(), true);
            EXPECT_TRUE(dialogs.boxes.empty());
        } else {
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            // Both refusals show the same text, whether the status or a running bill caused them.
            EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Printer is busy"));
        }
        m.processing = false;  // the stop waits for a running bill
    }
}

// With the printer gone a report's exchange takes its time-outs: it runs on the tray's
// device worker under the busy cursor while the main thread keeps answering. Another
// device command meanwhile waits its turn; the same report again is told to wait. The
// report's failure is told once it has ended.
TEST_F(TrayMenuTest, AReportWithThePrinterGoneLeavesTheMainThreadFree) {
    makeLoaded();
    ScriptedModel& m = *model.load();
    std::atomic<bool> release{false};
    // The hook captures release, a local of this test, while the model lives on until TearDown. It
    // is therefore removed at the end of the test.
    m.onCall = [&](const std::string& name) {
        // At most a few seconds: run on the main thread, the command must not hang the test.
        const auto until = std::chrono::steady_clock::now() + 3s;
        if (name == "printIntermediateReport")
            while (!release && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    };
    const std::string unreachable = utf8ToCp1250("Prehľad sa nevytlačil: tlačiareň nie je dostupná.");
    // The scripted model throws this exception from the call of that name, which stands in for the
    // unreachable printer.
    m.failures.emplace("printIntermediateReport", FmException(-1265, unreachable));

    const auto before = std::chrono::steady_clock::now();
    // Triggered directly, because the trigger() helper would pump until the report had ended and
    // hide the state under test.
    item("XSummary")->trigger();
    bool answered = false;
    // Runs only when the event loop gets a turn. A report on the main thread would hold it for up
    // to 3 seconds and break the 1 second limit below.
    QTimer::singleShot(0, [&] { answered = true; });
    ASSERT_TRUE(pumpUntil(mt, [&] { return answered; }, 1000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the report ran on the main thread";
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    item("XSummary")->trigger();
    EXPECT_EQ(boxTexts(), std::vector<QString>{QString::fromUtf8(
                              "Tlačiareň ešte vykonáva predchádzajúci príkaz. Skúste to znova, keď skončí.")});
    // A different command is accepted and queued behind the report without a box.
    item("Kopiaposledndoklad1")->trigger();
    EXPECT_TRUE(tray->deviceCommandRunning());

    release = true;
    // Waits for both the report and the queued copy, since deviceCommandRunning() stays true until
    // the queue is empty.
    settle();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].text, QString::fromUtf8("Prehľad sa nevytlačil: tlačiareň nie je dostupná."));
    // XSummary was triggered twice but reached the model once. The copy ran after it, although the
    // report had failed.
    EXPECT_EQ(m.calls(), (std::vector<std::string>{"printIntermediateReport", "printChduCopy"}));
    m.onCall = {};
}

// --- external programs --------------------------------------------------------------------

TEST_F(TrayMenuTest, ExternalProgramsStartWithoutAShell) {
    makeLoaded();
    namespace fs = std::filesystem;
    const fs::path marker = folder / "marker.txt";
    // The name holds a space and a semicolon. A shell given this path unquoted would split it and
    // run "touch injected", which would leave the file looked for below.
    const fs::path script = folder / "my prog;touch injected";
    {
        std::ofstream out(script);
        // Writes $0 and each argument in its own brackets, so the number of '[' in the marker is
        // the number of entries the program was started with.
        out << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '[%s]' \"$a\"; done > '" << marker.string() << "'\n";
    }
    ::chmod(script.c_str(), 0755);
    ConfigLocator::update([&](AppConfig& c) {
        // One case for each slot: a path to a file that doesn't exist, no path at all, and the
        // script.
        c.extPrograms[0] = (folder / "missing").string();
        c.extPrograms[1] = "";
        c.extPrograms[2] = script.string();
    });
    QMenu* programs = tray->items().menuItemExternPrg;
    // Stands in for the user opening the submenu, which is when the items are enabled or disabled.
    // Only an empty path disables one: PRG11 stays enabled although its file is missing, and that
    // is told at the start attempt.
    QMetaObject::invokeMethod(programs, "aboutToShow");
    EXPECT_TRUE(item("PRG11")->isEnabled());
    EXPECT_FALSE(item("PRG21")->isEnabled()) << "no path";
    EXPECT_TRUE(item("PRG31")->isEnabled());

    // Called directly because the menu item is disabled. The handler must still answer an empty
    // path with its own message.
    tray->externalProgram(1);
    tray->externalProgram(0);
    EXPECT_EQ(boxTexts(), (std::vector<QString>{QStringLiteral("There is no path defined for PROGRAM: PRG1"),
                                                QStringLiteral("File: '") + QString::fromStdString((folder / "missing").string()) +
                                                    QStringLiteral("' does not exist")}));
    dialogs.boxes.clear();
    trigger("PRG31");
    // The script's redirection creates the marker before the first printf writes to it, so
    // existing isn't enough and the content is awaited too.
    ASSERT_TRUE(pumpUntil(mt, [&] { return fs::exists(marker) && !readFile(marker).empty(); }));
    // Started from the descriptor it was checked on: $0 names that descriptor.
    const std::string ran = readFile(marker);
    // rfind from position 0 can match only at the very start, so a result of 0 means the text
    // begins with this prefix.
    EXPECT_EQ(ran.rfind("[/dev/fd/", 0), 0u) << ran;
    EXPECT_EQ(std::count(ran.begin(), ran.end(), '['), 1) << "one program, no arguments: " << ran;
    EXPECT_FALSE(fs::exists(fs::current_path() / "injected"));
    EXPECT_FALSE(fs::exists(folder / "injected"));
    EXPECT_TRUE(dialogs.boxes.empty());

    // A relative name is not looked up anywhere.
    ConfigLocator::update([](AppConfig& c) { c.extPrograms[0] = "sh"; });
    tray->externalProgram(0);
    // The one box is the refusal. A search along PATH would normally have found sh and started it.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
}

// --- CHDU information -------------------------------------------------------------------

CHDU::Info completeInfo(const std::string& lastError) {
    // Fills the fields a complete record needs. A record left at its defaults ends in "Info read
    // failed" instead of a report.
    CHDU::Info info;
    info.model = "CHDU-1";
    info.serialNumber = std::string("\x01\x02\x03\x04", 4);
    info.chduVersion = "1.0";
    info.lastReceipt = "2501010000001";
    info.lastErrorReceipt = lastError;
    return info;
}

TEST_F(TrayMenuTest, ChduInformationOfTheFiscalPrinter) {
    makeLoaded(2);
    tray->displayInfo(2);
    // The answer has no entry for offline receipts, so the last line of the report ends empty
    // after its label.
    model.load()->fiscalAnswer = R"({"name":"CHDU","type":"T1","version":"2","serialNumber":"S9","spaceTotal":"100",)"
                                 R"("spaceFree":"60","lastReceipt":"77","lastProcDate":"2025-01-02","certifValid":"2026",)"
                                 R"("errorReceipt":"0"})";
    trigger("CHDUInfo1");
    // The literal is split before the e because e is a hex digit: written as one, the escape would
    // read on and take it in.
    EXPECT_EQ(model.load()->lastCommand, std::string("\x1b!s\x1b" "e"));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].icon, Dialogs::Icon::Information);
    EXPECT_TRUE(dialogs.boxes[0].text.endsWith(QStringLiteral("Chybný doklad: 0\r\nOffline doklady: \r\n")))
        << dialogs.boxes[0].text.toStdString();
}

TEST_F(TrayMenuTest, ChduInformationRecordAndRepair) {
    makeLoaded(1);
    tray->displayInfo(1);
    ScriptedModel& m = *model.load();
    // The repair reports its progress through this locator, so the fixture's window has to be
    // registered for the visibility and caption checks below.
    ProgressNotifierLocator::set(progress.get());

    // Incomplete record: the error box and no question.
    trigger("CHDUInfo1");
    EXPECT_EQ(boxTexts(), std::vector<QString>{QStringLiteral("Info read failed")});

    // A record whose SWID is not supported: its message only (the CHDU's names are the fixture's).
    dialogs.boxes.clear();
    m.chduRecord = completeInfo("");
    trigger("CHDUInfo1");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.contains(QStringLiteral("Invalid SWID: "))) << "the -557 message instead";
    EXPECT_FALSE(dialogs.boxes[0].text.contains(QStringLiteral("\r\n\r\nSWID: ")));
    EXPECT_FALSE(tray->repairRunning());

    // Complete, no error receipt (or one numbered 0): the report with the SWID, no question.
    for (const char* lastError : {"", "2025010212"}) {
        // Both values must lead to the report alone, so exactly one box is expected in each round.
        dialogs.boxes.clear();
        m.chduRecord = completeInfo(lastError);
        m.chduRecord.model = "CHDU7301";
        m.chduRecord.chduVersion = "1.3.4";
        trigger("CHDUInfo1");
        ASSERT_EQ(dialogs.boxes.size(), 1u) << lastError;
        EXPECT_TRUE(dialogs.boxes[0].text.endsWith(QStringLiteral("\r\n\r\nSWID: D15971C893E2749519DC49A2A616B01CE79F44E1")));
    }

    // An error receipt numbered 7: the question; Yes starts one repair with its progress,
    // a second Yes while it runs starts nothing.
    m.chduRecord.lastErrorReceipt = "202501021230000007";
    std::atomic<bool> release{false}, entered{false};
    // Holds the repair inside checkChdu until release is set, so the second command is sure to
    // meet a running one. entered tells the test that this point was reached.
    m.onCheckChdu = [&] {
        entered = true;
        while (!release) std::this_thread::sleep_for(1ms);
    };
    dialogs.boxes.clear();
    // Answers are used up in order, two for each command: Ok for the report, then Yes for the
    // question.
    dialogs.answers = {Dialogs::Button::Ok, Dialogs::Button::Yes, Dialogs::Button::Ok, Dialogs::Button::Yes};
    trigger("CHDUInfo1");
    // Returns with the repair still held, because settle() doesn't wait for it.
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].text, QString::fromUtf8("CHDU obsahuje chybný bloček, chcete ho opraviť?"));
    ASSERT_TRUE(pumpUntil(mt, [&] { return entered.load(); }));
    EXPECT_TRUE(tray->repairRunning());
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->form().labelName->text(), QString::fromUtf8("Odosielanie errorového dokladu"));
    trigger("CHDUInfo1");
    release = true;
    ASSERT_TRUE(pumpUntil(mt, [&] { return !tray->repairRunning() && !progress->isVisible(); }));
    // The condition never holds, so this pumps for the full 100 ms and gives a wrongly started
    // second repair time to show.
    pumpUntil(mt, [] { return false; }, 100ms);
    // Five reads, the repair, and the second command's read while the repair ran; one repair.
    EXPECT_EQ(m.calls(), (std::vector<std::string>{"readChduInfo", "readChduInfo", "readChduInfo", "readChduInfo",
                                                   "readChduInfo", "readChduInfo", "checkChdu(true)"}));

    // A failure of the repair goes to the window's error and ends the progress.
    m.clearCalls();
    m.onCheckChdu = {};
    m.failures.emplace("checkChdu(true)", FmException(-1015, "CHDU refused"));
    dialogs.boxes.clear();
    dialogs.answers = {Dialogs::Button::Ok, Dialogs::Button::Yes};
    trigger("CHDUInfo1");
    // The first two boxes are the report and the question. The third is the failure, which arrives
    // once the repair has thrown.
    ASSERT_TRUE(pumpUntil(mt, [&] { return dialogs.boxes.size() == 3; }));
    EXPECT_EQ(dialogs.boxes[2].text, QStringLiteral("CHDU refused"));
    ASSERT_TRUE(pumpUntil(mt, [&] { return !tray->repairRunning() && !progress->isVisible(); }));

    // So does a failure that is not the program's own.
    m.onCheckChdu = [] { throw std::runtime_error("bad_alloc in the repair"); };
    dialogs.boxes.clear();
    dialogs.answers = {Dialogs::Button::Ok, Dialogs::Button::Yes};
    trigger("CHDUInfo1");
    ASSERT_TRUE(pumpUntil(mt, [&] { return dialogs.boxes.size() == 3; }));
    EXPECT_EQ(dialogs.boxes[2].text, QStringLiteral("bad_alloc in the repair"));
    ASSERT_TRUE(pumpUntil(mt, [&] { return !tray->repairRunning() && !progress->isVisible(); }));
}

// --- the display step and the POS's commands ------------------------------------------

TEST_F(TrayMenuTest, TheDisplayStepSetsTheItemsOfThePrinterKind) {
    // Not loaded, so no display step has run yet and the three items can be seen in their initial
    // disabled state.
    make();
    for (const char* name : {"Poloha1", "CHDUInfo1", "mitemPrintOff"}) EXPECT_FALSE(item(name)->isEnabled()) << name;
    for (int kind : {0, 1, 2}) {
        tray->displayInfo(kind);
        for (const char* name : {"Poloha1", "CHDUInfo1", "mitemPrintOff"}) EXPECT_TRUE(item(name)->isEnabled()) << name;
        // Kind 2 hides the sending item, and kinds 0 and 1 show it again.
        EXPECT_EQ(item("Odoslaniespravy1")->isVisible(), kind != 2) << kind;
    }
}

// taken is what windowCommand returns. Most commands are refused while the model isn't ready, but
// 0xFF05 runs in either state, because it is the one that connects the printer. 0xFF08 and 1 are
// unknown and stay untaken even when ready.
TEST_F(TrayMenuTest, ThePosCommandsRunWhileReady) {
    struct Row {
        uint32_t command;
        bool ready;
        bool taken;
        std::vector<std::string> calls;
        std::vector<std::string> opened;
    } rows[] = {
        {0xFF01, true, true, {"printChduCopy"}, {}},
        {0xFF01, false, false, {}, {}},
        {0xFF02, true, true, {"printIntermediateReport"}, {}},
        {0xFF02, false, false, {}, {}},
        {0xFF03, true, true, {}, {}},  // the question answered No (its default)
        {0xFF05, true, true, {"prepareChdu"}, {}},
        {0xFF05, false, true, {"prepareChdu"}, {}},
        {0xFF06, true, true, {"readChduInfo"}, {}},
        {0xFF06, false, false, {}, {}},
        {0xFF07, true, true, {}, {"info"}},
        {0xFF07, false, false, {}, {}},
        {0xFF08, true, false, {}, {}},
        {1, true, false, {}, {}},
    };
    makeLoaded();
    ScriptedModel& m = *model.load();
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.command) + (r.ready ? " ready" : " not ready"));
        m.setReady(r.ready);
        m.clearCalls();
        opened.clear();
        for (auto& [name, w] : windows) w->hide();
        EXPECT_EQ(tray->windowCommand(r.command), r.taken);
        // A taken command may run on the device worker, so the calls are compared only after it
        // has ended.
        settle();
        EXPECT_EQ(m.calls(), r.calls);
        EXPECT_EQ(opened, r.opened);
    }
    // 0xFF03 with DSummary hidden is taken and does nothing.
    m.setReady(true);
    dialogs.boxes.clear();
    // The question would have shown a box, so an empty list proves that the hidden item stops the
    // command before it asks.
    item("DSummary")->setVisible(false);
    EXPECT_TRUE(tray->windowCommand(0xFF03));
    EXPECT_TRUE(dialogs.boxes.empty());
}

// Covers a command with nothing to send, then two in a row while the first sending is held. All
// three are taken, but only one sending may start.
TEST_F(TrayMenuTest, TwoOfflineSendingCommandsStartOneSending) {
    makeLoaded();
    ScriptedModel& m = *model.load();
    m.setReady(true);
    std::vector<QString> captions;
    window->setCaptionObserver([&](const QString& c) { captions.push_back(c); });
    m.offline = false;
    EXPECT_TRUE(tray->windowCommand(0xFF04));
    EXPECT_FALSE(tray->offlineSendRunning()) << "nothing to send: no thread";
    EXPECT_TRUE(captions.empty());

    m.offline = true;
    std::atomic<bool> release{false};
    m.onSendOffline = [&](int) {
        while (!release) std::this_thread::sleep_for(1ms);
    };
    EXPECT_TRUE(tray->windowCommand(0xFF04));
    // The caption shows that the first sending is under way, so the next command is sure to come
    // while it runs.
    ASSERT_TRUE(pumpUntil(mt, [&] { return !captions.empty(); }));
    EXPECT_TRUE(tray->windowCommand(0xFF04));
    release = true;
    ASSERT_TRUE(pumpUntil(mt, [&] { return m.offlineSends == 1 && !tray->offlineSendRunning(); }));
    // Pumps for 100 ms more, so that a second sending or caption would have time to appear before
    // the final counts.
    pumpUntil(mt, [] { return false; }, 100ms);
    EXPECT_EQ(m.offlineSends, 1);
    EXPECT_EQ(captions, std::vector<QString>{QStringLiteral("Sending offline receipts")});
}

}  // namespace
