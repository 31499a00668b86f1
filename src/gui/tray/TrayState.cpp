#include "gui/tray/TrayState.h"

#include "devices/ChduHandler.h"

namespace orvik::zk7300::gui {

TrayState nextTrayState(TrayState from, TrayEvent event) {
    switch (event) {
        case TrayEvent::Activated:
        case TrayEvent::OtherError:
        case TrayEvent::RereadSucceeded:
        case TrayEvent::PrinterConnected:
        case TrayEvent::SettingsSaveStarted:
            return TrayState::Normal;
        case TrayEvent::BillStarted:
            return TrayState::Processing;
        case TrayEvent::BillEnded:
            // An error reported during the bill stays shown after it.
            return from == TrayState::Error ? TrayState::Error : TrayState::Normal;
        case TrayEvent::DeviceError:
        case TrayEvent::RereadStarted:
        case TrayEvent::RereadDeclined:
            return TrayState::Error;
    }
    return from;
}

TrayEvent errorEvent(int16_t code, bool deviceError) {
    if (code == -1006) return TrayEvent::RereadStarted;
    // A printer that cannot be reached is as much a device fault as one that answers
    // "not ready": the icon stays red until the printer answers again.
    if (deviceError || code == -510 || code == CHDU::ErrorCode::LinkFailure) return TrayEvent::DeviceError;
    return TrayEvent::OtherError;
}

bool readyAfterError(bool deviceError) { return !deviceError; }

}  // namespace orvik::zk7300::gui
