// The tray's device commands over the model on the device simulator's CHDU line: with
// the printer gone a report says that the printer cannot be reached, and its exchange
// runs off the main thread.
#include "GuiFakes.h"
#include "OnChduLine.h"

#include "devices/ChduHandler.h"
#include "devices/support/TestClock.h"
#include "foundation/CodePage.h"
#include "gui/common/QtMainThread.h"
#include "gui/tray/TrayMenu.h"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

using namespace orvik::zk7300;
using namespace guitest;
using gui::TrayMenu;

namespace {

class TrayOnDeviceTest : public OnChduLine {
protected:
    TrayOnDeviceTest() {
        TrayMenu::Services t;
        t.mainThread = &mt;
        t.model = [this]() -> bll::ModelPort* { return model.get(); };
        t.loading = [] { return false; };
        t.error = [this](const FmException& e) { errors.push_back(e); };
        tray = std::make_unique<TrayMenu>(std::move(t), &menu, nullptr, &window);
    }
    ~TrayOnDeviceTest() override { tray.reset(); }

    QtMainThread mt;
    ScriptedDialogs dialogs;
    QMenu menu;
    QWidget window;
    std::vector<FmException> errors;
    std::unique_ptr<TrayMenu> tray;
};

TEST_F(TrayOnDeviceTest, AReportWithThePrinterGoneTellsThatThePrinterCannotBeReached) {
    ASSERT_EQ(model->printerType(), 1);
    sim.stop();
    tray->items().XSummary->trigger();
    bool answered = false;
    QTimer::singleShot(0, [&] { answered = true; });
    ASSERT_TRUE(guitest::pumpUntil(mt, [&] { return answered; }, 1000ms)) << "the main thread did not answer";
    ASSERT_TRUE(guitest::pumpUntil(mt, [&] { return !tray->deviceCommandRunning(); }, 60000ms));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code(), CHDU::ErrorCode::LinkFailure);
    EXPECT_NE(std::string(errors[0].what()).find(utf8ToCp1250("tlačiareň nie je dostupná")), std::string::npos)
        << errors[0].what();
}

}  // namespace
