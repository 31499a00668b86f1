#include "GuiFakes.h"

#include "foundation/Clock.h"
#include "gui/cashier/CashierWindows.h"
#include "gui/common/QtMainThread.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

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
    EXPECT_EQ(model.reports.size(), 1u);
    windows.coinCounter().hide();
}

// A running progress locks the cashier's windows with the main window: a cashier
// cannot start a deposit or a coin count while a bill or a repair runs.
TEST(CashierWindowsTest, TheProgressLocksTheCoinCounterInformationAndCashOperations) {
    ManualClock clock;
    ScriptedDialogs dialogs;
    QtMainThread mt;
    gui::CashierWindows windows(mt, clock, "/opt/orvik", gui::WebAddresses::withBase(""));
    const std::vector<QWidget*> locked = windows.lockedWhileBusy();
    for (QWidget* w : {static_cast<QWidget*>(&windows.coinCounter()), static_cast<QWidget*>(&windows.info()),
                       static_cast<QWidget*>(&windows.cashOperations())})
        EXPECT_NE(std::find(locked.begin(), locked.end(), w), locked.end()) << w->objectName().toStdString();
}

}  // namespace
