// The settings window's QR payment page and the display page's WinDisplay tab on a
// real X server, and the QR test payment on the customer display window: their
// pictures are written to $ORVIK_X11_PICTURES for a person to look at; the test
// payment's code is read back from its picture.
#include "GuiFakes.h"
#include "QrPagesFolder.h"

#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "foundation/Files.h"
#include "gui/qr/QrWindows.h"
#include "gui/common/QtMainThread.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/QrSettings.h"
#include "qr/TDMQ.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace orvik::zk7300;
using namespace guitest;

namespace {

// An unset variable and an empty one both fall back to gui-x11 under the system's temporary
// folder. Missing parent folders are created and an existing folder is accepted, so each caller
// can ask again without a check of its own.
std::filesystem::path pictureFolder() {
    const char* folder = std::getenv("ORVIK_X11_PICTURES");
    std::filesystem::path p = folder && *folder ? folder : std::filesystem::temp_directory_path() / "gui-x11";
    std::filesystem::create_directories(p);
    return p;
}

}  // namespace

TEST(SettingsQrPagesX11, QrPageWinDisplayTabAndTheTestPayment) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QtMainThread mt;
    ScriptedDialogs dialogs;
    testsupport::TempDir folder;
    auto module = makeQrProgramFolder(folder);
    qr::QrSettingsLocator::update([](qr::QrSettings& s) { s.showWindow = true; });
    auto windows = std::make_unique<gui::QrWindows>(mt, *module);

    gui::SettingsWindow::Services services;
    services.mainThread = &mt;
    services.programFolder = folder.path().string();
    services.pages.qrPort = module.get();
    // The services carry plain pointers to mt and to the module, so both must outlive this window;
    // the resets at the end of the test keep that order.
    auto window = std::make_unique<gui::SettingsWindow>(std::move(services));
    window->open();
    window->unlock();
    // The condition never becomes true, so this pumps events for the full 400 ms and lets pending
    // repaints happen before a picture is taken.
    auto settle = [&] { pumpUntil(mt, [] { return false; }, 400ms); };
    ASSERT_TRUE(pumpUntil(mt, [&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 5000ms));

    // The values are UTF-8 literals, and fromUtf8 keeps letters such as the ň in "Predajňa"
    // intact.
    auto text = [&](const char* name, const char* value) { window->control<QLineEdit>(name)->setText(QString::fromUtf8(value)); };
    text("EditBankIban", "SK3112000000198742637541");
    text("EditBankVs", "2412150001");
    text("EditBankOwner", "Predajňa s.r.o.");
    text("EditBankMsg", "Test platby");
    window->control<QComboBox>("ComboBoxPayMe")->setCurrentIndex(1);
    window->control<QAbstractButton>("btnQrCode")->click();
    settle();
    ASSERT_TRUE(window->grab().save(QString::fromStdString((pictureFolder() / "settings-qr-page.png").string())));

    window->control<QAbstractButton>("btnDisplay")->click();
    window->control<QSpinBox>("NumberBoxLeft")->setValue(100);
    window->control<QSpinBox>("NumberBoxTop")->setValue(80);
    window->control<QSpinBox>("NumberBoxWidth")->setValue(480);
    window->control<QSpinBox>("NumberBoxHeigh")->setValue(300);
    auto* tabs = window->control<QTabWidget>("pgcQr");
    tabs->setCurrentWidget(window->control<QWidget>("tsFormDisplay"));
    settle();
    // Compared with the screens Qt reports, not with a fixed number, so the check holds on a
    // server with one screen or several.
    EXPECT_EQ(window->control<QComboBox>("ComboBoxDisplay")->count(), QGuiApplication::screens().size());
    ASSERT_TRUE(window->grab().save(QString::fromStdString((pictureFolder() / "settings-display-windisplay.png").string())));

    window->control<QPushButton>("ButtonDspFormTest")->click();
    // The reference belongs to windows and must not be used after windows.reset() below.
    gui::CustomerDisplayWindow& display = windows->display();
    ASSERT_TRUE(pumpUntil(mt, [&] { return display.windowHandle() && display.windowHandle()->isExposed(); }, 5000ms));
    settle();
    const auto picture = pictureFolder() / "settings-qr-test-display.png";
    // grab() renders the widget itself, not the screen, so a window lying over the display can't
    // spoil the code.
    ASSERT_TRUE(display.grab().save(QString::fromStdString(picture.string())));
    // If zbarimg is missing or finds no code, the output is empty and both checks below fail,
    // printing what was decoded.
    const std::string decoded = commandOutput("zbarimg --quiet --raw '" + picture.string() + "' 2>/dev/null");
    // rfind with position 0 can match only at the very start, so this tests a prefix.
    EXPECT_EQ(decoded.rfind("https://payme.sk/2/m/PME?", 0), 0u) << decoded;
    EXPECT_NE(decoded.find("&AM=0.50"), std::string::npos) << decoded;

    // The users go before what they use: the settings window, then the QR windows, then the module
    // both were given. The locators are static and outlive the test's objects, so they are reset
    // last.
    display.close();
    window->hide();
    window.reset();
    windows.reset();
    module.reset();
    qr::QrSettingsLocator::reset();
    ConfigLocator::reset();
}
