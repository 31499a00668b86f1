/*
 * Plays a payment flow and its cashier against the bank confirmation window. A worker thread asks
 * through the seam while the main thread pumps events, and a timer on the window presses the
 * buttons once it shows. The cashier's action has to be armed before the ask, because the ask
 * returns only with an answer. A second fixture puts the real module behind the same window and
 * calls the tray's command on it. The closing tests send message boxes from a worker to the
 * dialogs, and to the user interface when no sink is there. The QR settings are global, so the
 * fixtures reset them before and after each test.
 */
#include "GuiFakes.h"

#include "foundation/CodePage.h"
#include "gui/qr/BankConfirmationWindow.h"
#include "gui/common/DialogsMessageBoxSink.h"
#include "gui/qr/QrWindows.h"
#include "qr/QrHelpers.h"
#include "gui/common/QtMainThread.h"
#include "qr/QrServiceFixture.h"
#include "qr/QrSettings.h"
#include "qr/QrTestSupport.h"
#include "qr/TDMQ.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace orvik::zk7300;
using namespace guitest;
using gui::BankConfirmationWindow;

namespace {

// Holds one window and one seam for a test. The window is built before SetUp runs, so settings
// changed in SetUp or in a test reach it only if they are read when it is asked.
class BankConfirmationWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        qr::QrSettingsLocator::reset();
        // Long enough that a test which presses a button is not ended by the time-out; the
        // time-out test lowers it to 400.
        qr::QrSettingsLocator::update([](qr::QrSettings& s) { s.nopServer.bankTimeout = 30000; });
    }
    void TearDown() override { qr::QrSettingsLocator::reset(); }

    // Finds a widget by type and Qt object name. A renamed widget or a changed type throws with
    // the name as the message, instead of a null pointer being dereferenced.
    template <class T>
    T& child(const char* name) {
        T* c = window.findChild<T*>(QString::fromLatin1(name));
        if (!c) throw std::runtime_error(name);
        return *c;
    }
    // Once the window shows, the cashier does what the action says.
    void whenShown(std::function<void()> action) {
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [this, poll, action] {
            if (!window.isVisible()) return;
            // Stopped before the action runs, so the action happens once even if it takes longer
            // than the 10 ms interval. The timer is deleted later because this code runs inside
            // its own signal.
            poll->stop();
            poll->deleteLater();
            action();
        });
        poll->start(10);
    }
    // The flow's ask from a worker, the main thread serving it meanwhile.
    qr::BankConfirmationAnswer askFromWorker(const std::string& id, double amount) {
        // The answer is written by the worker and read here only after the join, so it needs no
        // lock. Pumping during the join lets the window open and the whenShown timer fire.
        qr::BankConfirmationAnswer answer;
        std::thread flow([&] { answer = seam.ask(id, amount); });
        mt.joinPumping(flow);
        return answer;
    }

    QtMainThread mt;
    ScriptedDialogs dialogs;
    BankConfirmationWindow window;
    // Declared after mt and window because it refers to both, and so destroyed before them.
    gui::WindowBankConfirmation seam{mt, window};
};

// The window opens with the flow's 12.5 and the cashier changes it to 5.00; the answer carries the
// edited amount with the identifier left as asked.
TEST_F(BankConfirmationWindowTest, ConfirmWithAnEditedAmount) {
    whenShown([this] {
        EXPECT_EQ(child<QLineEdit>("EditQrId").text(), QStringLiteral("t-1"));
        EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>("EditBankValue").value(), 12.5);
        EXPECT_TRUE(child<QDoubleSpinBox>("EditBankValue").isEnabled());
        EXPECT_TRUE(window.isModal());
        child<QDoubleSpinBox>("EditBankValue").setValue(5.00);
        child<QPushButton>("btnBankPotvrd").click();
    });
    const qr::BankConfirmationAnswer a = askFromWorker("t-1", 12.5);
    EXPECT_TRUE(a.confirmed);
    EXPECT_DOUBLE_EQ(a.amount, 5.00);
    EXPECT_EQ(a.transactionId, "t-1");
    EXPECT_FALSE(window.isVisible());
}

TEST_F(BankConfirmationWindowTest, AnEditedIdentifierIsTheOneAnswered) {
    whenShown([this] {
        child<QLineEdit>("EditQrId").setText(QString::fromUtf8("iný-7"));
        child<QPushButton>("btnBankPotvrd").click();
    });
    const qr::BankConfirmationAnswer a = askFromWorker("t-1", 12.5);
    EXPECT_TRUE(a.confirmed);
    // The field holds Unicode and the answer is in code page 1250, where "iný-7" takes 5 bytes
    // instead of the 6 of UTF-8.
    EXPECT_EQ(a.transactionId, utf8ToCp1250("iný-7"));
    EXPECT_DOUBLE_EQ(a.amount, 12.5);
}

TEST_F(BankConfirmationWindowTest, RejectAndEscapeDoNotConfirm) {
    whenShown([this] { child<QPushButton>("btnBankZamietni").click(); });
    EXPECT_FALSE(askFromWorker("t-1", 12.5).confirmed);
    // The first ask's poll timer has stopped itself, so this second ask on the same window meets
    // only the new action.
    whenShown([this] { window.reject(); });  // Escape
    EXPECT_FALSE(askFromWorker("t-1", 12.5).confirmed);
}

// Real clock: nobody answers within BANK_TIM, the window closes as a rejection.
TEST_F(BankConfirmationWindowTest, NoButtonWithinTheTimeOutRejects) {
    qr::QrSettingsLocator::update([](qr::QrSettings& s) { s.nopServer.bankTimeout = 400; });
    int shownMaximum = 0;
    // The action reads the bar and presses nothing, which leaves the time-out as the only way out.
    // The maximum equals the configured 400.
    whenShown([&] { shownMaximum = child<QProgressBar>("ProgressBarBank").maximum(); });
    const auto begin = std::chrono::steady_clock::now();
    const qr::BankConfirmationAnswer a = askFromWorker("t-1", 12.5);
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_FALSE(a.confirmed);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(shownMaximum, 400);
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 5s);
}

TEST_F(BankConfirmationWindowTest, BringToFrontWhileShownOpensNoSecondWindow) {
    EXPECT_FALSE(seam.bringToFrontIfShown());
    // Written by the second thread and read by the timer on the main thread.
    std::atomic<bool> raised{false};
    std::thread second;
    whenShown([&] {
        // The tray's item from another thread while the flow's window is open.
        second = std::thread([&] { raised = seam.bringToFrontIfShown(); });
        // Tries again every 10 ms instead of joining the second thread here, so the main thread
        // goes on serving events while that call is under way. The pointer is captured by value
        // because this action has returned by the time the timer fires.
        auto* later = new QTimer(&window);
        later->setSingleShot(true);
        QObject::connect(later, &QTimer::timeout, &window, [this, later, &raised] {
            if (!raised) {
                later->start(10);
                return;
            }
            EXPECT_EQ(QApplication::topLevelWidgets().count(&window), 1);
            child<QPushButton>("btnBankZamietni").click();
        });
        later->start(10);
    });
    EXPECT_FALSE(askFromWorker("t-1", 12.5).confirmed);
    // The thread must be joined before its destructor, which would otherwise end the program. It
    // is not joinable if the action never ran.
    if (second.joinable()) second.join();
    EXPECT_TRUE(raised);
}

// The tray's command on the real module.
class ConfirmPendingPaymentTest : public BankConfirmationWindowTest {
protected:
    void SetUp() override {
        BankConfirmationWindowTest::SetUp();
        qrtest::ProgramFolderLayout wanted;
        wanted.qrEnable = false;
        // The folder has to be written before the module is constructed on it.
        qrtest::writeProgramFolder(dir.path(), wanted);
        module = std::make_unique<qr::TDMQ>(dir.path().string());
        qr::QrSettingsLocator::update([](qr::QrSettings& s) {
            s.bankWindow = true;
            s.isProduct = false;
            s.nopServer.bankTimeout = 30000;
        });
        module->bankConfirmation = std::make_shared<gui::WindowBankConfirmation>(mt, window);
        module->transactionId = "pos-1";
        module->amount = 4;
    }
    void TearDown() override {
        // The module goes first, while the window its seam refers to and the settings still stand.
        module.reset();
        BankConfirmationWindowTest::TearDown();
    }
    testsupport::TempDir dir;
    qrtest::RecordingLog log;
    std::unique_ptr<qr::TDMQ> module;
};

TEST_F(ConfirmPendingPaymentTest, RejectionEndsTheTransaction) {
    module->statusCode = qr::kStatusPending;
    whenShown([this] {
        EXPECT_EQ(child<QLineEdit>("EditQrId").text(), QStringLiteral("pos-1"));
        child<QPushButton>("btnBankZamietni").click();
    });
    // Called straight from the main thread: the whenShown timer fires inside this call, while the
    // window is open.
    gui::confirmPendingPayment(*module, window);
    EXPECT_EQ(module->statusCode.load(), -1503);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ConfirmPendingPaymentTest, RefusedWhileAPosRequestHoldsTheModule) {
    // The first promise tells that the lock is taken, the second keeps it taken during the call.
    // Without the first wait the command could run before the other thread holds the module.
    std::promise<void> held, release;
    std::thread pos([&] {
        auto hold = module->lockOperations();
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    module->statusCode = qr::kStatusPending;
    gui::confirmPendingPayment(*module, window);
    // Released and joined before the ASSERT below, which returns from the test on failure and
    // would leave a running thread to be destroyed.
    release.set_value();
    pos.join();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Prebieha QR platba, skúste neskôr."));
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(module->statusCode.load(), qr::kStatusPending);
}

// The program's windows install their seams on the module and take them back.
TEST_F(ConfirmPendingPaymentTest, QrWindowsInstallAndRemoveTheirSeams) {
    {
        // The inner block ends this object's life, so the checks after it see what its destructor
        // put back.
        gui::QrWindows windows(mt, *module);
        EXPECT_TRUE(module->bankConfirmation->available());
        EXPECT_NE(dynamic_cast<gui::WindowCustomerDisplay*>(module->customerDisplay.get()), nullptr);
        EXPECT_NE(MessageBoxLocator::get(), nullptr);
        qr::CustomerDisplayContent c;
        c.line1 = "Celkom";
        c.line2 = "1.00";
        c.timeMs = 60000;
        std::thread flow([&] { module->customerDisplay->show(c); });
        mt.joinPumping(flow);
        // The worker's show has already returned here, while the display stays up.
        EXPECT_TRUE(windows.display().isVisible());
    }
    EXPECT_FALSE(module->bankConfirmation->available());
    EXPECT_EQ(dynamic_cast<gui::WindowCustomerDisplay*>(module->customerDisplay.get()), nullptr);
    EXPECT_EQ(MessageBoxLocator::get(), nullptr);
}

}  // namespace

namespace {

// The module's own boxes keep caption and icon; a box that asks answers with the
// button pressed, one with OK alone is left open and its caller goes on.
TEST(QrMessageBoxes, ReachTheDialogsFromAWorker) {
    QtMainThread mt;
    ScriptedDialogs dialogs;
    gui::DialogsMessageBoxSink sink(mt);
    dialogs.answers = {gui::Dialogs::Button::No};
    // The box with OK alone stays open for 30 s, so a worker waiting for it could not finish
    // within the 10 s checked below.
    dialogs.leftOpenFor = 30s;
    int32_t first = 0, second = 0;
    std::thread worker([&] {
        first = qr::messageBox(utf8ToCp1250("Chyba sérioveho portu"), utf8ToCp1250("Sériový port COM9 neexistuje."),
                               qr::MB_OK | qr::MB_ICONWARNING | qr::MB_TOPMOST);
        second = qr::messageBox("QR", "Pokračovať?", qr::MB_YESNO | qr::MB_ICONQUESTION);
    });
    const auto since = std::chrono::steady_clock::now();
    mt.joinPumping(worker);
    EXPECT_LT(std::chrono::steady_clock::now() - since, 10s) << "the worker waited for the box with OK alone";
    ASSERT_EQ(dialogs.stillOpen.size(), 1u);
    EXPECT_EQ(dialogs.stillOpen[0].caption, QString::fromUtf8("Chyba sérioveho portu"));
    dialogs.closeAll();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].caption, QString::fromUtf8("Chyba sérioveho portu"));
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Sériový port COM9 neexistuje."));
    EXPECT_EQ(dialogs.boxes[0].icon, gui::Dialogs::Icon::Warning);
    // Nobody pressed OK: the call returned IDOK while its box was still open. The scripted No went
    // to the second box, which had two buttons.
    EXPECT_EQ(first, qr::IDOK);
    EXPECT_EQ(dialogs.boxes[1].icon, gui::Dialogs::Icon::Question);
    EXPECT_EQ(dialogs.boxes[1].buttons.size(), 2u);
    EXPECT_EQ(second, qr::IDNO);
}

// Without the sink the box goes to the user interface in one line.
TEST(QrMessageBoxes, WithoutWindowsTheUserInterfaceIsTold) {
    qrtest::ScopedUi ui;
    // Caption and text are joined by a colon and a space, and the caller gets IDOK with no button
    // pressed.
    EXPECT_EQ(qr::messageBox("Titulok", "Text", qr::MB_OK | qr::MB_ICONERROR), qr::IDOK);
    EXPECT_EQ(ui->messages(), std::vector<std::string>{"Titulok: Text"});
}

}  // namespace
