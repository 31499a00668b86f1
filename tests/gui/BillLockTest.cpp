// A bill beside an open cashier window: the window is locked (no device operation
// starts from it) without losing the cashier's focus or keys. The bill's start and end
// come from a worker thread, as from the bill worker; a deadlock ends in the pump's
// time-out.
#include "GuiFakes.h"
#include "WidgetInput.h"

#include "config/Configuration.h"
#include "foundation/Clock.h"
#include "gui/cashier/CashOperationsWindow.h"
#include "gui/common/QtMainThread.h"
#include "gui/main/MainWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

using namespace orvik::zk7300;
using namespace guitest;
using gui::CashOperationsWindow;

namespace {

class BillLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigLocator::reset();
        model.tenders = {"Hotovost", "Karta", "", "", "", "", "", "", "", ""};
        cash.setModel(&model);
        gui::MainWindow::Services s;
        s.mainThread = &mt;
        s.makeModel = [](bll::ModelPort::InfoCallback cb) { return std::make_unique<ScriptedModel>(std::move(cb)); };
        s.trayAvailable = false;
        window = std::make_unique<gui::MainWindow>(std::move(s));
        window->registerWindow(&cash);
    }
    void TearDown() override {
        cash.hide();
        window->shutDown(nullptr);
        window.reset();
        ConfigLocator::reset();
    }

    // The bill's start or end from a worker thread (the main thread pumps meanwhile).
    void onWorker(const std::function<void()>& body) {
        std::thread t(body);
        mt.joinPumping(t);
    }
    // Keys sent where the cashier's keyboard goes: the widget that had the focus when
    // the bill started (without giving it the focus again).
    static void type(QWidget* target, const QString& text) {
        for (QChar c : text) {
            QKeyEvent e(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &e);
        }
    }

    QtMainThread mt;
    ScriptedDialogs dialogs;
    ManualClock clock;
    ScriptedModel model{{}};
    CashOperationsWindow cash{clock};
    std::unique_ptr<gui::MainWindow> window;
};

TEST_F(BillLockTest, ABillKeepsTheFocusedFieldAndTheKeysTypedMeanwhile) {
    cash.prepare(CashOperationsWindow::Deposit);
    cash.show();
    cash.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&cash));
    QLineEdit* amount = cash.editAmount();
    typeKeys(amount, QStringLiteral("7000"));

    // A digit and Enter typed during the bill: held, nothing done from the window.
    onWorker([&] { window->start(); });
    EXPECT_TRUE(amount->hasFocus()) << "the bill took the focus";
    type(amount, QStringLiteral("12"));
    press(amount, Qt::Key_Return);
    QTest::mouseClick(cash.buttonPrint(), Qt::LeftButton);
    EXPECT_EQ(amount->text(), QStringLiteral("7000"));
    EXPECT_TRUE(model.billTexts.empty());

    // At the bill's end the keys land in their order: the whole amount, then Enter.
    onWorker([&] { window->end(); });
    ASSERT_TRUE(pumpUntil(mt, [&] { return cash.focusWidget() == cash.buttonPrint(); }));
    EXPECT_EQ(amount->text().toStdString(), "700012");
    EXPECT_EQ(cash.editValue()->text().toStdString(), "700012");
    EXPECT_TRUE(model.billTexts.empty()) << "the click during the bill printed";

    // Enter on the focused print button during a bill prints once the bill has ended.
    onWorker([&] { window->start(); });
    EXPECT_TRUE(cash.buttonPrint()->hasFocus());
    press(cash.buttonPrint(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(model.billTexts.empty()) << "a document printed during the bill";
    onWorker([&] { window->end(); });
    ASSERT_TRUE(pumpUntil(mt, [&] { return !model.billTexts.empty(); }));
    EXPECT_EQ(model.billTexts.size(), 1u);
}

}  // namespace
