// The QR windows on a real X server: each window's picture is written to
// $ORVIK_X11_PICTURES for a person to look at, the customer display's place on the
// screen is read back from the screen's picture, and showing it must leave the
// keyboard focus where it was (read with xdotool), and a new content for the shown
// display must reach the screen without the window being taken down (the X server's
// map and unmap notices are counted).
#include "GuiFakes.h"

#include "foundation/CodePage.h"
#include "gui/qr/BankConfirmationWindow.h"
#include "gui/qr/CustomerDisplayWindow.h"
#include "gui/qr/PaymentCheckWindow.h"
#include "gui/common/QtMainThread.h"
#include "qr/QrSettings.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <xcb/xcb.h>

using namespace orvik::zk7300;
using namespace guitest;

namespace {

const std::string kLink = "https://platby.example/2/m/PME?IBAN=SK3112000000198742637541&AM=12.50&CC=EUR";

std::filesystem::path pictureFolder() {
    const char* folder = std::getenv("ORVIK_X11_PICTURES");
    std::filesystem::path p = folder && *folder ? folder : std::filesystem::temp_directory_path() / "gui-x11";
    std::filesystem::create_directories(p);
    return p;
}

unsigned long focusedWindow() { return std::strtoul(commandOutput("xdotool getwindowfocus 2>/dev/null").c_str(), nullptr, 10); }

// The X server's map ('M') and unmap ('U') notices for one window, in order.
class MapNotices final : public QAbstractNativeEventFilter {
public:
    explicit MapNotices(WId window) : window_(static_cast<xcb_window_t>(window)) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~MapNotices() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const uint8_t kind = event->response_type & ~0x80;
        if (kind == XCB_MAP_NOTIFY && reinterpret_cast<const xcb_map_notify_event_t*>(event)->window == window_)
            text += 'M';
        if (kind == XCB_UNMAP_NOTIFY && reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window == window_)
            text += 'U';
        return false;
    }
    std::string text;

private:
    xcb_window_t window_;
};

class QrWindowsX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        qr::QrSettingsLocator::reset();
        qr::QrSettingsLocator::update([](qr::QrSettings& s) {
            s.screenLeft = 100;
            s.screenTop = 50;
            s.screenWidth = 480;
            s.screenHeight = 300;
            s.screenIndex = 0;
        });
    }
    void TearDown() override { qr::QrSettingsLocator::reset(); }

    // Until the window is on the screen and painted.
    void settle(QWidget& w) {
        ASSERT_TRUE(pumpUntil(mt, [&] { return w.windowHandle() && w.windowHandle()->isExposed(); }, 5000ms));
        pumpUntil(mt, [] { return false; }, 300ms);
    }
    qr::CustomerDisplayContent payment() {
        qr::CustomerDisplayContent c;
        c.head = utf8ToCp1250("Platba QR kódom");
        c.foot = utf8ToCp1250("ZOSNÍMAJTE KÓD");
        c.qrText = kLink;
        c.line1 = "Celkom EUR";
        c.line2 = "12.50";
        c.leftAligned = true;
        c.timeMs = 60000;
        return c;
    }

    QtMainThread mt;
    ScriptedDialogs dialogs;
};

TEST_F(QrWindowsX11Test, CustomerDisplayPlacedOnTheScreenWithItsCode) {
    gui::CustomerDisplayWindow display;
    display.fill(payment());
    display.present();
    settle(display);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const auto file = pictureFolder() / "customer-display.png";
    ASSERT_TRUE(screen.save(QString::fromStdString(file.string())));
    // The blue caption begins inside the window's border at LEFT 100, TOP 50.
    EXPECT_EQ(screen.pixelColor(100 + 10, 50 + 8), QColor(0, 0, 255));
    EXPECT_NE(screen.pixelColor(100 - 3, 50 + 8), QColor(0, 0, 255));
    EXPECT_NE(screen.pixelColor(100 + 10, 50 - 3), QColor(0, 0, 255));
    EXPECT_EQ(commandOutput("zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null"), kLink);
}

TEST_F(QrWindowsX11Test, CustomerDisplayLeavesTheKeyboardFocus) {
    QWidget pos;
    pos.setWindowTitle(QStringLiteral("POS"));
    auto* edit = new QLineEdit(&pos);
    pos.resize(300, 100);
    pos.move(700, 500);
    pos.show();
    settle(pos);
    pos.activateWindow();
    edit->setFocus();
    const unsigned long posWindow = pos.winId();
    ASSERT_TRUE(pumpUntil(mt, [&] { return focusedWindow() == posWindow; }, 5000ms)) << focusedWindow();

    gui::CustomerDisplayWindow display;
    display.fill(payment());
    display.present();
    settle(display);
    pumpUntil(mt, [] { return false; }, 500ms);
    EXPECT_EQ(focusedWindow(), posWindow);
    EXPECT_NE(focusedWindow(), static_cast<unsigned long>(display.winId()));
    EXPECT_TRUE(display.isVisible());
}

// Three payments shown in a row, as the settings' "Test" clicked three times: the
// window is mapped once and takes each new content in place; only the close takes it
// down.
TEST_F(QrWindowsX11Test, TheShownDisplayTakesANewContentWithoutBeingTakenDown) {
    gui::CustomerDisplayWindow display;
    MapNotices notices(display.winId());
    gui::WindowCustomerDisplay seam(mt, display);
    for (int i = 0; i < 3; ++i) {
        qr::CustomerDisplayContent c = payment();
        c.line2 = std::to_string(10 + i) + ".00";
        seam.show(c);
        pumpUntil(mt, [] { return false; }, 200ms);
    }
    ASSERT_NO_FATAL_FAILURE(settle(display));
    EXPECT_EQ(notices.text, "M");
    EXPECT_EQ(display.findChild<QLabel*>(QStringLiteral("labelLine2"))->text(), QStringLiteral("12.00"));
    EXPECT_TRUE(display.closeTimer().isActive());
    seam.close();
    EXPECT_TRUE(pumpUntil(mt, [&] { return notices.text == "MU"; }, 3000ms)) << notices.text;
}

TEST_F(QrWindowsX11Test, PaymentCheckAfterNotFound) {
    gui::PaymentCheckPort port;
    port.lastPayment = [] { return std::optional<gui::LastQrPayment>(gui::LastQrPayment{"a1b2c3", 12.5}); };
    port.check = [](const std::string&, double) { return std::optional<int32_t>(-1501); };
    gui::PaymentCheckWindow w(mt, port);
    ASSERT_TRUE(w.refill());
    w.show();
    settle(w);
    w.findChild<QPushButton*>(QStringLiteral("ButtonGetNop"))->click();
    ASSERT_TRUE(pumpUntil(mt, [&] { return !w.checkRunning(); }, 5000ms));
    pumpUntil(mt, [] { return false; }, 300ms);
    const QImage picture = QGuiApplication::primaryScreen()->grabWindow(w.winId()).toImage();
    EXPECT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(QString::fromStdString((pictureFolder() / "payment-check-not-found.png").string())));
}

TEST_F(QrWindowsX11Test, BankConfirmationWindow) {
    gui::BankConfirmationWindow window;
    QImage picture;
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, &picture] {
        if (!window.windowHandle() || !window.windowHandle()->isExposed()) return;
        poll->stop();
        QTimer::singleShot(300, &window, [&window, &picture] {
            picture = QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage();
            window.findChild<QPushButton*>(QStringLiteral("btnBankZamietni"))->click();
        });
    });
    poll->start(20);
    const qr::BankConfirmationAnswer a = window.askModal("a1b2c3", 12.5, std::chrono::milliseconds(30000));
    EXPECT_FALSE(a.confirmed);
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(QString::fromStdString((pictureFolder() / "bank-confirmation.png").string())));
}

}  // namespace
