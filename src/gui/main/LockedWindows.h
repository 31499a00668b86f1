#pragma once
// The program's windows a bill or a progress locks with the main window (WindowLock):
// every window from which the cashier can start a device operation — the cashier's
// dialogs (CashierWindows::lockedWhileBusy), the unsent receipts, the location and the
// settings. The program registers them through this one function, so the windows
// locked during a bill are the ones it lists.
namespace orvik::zk7300::gui {

class CashierWindows;
class LocationWindow;
class MainWindow;
class SettingsWindow;
class UnsentReceiptsWindow;

void registerLockedWindows(MainWindow& main, CashierWindows& cashier, UnsentReceiptsWindow& unsent,
                           LocationWindow& location, SettingsWindow& settings);

}  // namespace orvik::zk7300::gui
