// The tray's device commands over the model on the device simulator's CHDU line: with
// the printer gone a report, the daily close and the copy of the last receipt say that
// the printer cannot be reached, and their exchange runs off the main thread.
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

// Each command names what did not print and that the printer cannot be reached: the
// daily close is no overview, and the copy's receipt exists (it is not "no printed
// copy in the CHDU").
TEST_F(TrayOnDeviceTest, ACommandWithThePrinterGoneTellsThatThePrinterCannotBeReached) {
    ASSERT_EQ(model->printerType(), 1);
    const auto& items = tray->items();
    struct Row {
        const char* name;
        QAction* item;
        const char* told;  // UTF-8
    } rows[] = {
        {"the intermediate report", items.XSummary, "Prehľad sa nevytlačil: tlačiareň nie je dostupná"},
        {"the daily close", items.DSummary, "Denná uzávierka sa nevytlačila: tlačiareň nie je dostupná"},
        {"the copy of the last receipt", items.Kopiaposledndoklad1,
         "Kópia dokladu sa nevytlačila: tlačiareň nie je dostupná"},
    };
    sim.stop();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        errors.clear();
        dialogs.answers = {ScriptedDialogs::Button::Yes};  // the daily close's question
        row.item->trigger();
        bool answered = false;
        QTimer::singleShot(0, [&] { answered = true; });
        ASSERT_TRUE(guitest::pumpUntil(mt, [&] { return answered; }, 1000ms)) << "the main thread did not answer";
        ASSERT_TRUE(guitest::pumpUntil(mt, [&] { return !tray->deviceCommandRunning(); }, 60000ms));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code(), CHDU::ErrorCode::LinkFailure) << errors[0].what();
        EXPECT_EQ(std::string(errors[0].what()).rfind(utf8ToCp1250(row.told), 0), 0u) << errors[0].what();
    }
}

}  // namespace
