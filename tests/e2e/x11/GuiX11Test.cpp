// The windowed program on a real X display: Xvfb with a window manager (openbox) and
// a tray host (tint2), the end-to-end peers on loopback, input through xdotool, and
// screenshots (ImageMagick's import) left in <build>/artifacts/gui-x11 for a person
// to look at: the welcome panel while loading, the tray icon with its balloon after
// loading, the main window opened from the tray with the device information, the tray
// menu opened by a right click on the icon, the
// second start's box, and the progress window. Skipped, with the reason, when a tool
// is missing.
#include "Desktop.h"

#include "foundation/CodePage.h"
#include "foundation/MainThread.h"
#include "gui/main/ProgressWindow.h"
#include "gui/common/QtMainThread.h"

#include <QApplication>
#include <QLocale>

#include <cstdlib>
#include <sstream>

using namespace std::chrono_literals;
using namespace e2e;

namespace {

class GuiX11 : public EndToEnd {
protected:
    void SetUp() override {
        if (!windowedProgramBuilt()) GTEST_SKIP() << "built without ORVIK_GUI";
        if (auto missing = missingTools(); !missing.empty())
            GTEST_SKIP() << "missing " << missing << " (scripts/install-deps.sh installs them)";
        EndToEnd::SetUp();
        ASSERT_TRUE(desktop.start()) << desktop.failure;
    }

    std::unique_ptr<Process> startWindowed(const std::string& out) {
        return std::make_unique<Process>(std::vector<std::string>{kBin + "ekasa-gui", "--data", data.string()}, dir / out,
                                         desktop.env);
    }

    Desktop desktop{dir.path()};
};

}  // namespace

TEST_F(GuiX11, WelcomeTrayMainWindowAndSingleInstanceOnARealDisplay) {
    const std::string mainTitle = "eKASA ZT6300";
    auto first = startWindowed("program.out");
    ASSERT_TRUE(first->started());

    // The welcome panel names the start-up step while the device is read.
    const std::string mainWindow = desktop.waitWindow({"--onlyvisible", "--name", mainTitle}, 120s);
    ASSERT_FALSE(mainWindow.empty()) << programLog();
    std::this_thread::sleep_for(500ms);  // painted
    EXPECT_TRUE(desktop.screenshot("1-welcome-while-loading"));

    // Loaded: the window goes to the tray with its balloon.
    ASSERT_TRUE(waitProgramReady(dir / "program.out")) << programLog();
    auto end = std::chrono::steady_clock::now() + 30s;
    while (!desktop.window({"--onlyvisible", "--name", mainTitle}).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(desktop.window({"--onlyvisible", "--name", mainTitle}).empty()) << "hidden to the tray";
    std::this_thread::sleep_for(1s);  // the balloon painted
    EXPECT_TRUE(desktop.screenshot("2-tray-after-loading"));

    // A double click on the tray icon (the program's one small visible window, embedded
    // in the panel's tray) shows the main window with the device information.
    const std::string trayIcon = desktop.smallWindowOf(first->pid());
    if (!trayIcon.empty())
        desktop.run({"xdotool", "mousemove", "--window", trayIcon, "8", "8", "click", "--repeat", "2", "--delay", "80",
                     "1"});
    std::string shown = desktop.waitWindow({"--onlyvisible", "--name", mainTitle}, 20s);
    ASSERT_FALSE(shown.empty()) << "the tray icon " << (trayIcon.empty() ? "was not found" : trayIcon)
                                << "; the double click did not show the main window";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(desktop.screenshot("3-main-window-from-tray"));

    // The tray menu as the cashier opens it: a right click on the tray icon.
    if (!trayIcon.empty()) {
        desktop.run({"xdotool", "mousemove", "--window", trayIcon, "8", "8", "click", "3"});
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(desktop.screenshot("3b-tray-menu-from-the-icon"));
        desktop.run({"xdotool", "key", "Escape"});
        std::this_thread::sleep_for(300ms);
    }

    // The windowless program is refused on this folder.
    auto windowless = startProgram("windowless.out");
    EXPECT_EQ(windowless->waitExit(60s), std::optional<int>(1)) << readText(dir / "windowless.out");

    // A second windowed start: the first is asked to show itself (minimised first, so
    // the restore is seen), the box says so and Enter ends the start with status 1.
    desktop.run({"xdotool", "windowminimize", "--sync", shown});
    auto second = startWindowed("second.out");
    const std::string box = desktop.waitWindow({"--onlyvisible", "--pid", std::to_string(second->pid())}, 60s);
    ASSERT_FALSE(box.empty()) << readText(dir / "second.out");
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(desktop.screenshot("4-second-start-box"));
    desktop.run({"xdotool", "windowactivate", "--sync", box});
    desktop.run({"xdotool", "key", "--window", box, "Return"});
    EXPECT_EQ(second->waitExit(30s), std::optional<int>(1)) << readText(dir / "second.out");
    EXPECT_FALSE(desktop.waitWindow({"--onlyvisible", "--name", mainTitle}, 10s).empty())
        << "the first program's main window is shown again";

    // After kill -9 of the first, a new start takes the folder.
    first->signal(SIGKILL);
    ASSERT_TRUE(first->waitExit(30s).has_value());
    auto again = startWindowed("again.out");
    EXPECT_TRUE(waitText(dir / "again.out", "with windows; data folder", 120s)) << readText(dir / "again.out");
    again->signal(SIGTERM);
    EXPECT_EQ(again->waitExit(30s), std::optional<int>(0)) << readText(dir / "again.out");
}

// The progress window as a long operation shows it, on the same kind of display.
TEST(GuiX11Progress, ProgressWindowMidwayOnARealDisplay) {
    if (!windowedProgramBuilt()) GTEST_SKIP() << "built without ORVIK_GUI";
    if (auto missing = missingTools(); !missing.empty())
        GTEST_SKIP() << "missing " << missing << " (scripts/install-deps.sh installs them)";
    testsupport::TempDir dir;
    Desktop desktop(dir.path());
    ASSERT_TRUE(desktop.start()) << desktop.failure;
    for (const auto& entry : desktop.env) ::putenv(const_cast<char*>(entry.c_str()));

    int argc = 1;
    char name[] = "test_gui_x11";
    char* argv[] = {name, nullptr};
    QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
    QApplication application(argc, argv);
    {
        QtMainThread mainThread;
        orvik::zk7300::gui::ProgressWindow progress(mainThread);
        // The model's texts are CP1250.
        progress.start(utf8ToCp1250("Odosielanie offline dokladov"), utf8ToCp1250("Pripájam sa na server eKasa"), 8);
        for (int i = 1; i <= 3; ++i) progress.progressMade(utf8ToCp1250("Odoslaný doklad č. " + std::to_string(i)), i);
        std::thread shot([&] {
            std::this_thread::sleep_for(1s);
            EXPECT_TRUE(desktop.screenshot("5-progress-window"));
            mainThread.quit(0);
        });
        mainThread.run();
        shot.join();
        progress.end("");
    }
}
