/*
 * Passes the cashier's dialogs and three further windows to MainWindow::registerWindow, which adds
 * them to the one WindowLock that enableForms switches.
 */
#include "gui/main/LockedWindows.h"

#include "gui/cashier/CashierWindows.h"
#include "gui/cashier/LocationWindow.h"
#include "gui/cashier/UnsentReceiptsWindow.h"
#include "gui/main/MainWindow.h"
#include "gui/settings/SettingsWindow.h"

namespace orvik::zk7300::gui {

void registerLockedWindows(MainWindow& main, CashierWindows& cashier, UnsentReceiptsWindow& unsent,
                           LocationWindow& location, SettingsWindow& settings) {
    // The main window is not registered here because its constructor has already added it to the
    // lock.
    for (QWidget* w : cashier.lockedWhileBusy()) main.registerWindow(w);
    main.registerWindow(&unsent);
    main.registerWindow(&location);
    main.registerWindow(&settings);
}

}  // namespace orvik::zk7300::gui
