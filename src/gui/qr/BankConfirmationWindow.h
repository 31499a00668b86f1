#pragma once
// The bank-confirmation window: against the payment service's test environment the
// cashier stands in for the bank and confirms a pending QR payment (with the amount
// and identifier as shown or as edited) or rejects it. The flow asks from its own
// thread and waits; the window never holds it for ever: with no button pressed
// within [NOPSRV] BANK_TIM it counts as a rejection, the progress bar showing the
// time left.
#include "foundation/MainThread.h"
#include "qr/BankConfirmation.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>

#include <chrono>
#include <memory>

class QTimer;

namespace qr {
class QrPort;
}

namespace Ui {
class BankConfirmationWindow;
}

namespace orvik::zk7300::gui {

class BankConfirmationWindow final : public QDialog {
    Q_OBJECT
public:
    explicit BankConfirmationWindow(QWidget* parent = nullptr);
    ~BankConfirmationWindow() override;

    // Shows the payment modally and waits for Potvrd, Zamietni or the time-out
    // (main thread). Only Potvrd confirms.
    qr::BankConfirmationAnswer askModal(const std::string& transactionId, double amount,
                                        std::chrono::milliseconds timeout);
    // Raises the window when it is shown; whether it was.
    bool raiseIfShown();

private:
    void tick();

    std::unique_ptr<Ui::BankConfirmationWindow> ui_;
    QTimer* progressTimer_;
    QElapsedTimer elapsed_;
    std::chrono::milliseconds timeout_{0};
};

// The module's seam on the window: both calls run on the main thread (inline there,
// else through one blocking invoke); the time-out is read from the settings at
// each ask. Once the window is gone nothing is shown and the ask rejects.
class WindowBankConfirmation final : public qr::IBankConfirmation {
public:
    WindowBankConfirmation(MainThread& mainThread, BankConfirmationWindow& window)
        : mainThread_(mainThread), window_(&window) {}
    bool bringToFrontIfShown() override;
    qr::BankConfirmationAnswer ask(const std::string& transactionId, double amount) override;

private:
    MainThread& mainThread_;
    QPointer<BankConfirmationWindow> window_;
};

// The tray's "Potvrdenie bankou" (main thread): raises the window when it is shown;
// else, while a QR operation holds the module, tells the cashier to try later;
// else runs the module's bank step for its current payment.
void confirmPendingPayment(::qr::QrPort& qr, BankConfirmationWindow& window);

}  // namespace orvik::zk7300::gui
