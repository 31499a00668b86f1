/*
 * Puts the customer display and bank confirmation windows behind the QR port's two seams for as
 * long as this object lives.
 */
#include "gui/qr/QrWindows.h"

#include "qr/QrPort.h"

namespace orvik::zk7300::gui {

QrWindows::QrWindows(MainThread& mainThread, ::qr::QrPort& qr)
    : qr_(qr), boxes_(mainThread), paymentCheck_(mainThread, paymentCheckOf(qr)) {
    qr_.installCustomerDisplay(std::make_shared<WindowCustomerDisplay>(mainThread, display_));
    qr_.installBankConfirmation(std::make_shared<WindowBankConfirmation>(mainThread, bank_));
}

// Runs before the members are destroyed, so the port is handed null while display_ and bank_ still
// exist.
QrWindows::~QrWindows() {
    qr_.installCustomerDisplay(nullptr);
    qr_.installBankConfirmation(nullptr);
}

}  // namespace orvik::zk7300::gui
