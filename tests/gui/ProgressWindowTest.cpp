/*
 * Checks the progress window when a worker thread drives it, and the main window's locking of its
 * forms. A worker starts, reports and ends an operation while the test pumps the main thread; the
 * test then reads the labels, bar and button through the window's form. A callback records the
 * calls that disable and enable the forms. The last test calls the main window's own enableForms
 * and looks at the lock and the actions it leaves.
 */
#include "GuiFakes.h"

#include "foundation/CodePage.h"
#include "gui/main/MainWindow.h"
#include "gui/main/ProgressWindow.h"
#include "gui/common/QtMainThread.h"
#include "ui_ProgressWindow.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include <thread>

using namespace orvik::zk7300;
using namespace guitest;

namespace {

class ProgressWindowTest : public ::testing::Test {
protected:
    // Runs body on a worker and pumps the main thread until it ends, so what the worker hands over
    // can run there and the checks after the call read an up-to-date window.
    void onWorker(const std::function<void()>& body) {
        std::thread t(body);
        mt.joinPumping(t);
    }

    // Declared before progress, which is built on it, and so destroyed after it.
    QtMainThread mt;
    gui::ProgressWindow progress{mt};
    std::vector<bool> enableCalls;

    void SetUp() override {
        progress.setEnableFormsCallback([this](bool on) { enableCalls.push_back(on); });
    }
};

TEST_F(ProgressWindowTest, StartReportsAndEnd) {
    auto& f = progress.form();
    onWorker([&] {
        progress.start(utf8ToCp1250("Odosielanie správ"), "zaciatok", 8);
        progress.start("second", "ignored", 3);  // one operation at a time
    });
    EXPECT_TRUE(progress.isVisible());
    EXPECT_EQ(f.labelName->text(), QString::fromUtf8("Odosielanie správ"));
    EXPECT_EQ(f.labelState->text(), "zaciatok");
    EXPECT_EQ(f.labelCount->text(), "0/8");
    // One false for two starts: the ignored second start does not lock the forms again.
    EXPECT_EQ(enableCalls, std::vector<bool>{false});

    // A position of -1 changes the text alone; the count stays 0/8 and the bar at 0.
    onWorker([&] { progress.progressMade("citanie z CHDU", -1); });
    EXPECT_EQ(f.labelState->text(), "citanie z CHDU");
    EXPECT_EQ(f.labelCount->text(), "0/8");  // the maximum of the first start
    EXPECT_EQ(f.progBar->value(), 0);

    onWorker([&] {
        progress.progressMade("nula", 0);
        for (int i = 1; i <= 8; ++i) progress.progressMade("krok", i);
    });
    EXPECT_EQ(f.labelCount->text(), "8/8");
    EXPECT_EQ(f.progBar->value(), f.progBar->maximum());
    EXPECT_EQ(f.progBar->maximum(), 8);

    onWorker([&] { progress.end("not shown"); });
    EXPECT_FALSE(progress.isVisible());
    EXPECT_EQ(enableCalls, (std::vector<bool>{false, true}));
    onWorker([&] { progress.progressMade("after end", 1); });  // ignored
    // Still the last text reported before the end: neither end's own text nor the late report
    // reached the label.
    EXPECT_EQ(f.labelState->text(), "krok");
}

TEST_F(ProgressWindowTest, CancelHoldsUntilTheNextStart) {
    auto& f = progress.form();
    onWorker([&] { progress.start("t", "x", 2); });
    // The press sets the cancelled state, which the worker reads below; end leaves it set, and
    // only the next start clears it and gives the button its text back.
    f.btnSuspend->click();
    EXPECT_EQ(f.btnSuspend->text(), QString::fromUtf8("Ruším..."));
    EXPECT_FALSE(f.btnSuspend->isEnabled());
    bool seen = false;
    onWorker([&] {
        seen = progress.isCancelled();
        progress.end("");
    });
    EXPECT_TRUE(seen);
    EXPECT_TRUE(progress.isCancelled());  // also after end
    onWorker([&] { progress.start("t", "x", 2); });
    EXPECT_FALSE(progress.isCancelled());
    EXPECT_EQ(f.btnSuspend->text(), QString::fromUtf8("Prerušiť"));
    EXPECT_TRUE(f.btnSuspend->isEnabled());
    onWorker([&] { progress.end(""); });
}

// The lock covers every registered window (and every widget in it), not another one;
// the tray's items and the window's shortcuts are disabled meanwhile.
TEST(EnableForms, LocksEveryRegisteredWindowAndDisablesTheTrayItems) {
    QtMainThread mt;
    ScriptedDialogs dialogs;
    gui::MainWindow::Services s;
    s.mainThread = &mt;
    s.makeModel = [](bll::ModelPort::InfoCallback cb) { return std::make_unique<ScriptedModel>(std::move(cb)); };
    s.trayAvailable = false;
    gui::MainWindow window(std::move(s));
    QWidget other;
    QWidget* inOther = new QWidget(&other);
    QWidget unregistered;
    window.registerWindow(&other);
    // With an item and a shortcut added here, the loops over the actions below cannot pass on
    // empty lists.
    window.trayMenu()->addAction("second item");
    window.addAction(new QAction("shortcut", &window));
    std::thread t([&] { window.enableForms(false); });
    mt.joinPumping(t);
    const gui::WindowLock& lock = window.windowLock();
    EXPECT_TRUE(lock.covers(&window));
    EXPECT_TRUE(lock.covers(&other));
    EXPECT_TRUE(lock.covers(inOther));
    EXPECT_FALSE(lock.covers(&unregistered));
    EXPECT_TRUE(window.isEnabled() && other.isEnabled()) << "a disabled window loses its focus";
    for (QAction* a : window.trayMenu()->actions()) EXPECT_FALSE(a->isEnabled());
    for (QAction* a : window.actions()) EXPECT_FALSE(a->isEnabled());
    window.enableForms(true);
    EXPECT_FALSE(lock.covers(&other));
    for (QAction* a : window.trayMenu()->actions()) EXPECT_TRUE(a->isEnabled());
    for (QAction* a : window.actions()) EXPECT_TRUE(a->isEnabled());
    window.shutDown(nullptr);
}

}  // namespace
