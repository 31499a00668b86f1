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
        // No eKasa service: a registration fails at once on loopback.
        configure([](AppConfig& c) { c.eet.serverPath = "https://127.0.0.1:9/"; });
        TrayMenu::Services t;
        t.mainThread = &mt;
        t.model = [this]() -> bll::ModelPort* { return model.get(); };
        t.loading = [] { return false; };
        t.error = [this](const FmException& e) {
            errors.push_back(e);
            // The main window's rule: not ready after a device error, ready otherwise.
            model->setReady(!e.isDeviceError());
        };
        t.clock = &retryClock;
        t.printerWanted = [this] { return model->printerWanted(); };
        // The main window's step after a connection ends with the model ready.
        t.printerConnected = [this] {
            ++connectedNotices;
            model->setReady(true);
        };
        tray = std::make_unique<TrayMenu>(std::move(t), &menu, nullptr, &window);
        model->setBillWaitingHandler([this] { tray->tryPrinterNow(); });
        // A bill's failure told to the main window: the same readiness rule.
        ui.onError = [this](const FmException& e) { model->setReady(!e.isDeviceError()); };
    }
    ~TrayOnDeviceTest() override {
        model->setBillWaitingHandler({});
        tray.reset();
    }
    // A sale through the bill worker, waited for to its end.
    void sell() {
        const int before = ui.ends;
        ASSERT_TRUE(model->onBillText(kSale)) << "the model takes no bill";
        ASSERT_TRUE(guitest::pumpUntil(mt, [&] { return ui.ends > before && !model->isProcessing(); }, 60000ms));
    }
    // Two items paid in cash: it passes the bill's own checks, so the worker's start
    // tells that the printer answered ready.
    static constexpr const char* kSale =
        "\x1B" "b^t\r\n"
        "^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n"
        "^DKniha^k^Q1^k\x1B" "3NNN 5.00\r\n"
        "\x1B" "k 6.20\r\n"
        "\x1B" "P1 6.20\r\n"
        "\x1B" "e";

    ManualClock retryClock;
    std::atomic<int> connectedNotices{0};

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

// The printer goes and a sale fails; the cashier presses "connect the printer" while it
// is gone (the model then holds no printer) or does not. The printer comes back: within
// the retry's interval and without a click, the next sale gets through to the printer.
TEST_F(TrayOnDeviceTest, ThePrinterBackIsTakenWithinTheRetryTimeWhetherOrNotConnectWasPressedWhileItWasGone) {
    struct Case {
        const char* name;
        bool pressed;
        int attempts;  // the retry's own connections
    };
    // The refused sale alone makes the model want the printer: the interval tries it
    // in both cases.
    const Case cases[] = {{"connect pressed while gone", true, 1}, {"not pressed", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = static_cast<int>(ConfigLocator::get()->tcpPort);
        const int attemptsBefore = tray->printerAttempts();
        errors.clear();
        model->setReady(true);
        sim.stop();
        ASSERT_NO_FATAL_FAILURE(sell());
        ASSERT_FALSE(ui.errorCodes().empty());
        EXPECT_EQ(ui.errorCodes().back(), -510) << "the printer is gone";
        if (c.pressed) {
            tray->items().PripojenieZT63001->trigger();
            ASSERT_TRUE(guitest::pumpUntil(mt, [&] { return !tray->deviceCommandRunning(); }, 60000ms));
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_TRUE(errors[0].isDeviceError()) << errors[0].code() << " " << errors[0].what();
            EXPECT_FALSE(model->printerConnected());
            EXPECT_EQ(model->printerType(), 0) << "no printer held";
            EXPECT_FALSE(model->isReady());
        }

        ASSERT_EQ(sim.listenTcp(port), port);
        retryClock.waitForSleepers(1);
        retryClock.advance(bll::PrinterRetry::kInterval);
        ASSERT_TRUE(guitest::pumpUntil(
            mt, [&] { return tray->printerAttempts() == attemptsBefore + c.attempts && model->isReady(); }, 60000ms))
            << tray->printerAttempts() << " attempts";
        const int started = ui.starts;
        ASSERT_NO_FATAL_FAILURE(sell());
        EXPECT_EQ(ui.starts, started + 1) << "the sale got past the printer's check";
        EXPECT_TRUE(model->printerConnected());
        EXPECT_EQ(tray->printerAttempts(), attemptsBefore + c.attempts);
    }
}
