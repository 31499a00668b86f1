#pragma once
// The QR payment windows of the windowed program: the customer display, the
// payment check and the bank confirmation, made once at start and installed on the
// QR port (its display and bank-step seams) before the model is made ready.
// The module's own message boxes (serial port, certificate) become the windows'
// boxes with their captions and icons while this lives. The tray offers the two
// commands below.
#include "gui/qr/BankConfirmationWindow.h"
#include "gui/qr/CustomerDisplayWindow.h"
#include "gui/common/DialogsMessageBoxSink.h"
#include "gui/qr/PaymentCheckWindow.h"

namespace orvik::zk7300::gui {

class QrWindows {
public:
    // Installs the windows' seams on the module.
    QrWindows(MainThread& mainThread, ::qr::QrPort& qr);
    // Puts the windowless seams back (the model has stopped by then).
    ~QrWindows();
    QrWindows(const QrWindows&) = delete;
    QrWindows& operator=(const QrWindows&) = delete;

    // "Overenie  poslednej platby".
    void openPaymentCheck() { paymentCheck_.open(); }
    // "Potvrdenie bankou".
    void confirmByBank() { confirmPendingPayment(qr_, bank_); }

    CustomerDisplayWindow& display() { return display_; }
    PaymentCheckWindow& paymentCheck() { return paymentCheck_; }
    BankConfirmationWindow& bank() { return bank_; }

private:
    ::qr::QrPort& qr_;
    DialogsMessageBoxSink boxes_;
    CustomerDisplayWindow display_;
    PaymentCheckWindow paymentCheck_;
    BankConfirmationWindow bank_;
};

}  // namespace orvik::zk7300::gui
