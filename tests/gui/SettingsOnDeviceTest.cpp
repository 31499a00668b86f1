// The settings pages' device buttons over the model on the device simulator's line:
// with the printer gone the link test runs off the main thread and its box tells the
// printer.
#include "GuiFakes.h"
#include "OnChduLine.h"

#include "devices/support/TestClock.h"
#include "gui/common/QtMainThread.h"
#include "gui/settings/SettingsWindow.h"

#include <QAbstractButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

using namespace orvik::zk7300;
using namespace guitest;

namespace {

// Drives the settings window's converter test against the real model on a simulated line that has
// been stopped. The click must return at once, a timer must still fire on the main thread, and
// only then is the end of the device work awaited and its box read.
class SettingsOnDeviceTest : public OnChduLine {
protected:
    SettingsOnDeviceTest() {
        gui::SettingsWindow::Services s;
        s.mainThread = &mt;
        s.programFolder = dir.path().string();
        window = std::make_unique<gui::SettingsWindow>(std::move(s));
        window->setPageSteps({});
        window->setModel(model.get());
    }
    // The window holds plain pointers to the main thread object and the model, so it goes before
    // either of them.
    ~SettingsOnDeviceTest() override { window.reset(); }

    QAbstractButton* button(const char* name) { return window->control<QAbstractButton>(name); }

    QtMainThread mt;
    ScriptedDialogs dialogs;
    std::unique_ptr<gui::SettingsWindow> window;
};

TEST_F(SettingsOnDeviceTest, WithThePrinterGoneTheLinkTestLeavesTheMainThreadFreeAndTellsThePrinter) {
    ASSERT_EQ(model->printerType(), 1);
    sim.stop();
    const auto before = std::chrono::steady_clock::now();
    button("btnMoxaTest")->click();
    bool answered = false;
    // A zero timer fires only when the event loop runs again, so it shows that the click did not
    // keep the main thread waiting for the link.
    QTimer::singleShot(0, [&] { answered = true; });
    ASSERT_TRUE(guitest::pumpUntil(mt, [&] { return answered; }, 1000ms)) << "the main thread did not answer";
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the device was asked on the main thread";
    ASSERT_TRUE(guitest::pumpUntil(mt, [&] { return !window->deviceBusy(); }, 60000ms));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Chyba v komunikacii s tlačiarňou"));
}

}  // namespace
