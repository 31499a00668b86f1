/*
 * Drives the payment check window as a cashier would: refill() loads the last payment, fields are
 * edited, the button is clicked, and the status label, button and recorded boxes are compared. The
 * first tests stand a scripted port behind the window, so the outcome, delay or exception is
 * chosen per test; the later ones put a real TDMQ there through paymentCheckOf(). The check runs
 * off the main thread, so a test has to pump events until checkRunning() turns false before it
 * reads the outcome. Text is UTF-8 on the window's side and code page 1250 on the port's side.
 */
#include "GuiFakes.h"

#include "foundation/CodePage.h"
#include "gui/qr/CustomerDisplayWindow.h"
#include "gui/common/ReadableColour.h"
#include "gui/qr/PaymentCheckWindow.h"
#include "gui/common/QtMainThread.h"
#include "qr/QrServiceFixture.h"
#include "qr/QrTestSupport.h"
#include "qr/QrSettings.h"
#include "qr/TDMQ.h"
#include "support/TempDir.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace orvik::zk7300;
using namespace guitest;
using gui::PaymentCheckWindow;

namespace {

const QString kHint = QString::fromUtf8("Možno overiť maximálne 2 hodiny od predaja.");
const QString kConfirmed = QString::fromUtf8("Platba povrdená");
const QString kNotFound = QString::fromUtf8("Platba nenájdená");
const QString kBusy = QString::fromUtf8("Prebieha QR platba, skúste neskôr.");

// The arguments as the port received them: qrId holds code page 1250 bytes, so a test compares it
// with utf8ToCp1250() of what was typed.
struct CheckCall {
    std::string qrId;
    double amount;
};

QPalette lightPalette() {
    QPalette p(QColor(0xef, 0xef, 0xef));
    p.setColor(QPalette::Base, Qt::white);
    return p;
}

// The dark desktop the demo shows: light text on dark grey.
QPalette darkPalette() {
    QPalette p(QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    return p;
}

// The port's lambdas point back into this fixture. Each test keeps its window as a local, so the
// window, and with it a check still running, is gone before these members are.
class PaymentCheckWindowTest : public ::testing::Test {
protected:
    // last and script are read at the moment of the call, not copied here, so a test may replace
    // them as long as no check is running.
    gui::PaymentCheckPort scripted() {
        gui::PaymentCheckPort port;
        port.lastPayment = [this]() -> std::optional<gui::LastQrPayment> { return last; };
        port.check = [this](const std::string& qrId, double amount) -> std::optional<int32_t> {
            {
                // Guards the push alone. The script runs after the lock is released, since it may
                // sleep for seconds.
                std::lock_guard<std::mutex> l(m);
                calls.push_back({qrId, amount});
            }
            return script(qrId, amount);
        };
        return port;
    }
    template <class T>
    T& child(PaymentCheckWindow& w, const char* name) {
        T* c = w.findChild<T*>(QString::fromLatin1(name));
        // Throws instead of returning null, so a renamed widget fails the test with the missing
        // name rather than crashing it.
        if (!c) throw std::runtime_error(name);
        return *c;
    }
    QLabel& status(PaymentCheckWindow& w) { return child<QLabel>(w, "PanelStatus"); }
    QPushButton& button(PaymentCheckWindow& w) { return child<QPushButton>(w, "ButtonGetNop"); }
    QColor statusColour(PaymentCheckWindow& w) { return status(w).palette().color(QPalette::WindowText); }
    // Clicks the button and waits for the outcome.
    void check(PaymentCheckWindow& w) {
        button(w).click();
        // ASSERT_TRUE leaves this helper only: after a timeout the calling test still goes on with
        // its next line.
        ASSERT_TRUE(pumpUntil(mt, [&] { return !w.checkRunning(); }, 10000ms));
    }

    QtMainThread mt;
    ScriptedDialogs dialogs;
    // The č differs between code page 1250 and UTF-8, so a missing conversion shows up in the id
    // field.
    std::optional<gui::LastQrPayment> last = gui::LastQrPayment{utf8ToCp1250("qr-č1"), 12.5};
    std::function<std::optional<int32_t>(const std::string&, double)> script = [](const std::string&, double) {
        return std::optional<int32_t>(1);
    };
    std::mutex m;
    std::vector<CheckCall> calls;
};

// The hint is drawn in the window's text-field colour; on either palette it must read.
TEST_F(PaymentCheckWindowTest, TheHintReadsOnLightAndDarkPalettes) {
    for (const QPalette& palette : {lightPalette(), darkPalette()}) {
        PaymentCheckWindow w(mt, scripted());
        w.setPalette(palette);
        ASSERT_TRUE(w.refill());
        // The background is asked from the label's own role, so the ratio is taken between the two
        // colours that really meet on the screen.
        EXPECT_GE(gui::contrastRatio(statusColour(w), status(w).palette().color(status(w).backgroundRole())), 4.5);
    }
}

TEST_F(PaymentCheckWindowTest, OpeningFillsTheLastPaymentAndTheHint) {
    PaymentCheckWindow w(mt, scripted());
    ASSERT_TRUE(w.refill());
    EXPECT_EQ(child<QLineEdit>(w, "EditQrId").text(), QString::fromUtf8("qr-č1"));
    EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>(w, "NumberBoxAmount").value(), 12.5);
    EXPECT_EQ(status(w).text(), kHint);
    EXPECT_EQ(status(w).font().pointSize(), 9);
    EXPECT_FALSE(status(w).font().bold());
    EXPECT_TRUE(button(w).isEnabled());
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Kontrola úhrady pomocou QR kódu "));

    // An outcome does not survive a reopening.
    check(w);
    // Makes sure there is an outcome to lose; otherwise the hint after the second refill() would
    // prove nothing.
    EXPECT_EQ(status(w).text(), kConfirmed);
    ASSERT_TRUE(w.refill());
    EXPECT_EQ(status(w).text(), kHint);
    EXPECT_FALSE(status(w).font().bold());
}

struct OutcomeRow {
    const char* name;
    std::optional<int32_t> status;  // nullopt: the check throws
    QString text;
    // Compared by hue alone, because the window may shade it: green (0, 255, 0) has hue 120 and
    // red hue 0. A plain grey, black or white text has hue -1 in Qt and so matches neither.
    QColor colour;
    bool errorBox;
    QPalette palette;
};


// WithParamInterface adds just GetParam(); TestWithParam would bring in a second ::testing::Test
// base beside the fixture's.
class PaymentCheckOutcomeTest : public PaymentCheckWindowTest, public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(PaymentCheckOutcomeTest, ShowsTheOutcomeAndEnablesTheButton) {
    const OutcomeRow& row = GetParam();
    script = [&](const std::string&, double) -> std::optional<int32_t> {
        // The message is thrown in code page 1250 and expected in the box as readable Unicode, so
        // the error path's conversion is tested too.
        if (!row.status) throw FmException(qr::kCertificateNotLoaded, utf8ToCp1250("Certifikát nenačítaný."));
        return row.status;
    };
    PaymentCheckWindow w(mt, scripted());
    w.setPalette(row.palette);
    ASSERT_TRUE(w.refill());
    // The cashier's edits take part in the check.
    child<QLineEdit>(w, "EditQrId").setText(QString::fromUtf8("iný-kód"));
    // 5 differs from the 12.5 that refill() put in, so the recorded call shows whether the field
    // or the stored payment was sent.
    child<QDoubleSpinBox>(w, "NumberBoxAmount").setValue(5);
    check(w);
    // Has to stop the test on failure, as calls[0] is read next.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].qrId, utf8ToCp1250("iný-kód"));
    EXPECT_DOUBLE_EQ(calls[0].amount, 5);
    EXPECT_EQ(status(w).text(), row.text);
    // The named colour's hue, shaded as far as the palette needs to read it.
    EXPECT_EQ(statusColour(w).hue(), row.colour.hue());
    EXPECT_GE(gui::contrastRatio(statusColour(w), status(w).palette().color(status(w).backgroundRole())), 4.5);
    EXPECT_TRUE(status(w).font().bold());
    EXPECT_TRUE(button(w).isEnabled());
    if (row.errorBox) {
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Certifikát nenačítaný."));
        EXPECT_EQ(dialogs.boxes[0].icon, gui::Dialogs::Icon::Error);
    } else {
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

// Both negative codes end as "not found" without a box; a box comes only with the thrown
// exception. The names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Rows, PaymentCheckOutcomeTest,
                         ::testing::Values(
                             OutcomeRow{"Confirmed", 1, kConfirmed, QColor(0, 255, 0), false, lightPalette()},
                             OutcomeRow{"NotFound", -1501, kNotFound, Qt::red, false, lightPalette()},
                             OutcomeRow{"NoConnection", -1502, kNotFound, Qt::red, false, lightPalette()},
                             OutcomeRow{"CheckFails", std::nullopt, kNotFound, Qt::red, true, lightPalette()},
                             OutcomeRow{"ConfirmedOnDark", 1, kConfirmed, QColor(0, 255, 0), false, darkPalette()},
                             OutcomeRow{"NotFoundOnDark", -1501, kNotFound, Qt::red, false, darkPalette()}),
                         [](const auto& info) { return std::string(info.param.name); });

// Real clock: a check that waits 2 s leaves the window answering meanwhile.
TEST_F(PaymentCheckWindowTest, WindowAnswersDuringALongCheck) {
    // A promise can be set once: were the second click to start another check, set_value() would
    // throw in it, besides the count of calls being 2.
    std::promise<void> started;
    script = [&](const std::string&, double) -> std::optional<int32_t> {
        started.set_value();
        std::this_thread::sleep_for(2s);
        return -1501;
    };
    PaymentCheckWindow w(mt, scripted());
    ASSERT_TRUE(w.refill());
    w.show();
    const auto begin = std::chrono::steady_clock::now();
    button(w).click();
    EXPECT_FALSE(button(w).isEnabled());
    EXPECT_EQ(status(w).text(), QString::fromUtf8("Čakajte..."));
    // Blocks the main thread without pumping, so the check has to reach its script with no help
    // from the event loop.
    started.get_future().wait();
    bool ticked = false;
    QTimer::singleShot(50, &w, [&] {
        ticked = true;
        child<QLineEdit>(w, "EditQrId").setText(QStringLiteral("typed"));
    });
    ASSERT_TRUE(pumpUntil(mt, [&] { return ticked; }, 1000ms));
    EXPECT_TRUE(w.checkRunning());
    // The timer is due after 50 ms and the script sleeps 2 s, so staying under 1.5 s shows that
    // the tick came during the check and not after it.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1500ms);
    EXPECT_EQ(child<QLineEdit>(w, "EditQrId").text(), QStringLiteral("typed"));
    // A second click while the check runs starts nothing.
    button(w).click();
    ASSERT_TRUE(pumpUntil(mt, [&] { return !w.checkRunning(); }, 10000ms));
    EXPECT_EQ(status(w).text(), kNotFound);
    EXPECT_EQ(calls.size(), 1u);
}

// The window goes while its check still runs and the check's last step needs the
// main thread (closing the customer display): no deadlock, no late box.
TEST_F(PaymentCheckWindowTest, GoingWhileTheCheckNeedsTheMainThread) {
    // Declared outside the inner block, so the display outlives the window whose check still calls
    // close() on it.
    gui::CustomerDisplayWindow displayWindow;
    gui::WindowCustomerDisplay display(mt, displayWindow);
    std::promise<void> started;
    script = [&](const std::string&, double) -> std::optional<int32_t> {
        started.set_value();
        std::this_thread::sleep_for(300ms);
        display.close();
        throw FmException(-1, "late");
    };
    MainThreadLocator::set(&mt);
    {
        PaymentCheckWindow w(mt, scripted());
        ASSERT_TRUE(w.refill());
        button(w).click();
        // Once the script has started, the block ends and the window's destructor meets a check
        // with about 300 ms still to sleep. A deadlock would show as the test never getting past
        // the block.
        started.get_future().wait();
    }
    MainThreadLocator::release(&mt);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// The real module: a program folder without QR payments (nothing to import).
class PaymentCheckOnModuleTest : public PaymentCheckWindowTest {
protected:
    // The settings locator is shared by the whole process, so it is cleared before and after each
    // test to keep one test's settings from the next.
    void SetUp() override { qr::QrSettingsLocator::reset(); }
    void TearDown() override {
        // The module goes first, while the settings and the folder it was built on still exist.
        module.reset();
        qr::QrSettingsLocator::reset();
    }
    // The folder must be written before the module is constructed on its path. The returned
    // reference is good until TearDown(), which runs after the test's own window is gone.
    qr::TDMQ& create(qrtest::ProgramFolderLayout wanted) {
        qrtest::writeProgramFolder(dir.path(), wanted);
        module = std::make_unique<qr::TDMQ>(dir.path().string());
        return *module;
    }
    testsupport::TempDir dir;
    qrtest::RecordingLog log;
    std::unique_ptr<qr::TDMQ> module;
};

// A POS request holds the module: opening and checking are refused with a box, and
// the request's fields stay as they are.
TEST_F(PaymentCheckOnModuleTest, RefusedWhileAPosRequestHoldsTheModule) {
    qrtest::ProgramFolderLayout wanted;
    wanted.qrEnable = false;
    qr::TDMQ& m = create(wanted);
    m.transactionId = "pos-1";
    m.amount = 3;
    PaymentCheckWindow w(mt, gui::paymentCheckOf(m));
    ASSERT_TRUE(w.refill());

    std::promise<void> held, release;
    // The lock is taken and released on a thread of its own, as the request holding the module is
    // not the window's thread.
    std::thread pos([&] {
        auto hold = m.lockOperations();
        held.set_value();
        release.get_future().wait();
    });
    // Without this wait the click could come before the lock is taken, and the check would run
    // instead of being refused.
    held.get_future().wait();
    m.statusCode = qr::kStatusPending;
    button(w).click();
    EXPECT_TRUE(pumpUntil(mt, [&] { return !w.checkRunning(); }, 5000ms));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, kBusy);
    // A refusal is no outcome: the hint stays, where a failed check would have shown "not found".
    EXPECT_EQ(status(w).text(), kHint);
    EXPECT_TRUE(button(w).isEnabled());
    EXPECT_EQ(m.statusCode.load(), qr::kStatusPending);
    EXPECT_FALSE(w.refill());
    EXPECT_EQ(dialogs.boxes.size(), 2u);
    // Must come before join(), since the thread ends only after the release.
    release.set_value();
    pos.join();
    EXPECT_TRUE(w.refill());
}

// Without a client certificate the check tells it in a box.
TEST_F(PaymentCheckOnModuleTest, MissingCertificateIsTold) {
    qrtest::ProgramFolderLayout wanted;
    wanted.qrEnable = false;
    qr::TDMQ& m = create(wanted);
    // create() writes the folder and builds the module in one step, so the file can be taken away
    // only afterwards, with the module already built.
    std::filesystem::remove(dir / "CERT" / "clientAuthData.xml");
    m.transactionId = "t1";
    PaymentCheckWindow w(mt, gui::paymentCheckOf(m));
    ASSERT_TRUE(w.refill());
    check(w);
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes.back().text, QString::fromUtf8("Certifikát nenačítaný."));
    EXPECT_EQ(status(w).text(), kNotFound);
    EXPECT_TRUE(button(w).isEnabled());
}

// The real module against the test broker: a retained notification of the last
// payment is found; one for another amount is not.
TEST_F(PaymentCheckOnModuleTest, FindsTheRetainedNotificationOnTheBroker) {
    qrtest::MosquittoBroker broker;
    qrtest::ProgramFolderLayout wanted;
    wanted.nopPort = broker.port();
    qr::TDMQ& m = create(wanted);
    // A precondition: without the certificate the check would fail for a reason that has nothing
    // to do with the broker.
    ASSERT_TRUE(m.certificateLoaded());
    m.transactionId = "a1b2";
    m.amount = 12.5;
    m.paymentIban = qr::QrSettingsLocator::get()->payment.iban;
    // Published before the check subscribes; the last argument retains it, so the broker hands it
    // to the later subscriber.
    qrtest::publish(broker, m.mqttTopic() + "a1b2", m.buildNotification(12.5, "a1b2"), true);
    PaymentCheckWindow w(mt, gui::paymentCheckOf(m));
    ASSERT_TRUE(w.refill());
    check(w);
    EXPECT_EQ(status(w).text(), kConfirmed) << m.statusCode.load() << " " << m.errorText << "\n" << log.text();
    // The id and the retained message stay the same, so 7 against 12.5 is the only cause for the
    // changed result.
    child<QDoubleSpinBox>(w, "NumberBoxAmount").setValue(7);
    check(w);
    EXPECT_EQ(status(w).text(), kNotFound);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// A check holds the module while it waits: a POS request arriving meanwhile waits for it.
TEST_F(PaymentCheckOnModuleTest, APosRequestWaitsForTheCheck) {
    qrtest::MosquittoBroker broker;
    qrtest::ProgramFolderLayout wanted;
    wanted.nopPort = broker.port();
    wanted.connectTimeout = 1500;  // the check's whole wait: no notification comes
    qr::TDMQ& m = create(wanted);
    m.transactionId = "none-1";
    PaymentCheckWindow w(mt, gui::paymentCheckOf(m));
    ASSERT_TRUE(w.refill());
    button(w).click();
    // An acknowledged subscription shows that the check has passed its start and is now waiting,
    // so the next lines look at the module in mid-check.
    ASSERT_TRUE(pumpUntil(mt, [&] { return m.mqtt().subscriptionsAcknowledged() >= 1; }, 5000ms));
    EXPECT_TRUE(w.checkRunning());
    // Tried from another thread, as a POS request would be. A lock that is obtained goes away with
    // the temporary, so the probe itself leaves nothing held.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return m.tryLockOperations().owns_lock(); }).get());
    ASSERT_TRUE(pumpUntil(mt, [&] { return !w.checkRunning(); }, 10000ms));
    EXPECT_EQ(status(w).text(), kNotFound);
    EXPECT_TRUE(std::async(std::launch::async, [&] { return m.tryLockOperations().owns_lock(); }).get());
}

}  // namespace
