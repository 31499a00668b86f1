// Pictures of the unsent-receipts and location windows as an X server draws them
// (label gui-x11, run under xvfb-run): the windows laid out with real fonts, the
// Slovak letters drawn, the progress window at the top right during a sending.
// Under the offscreen platform (label gui) they skip.
#include "GuiFakes.h"
#include "WidgetInput.h"

#include "ekasa/Location.h"
#include "gui/cashier/LocationWindow.h"
#include "gui/main/ProgressWindow.h"
#include "gui/common/QtMainThread.h"
#include "gui/cashier/UnsentReceiptsWindow.h"
#include "ui_ProgressWindow.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

using namespace orvik::zk7300;
using namespace guitest;

namespace {

class UnsentAndLocationPictures : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no window is opened and no
        // picture is written on another platform.
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (label gui-x11)";
        // mkpath also succeeds when the folder is already there, so a repeated run writes into the
        // same place.
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    void save(const QPixmap& picture, const QString& name) { savePicture(picture, folder + "/" + name); }

    const QString folder = QStringLiteral(ORVIK_BINARY_DIR "/artifacts/gui-x11/unsent-and-location");
    QtMainThread mt;
    ScriptedDialogs dialogs;
    // Built with an empty information callback; the tests call deviceInfoShown() on the window
    // themselves.
    ScriptedModel model{{}};
};

TEST_F(UnsentAndLocationPictures, UnsentReceiptsToPrint) {
    model.setOfflineLines({"20260301120000000001 PD", "20260302120000000002 UF"});
    gui::UnsentReceiptsWindow window(mt);
    window.setModel(&model);
    // The action button stays disabled until this call, so without it the picture would show a
    // greyed button.
    window.deviceInfoShown();
    window.showToPrint();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The list is read beside the main thread; a picture taken before that work ends could show it
    // empty.
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window.deviceBusy(); }));
    QTest::qWait(100);
    save(window.grab(), "unsent-receipts-print.png");
    window.close();
}

// The sending is held halfway by the release flag, so the progress window stands still while its
// place is checked and the screen is saved.
TEST_F(UnsentAndLocationPictures, UnsentReceiptsSendingWithTheProgressAtTheTopRight) {
    model.setOfflineLines({"20260301120000000001 PD", "20260302120000000002 UF", "20260303120000000003 PD"});
    gui::ProgressWindow progress(mt);
    ProgressNotifierLocator::set(&progress);
    std::atomic<bool> release{false};
    model.offline = true;
    // Stands in for the sending and reports through the locator: start() sets the total of 8 and
    // the last progressMade() the count of 3, which gives the "3/8" waited for below.
    model.onSendOffline = [&](int) {
        ProgressNotifier* p = ProgressNotifierLocator::get();
        p->start("Odosielanie offline dokladov", "komunikujem s EKasa", 8);
        for (int i = 1; i <= 3; ++i) p->progressMade("komunikujem s EKasa", i);
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        p->end("");
    };
    gui::UnsentReceiptsWindow window(mt);
    window.setModel(&model);
    window.deviceInfoShown();
    window.showToSend();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window.deviceBusy(); }));
    window.btnSendAll()->click();
    ASSERT_TRUE(pumpUntil(mt, [&] { return progress.form().labelCount->text() == "3/8"; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&progress));
    QTest::qWait(200);
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect area = screen->availableGeometry();
    // Only the centres are compared, right of and above the middle of the screen, so the check
    // does not hang on exact pixels or on the frame's size.
    EXPECT_GT(progress.frameGeometry().center().x(), area.center().x());
    EXPECT_LT(progress.frameGeometry().center().y(), area.center().y());
    // Window 0 is the whole screen, so both windows and their places come into one picture;
    // window.grab() would give only one of them.
    save(screen->grabWindow(0), "unsent-receipts-sending.png");
    release = true;
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window.sending(); }));
    // The progress window is local to this test, so the locator must let go of it before it is
    // destroyed.
    ProgressNotifierLocator::set(nullptr);
    window.close();
}

TEST_F(UnsentAndLocationPictures, LocationWithAnAddress) {
    gui::LocationWindow window(mt);
    window.setModel(&model);
    EKasa::Address address;
    address.setMunicipality("Považská Bystrica");
    address.setStreetName("Štúrova ulica");
    address.setBuildingNumber("1254/12");
    address.setPostalCode("01701");
    address.setPropertyRegistrationNumber("1254");
    window.showLocation(address);
    // The free-text box is filled after showLocation(), with an en dash and Slovak letters to be
    // seen in the picture.
    window.editOther()->setText(QString::fromUtf8("Predajňa č. 2 – ľavé krídlo"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(100);
    // Checks that the UTF-8 given to the address arrives as the same letters in the box, before
    // the picture is saved.
    EXPECT_EQ(window.editCity()->text(), QString::fromUtf8("Považská Bystrica"));
    save(window.grab(), "location-address.png");
    window.close();
}

}  // namespace
