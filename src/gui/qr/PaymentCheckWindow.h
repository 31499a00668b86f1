#pragma once
// The payment-check window: the cashier checks afterwards whether the bank's
// notification for a QR payment arrived. It opens with the QR identifier and amount
// of the module's last payment, and its button runs the check on a worker thread
// (the window stays responsive meanwhile; the button is disabled) and shows the
// outcome in the status panel. A check never runs over a QR operation of the POS:
// the port answers "busy" then, and the cashier is told to try later.
#include "gui/common/OwnedWorker.h"
#include "qr/QrPort.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Ui {
class PaymentCheckWindow;
}

namespace orvik::zk7300::gui {

using LastQrPayment = ::qr::LastQrPayment;

// What the window needs of the QR module. Both answer nullopt while another QR
// operation (a POS request, the bank step) holds the module.
struct PaymentCheckPort {
    // The identifier and amount of the last QR payment (main thread).
    std::function<std::optional<LastQrPayment>()> lastPayment;
    // Checks the payment on the calling thread (a worker) and answers the module's
    // status code: 1 or above confirmed, below 0 not found. A failure of the check
    // itself (no client certificate) throws with its CP1250 text.
    std::function<std::optional<int32_t>(const std::string& qrId, double amount)> check;
};

// The window's functions on the QR port (the certificate is looked at first, so its
// absence is told, not hidden in "not found").
PaymentCheckPort paymentCheckOf(::qr::QrPort& qr);

class PaymentCheckWindow final : public QDialog {
    Q_OBJECT
public:
    // The check's outcome comes back to the window through the main thread.
    PaymentCheckWindow(MainThread& mainThread, PaymentCheckPort port, QWidget* parent = nullptr);
    ~PaymentCheckWindow() override;

    // Fills the identifier and amount from the module and resets the status panel.
    // False (and a box) while a QR operation runs; then the window is not to open.
    bool refill();
    // The tray's item: raises the window when it is shown, else refills it and runs
    // it modally.
    void open();
    bool checkRunning() const { return checking_; }

private:
    void startCheck();
    void showOutcome(std::optional<int32_t> status, const std::string& failure);
    void setStatus(const QString& text, int points, bool bold, const QColor& colour);

    PaymentCheckPort port_;
    std::unique_ptr<Ui::PaymentCheckWindow> ui_;
    bool checking_ = false;
    bool closing_ = false;  // the window goes: a late outcome is not shown
    OwnedWorker worker_;
};

}  // namespace orvik::zk7300::gui
