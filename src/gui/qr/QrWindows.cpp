#include "gui/qr/QrWindows.h"

#include "qr/TDMQ.h"

namespace orvik::zk7300::gui {

QrWindows::QrWindows(MainThread& mainThread, qr::TDMQ& module)
    : module_(module), boxes_(mainThread), paymentCheck_(mainThread, paymentCheckOf(module)) {
    module_.customerDisplay = std::make_shared<WindowCustomerDisplay>(mainThread, display_);
    module_.bankConfirmation = std::make_shared<WindowBankConfirmation>(mainThread, bank_);
}

QrWindows::~QrWindows() {
    module_.customerDisplay = std::make_shared<qr::NullCustomerDisplay>();
    module_.bankConfirmation = std::make_shared<qr::RejectingBankConfirmation>();
}

}  // namespace orvik::zk7300::gui
