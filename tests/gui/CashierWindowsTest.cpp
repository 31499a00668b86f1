#include "GuiFakes.h"

#include "foundation/Clock.h"
#include "gui/cashier/CashierWindows.h"
#include "gui/cashier/LocationWindow.h"
#include "gui/cashier/UnsentReceiptsWindow.h"
#include "gui/common/QtMainThread.h"
#include "gui/main/LockedWindows.h"
#include "gui/main/MainWindow.h"
#include "gui/settings/SettingsWindow.h"
#include "support/TempDir.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

using namespace orvik::zk7300;
using namespace guitest;

namespace {

// The loader hands the model over from its own thread; the windows take it on the main
// thread, and the web window has the information page's address.
TEST(CashierWindowsTest, TheModelReachesEveryWindowOnTheMainThread) {
    ManualClock clock;
    ScriptedDialogs dialogs;
    ScriptedModel model{{}};
    QtMainThread mt;
    gui::CashierWindows windows(mt, clock, "/opt/orvik", gui::WebAddresses::withBase(""));
    std::thread loader([&] { windows.setModel(&model); });
    loader.join();
    // Nothing reached the windows yet: the hand-over waits for the main thread.
    windows.coinCounter().show();
    windows.coinCounter().printClick();
    EXPECT_TRUE(model.billTexts.empty());
    QApplication::processEvents();
    windows.coinCounter().printClick();
    EXPECT_EQ(model.billTexts.size(), 1u);
    windows.salesOverview().btnPrintClick();
    ASSERT_TRUE(pumpUntil(mt, [&] { return !windows.salesOverview().deviceBusy(); }));
    EXPECT_EQ(model.reports.size(), 1u);
    windows.coinCounter().hide();
}

// The windows a bill locks are the ones the program registers: the main window, the
// cashier's dialogs that reach the device, the unsent receipts, the location and the
// settings; the web information page is not one of them.
TEST(CashierWindowsTest, ABillLocksEveryWindowTheProgramRegisters) {
    ManualClock clock;
    ScriptedDialogs dialogs;
    QtMainThread mt;
    QuietUi ui;
    testsupport::TempDir folder;
    gui::MainWindow::Services s;
    s.mainThread = &mt;
    s.makeModel = [](bll::ModelPort::InfoCallback cb) { return std::make_unique<ScriptedModel>(std::move(cb)); };
    s.trayAvailable = false;
    gui::MainWindow main(std::move(s));
    gui::CashierWindows windows(mt, clock, "/opt/orvik", gui::WebAddresses::withBase(""));
    gui::UnsentReceiptsWindow unsent(mt);
    gui::LocationWindow location(mt);
    gui::SettingsWindow::Services settingsServices;
    settingsServices.mainThread = &mt;
    settingsServices.programFolder = folder.path().string();
    settingsServices.userInterface = &ui;
    gui::SettingsWindow settings(std::move(settingsServices));
    gui::registerLockedWindows(main, windows, unsent, location, settings);

    const std::vector<std::pair<const char*, QWidget*>> locked = {
        {"main", &main},
        {"coin counter", &windows.coinCounter()},
        {"information", &windows.info()},
        {"cash operations", &windows.cashOperations()},
        {"sales overview", &windows.salesOverview()},
        {"unsent receipts", &unsent},
        {"location", &location},
        {"settings", &settings},
    };
    std::thread bill([&] { main.start(); });
    mt.joinPumping(bill);
    for (const auto& [name, w] : locked) EXPECT_TRUE(main.windowLock().covers(w)) << name;
    EXPECT_FALSE(main.windowLock().covers(&windows.webInfo()));
    EXPECT_EQ(main.windowLock().windows().size(), locked.size());
    bill = std::thread([&] { main.end(); });
    mt.joinPumping(bill);
    for (const auto& [name, w] : locked) EXPECT_FALSE(main.windowLock().covers(w)) << name;
    main.shutDown(nullptr);
}

// A window opened again (the main window restored from the tray too) opens where it
// stood, not where a window manager's frame would have moved it while hidden.
TEST(CashierWindowsTest, AWindowOpenedAgainOpensWhereItStood) {
    ManualClock clock;
    ScriptedDialogs dialogs;
    QtMainThread mt;
    gui::MainWindow::Services s;
    s.mainThread = &mt;
    s.makeModel = [](bll::ModelPort::InfoCallback cb) { return std::make_unique<ScriptedModel>(std::move(cb)); };
    s.trayAvailable = false;
    gui::MainWindow main(std::move(s));
    gui::CashierWindows windows(mt, clock, "/opt/orvik", gui::WebAddresses::withBase(""));
    gui::UnsentReceiptsWindow unsent(mt);
    gui::LocationWindow location(mt);
    const std::vector<std::pair<const char*, QWidget*>> reopened = {
        {"main", &main},
        {"coin counter", &windows.coinCounter()},
        {"information", &windows.info()},
        {"cash operations", &windows.cashOperations()},
        {"sales overview", &windows.salesOverview()},
        {"unsent receipts", &unsent},
        {"location", &location},
    };
    for (const auto& [name, w] : reopened) {
        SCOPED_TRACE(name);
        w->move(120, 90);
        w->show();
        QApplication::processEvents();
        const QPoint stood = w->pos();
        for (int opening = 2; opening <= 3; ++opening) {
            w->hide();
            w->move(w->pos() + QPoint(10, 25));  // what a window manager's frame does
            w->show();
            QApplication::processEvents();
            EXPECT_EQ(std::make_pair(w->pos().x(), w->pos().y()), std::make_pair(stood.x(), stood.y()))
                << "opening " << opening;
        }
        w->hide();
    }
    main.shutDown(nullptr);
}

// The windowed program's start is one long wiring of real windows no test builds: the
// registration above holds only while the program calls it, once, on the windows it
// makes (a comment naming it is no call).
TEST(CashierWindowsTest, TheProgramRegistersItsLockedWindowsAtItsStart) {
    std::ifstream source(std::string(ORVIK_SOURCE_DIR) + "/src/gui/main/GuiProgram.cpp");
    ASSERT_TRUE(source);
    std::string code;
    for (std::string line; std::getline(source, line);) {
        const std::size_t comment = line.find("//");
        code += line.substr(0, comment) + '\n';
    }
    const std::string call = "registerLockedWindows(window, cashier, unsentReceipts, location, settings);";
    const std::size_t at = code.find(call);
    ASSERT_NE(at, std::string::npos) << "the program no longer registers the windows a bill locks";
    EXPECT_EQ(code.find("registerLockedWindows(", at + 1), std::string::npos) << "registered twice";
    // Made before the call, each window the program builds for the lock is the one passed.
    for (const char* made : {"MainWindow window(", "CashierWindows cashier(", "UnsentReceiptsWindow unsentReceipts(",
                             "LocationWindow location(", "SettingsWindow settings("})
        EXPECT_LT(code.find(made), at) << made;
}

}  // namespace
