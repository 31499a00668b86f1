#pragma once
// The tray state of the main window (the icon it shows) and its transitions, as a
// pure table: the window keeps the state in an atomic and never reads it back from
// the icon, because the end of loading reads it off the main thread.
#include <cstdint>

namespace orvik::zk7300::gui {

enum class TrayState : int { Normal = 0, Error = 1, Processing = 2 };

enum class TrayEvent {
    Activated,        // first activation of the main window
    BillStarted,      // UserInterface::start
    BillEnded,        // UserInterface::end
    DeviceError,      // error with a device-error code or -510
    OtherError,       // error with any other code
    RereadStarted,    // error -1006: the device information is read again
    RereadSucceeded,
    RereadDeclined,
    PrinterConnected,  // a reconnect of the printer succeeded
    SettingsSaveStarted  // the settings window begins a save
};

TrayState nextTrayState(TrayState from, TrayEvent event);

// The event an error report of that code is (-1006 starts the re-read; -510, the
// printer status other than OK, and -1265, the printer out of reach, count as a
// device error for the icon).
TrayEvent errorEvent(int16_t code, bool deviceError);

// The readiness an error report leaves, when it decides it at all (-1006 leaves it
// to the re-read): false only after a device error (-510 is none).
bool readyAfterError(bool deviceError);

// The end of loading makes the model ready unless the tray shows the error state.
inline bool readyAfterLoading(TrayState state) { return state != TrayState::Error; }

}  // namespace orvik::zk7300::gui
