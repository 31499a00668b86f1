/*
 * Puts a pending payment before the cashier as a modal box with a countdown and turns the way the
 * box ends into an answer. askModal() fills the form, starts the clock and blocks in exec(); a
 * button or tick() ends that through done(), and only kConfirmed fills the answer.
 * WindowBankConfirmation brings the question from the calling thread to the main thread and waits
 * there, which keeps the references captured by its lambdas valid. confirmPendingPayment() comes
 * from the other side and looks first for a box already shown.
 */
#include "gui/qr/BankConfirmationWindow.h"

#include "gui/common/Dialogs.h"
#include "gui/qr/QrWindowTexts.h"
#include "gui/common/TextBridge.h"
#include "qr/QrSettings.h"
#include "qr/QrPort.h"
#include "ui_BankConfirmationWindow.h"

#include <QTimer>

namespace orvik::zk7300::gui {

namespace {

// The caption of the window's box (the form's title is the same text).
const char* const kCaption = "Potvrdenie platby z banky";
// Escape ends exec() with QDialog::Rejected, which is 0 and not kRejected, so a result must be
// compared with kConfirmed to tell a confirmation.
constexpr int kConfirmed = 1;
constexpr int kRejected = 2;
constexpr int kTickMs = 100;

}  // namespace

BankConfirmationWindow::BankConfirmationWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      ui_(std::make_unique<Ui::BankConfirmationWindow>()),
      progressTimer_(new QTimer(this)) {
    ui_->setupUi(this);
    // The form cannot give a font its size in pixels.
    QFont large = ui_->EditBankValue->font();
    large.setPixelSize(19);
    ui_->EditBankValue->setFont(large);

    connect(ui_->btnBankPotvrd, &QPushButton::clicked, this, [this] { done(kConfirmed); });
    connect(ui_->btnBankZamietni, &QPushButton::clicked, this, [this] { done(kRejected); });
    progressTimer_->setInterval(kTickMs);
    connect(progressTimer_, &QTimer::timeout, this, &BankConfirmationWindow::tick);
}

BankConfirmationWindow::~BankConfirmationWindow() = default;

qr::BankConfirmationAnswer BankConfirmationWindow::askModal(const std::string& transactionId, double amount,
                                                            std::chrono::milliseconds timeout) {
    ui_->EditQrId->setText(fromAnsi(transactionId));
    ui_->EditBankValue->setValue(amount);
    ui_->EditBankValue->setEnabled(true);
    // At least 1 ms: a range of 0 to 0 would turn the bar into Qt's busy indicator. A time-out of
    // 0 or less is thus rejected at the first tick.
    timeout_ = std::max(timeout, std::chrono::milliseconds(1));
    // The bar counts milliseconds in an int, so its range is capped; the wait itself still follows
    // the full timeout_.
    ui_->ProgressBarBank->setRange(0, static_cast<int>(std::min<int64_t>(timeout_.count(), INT32_MAX)));
    ui_->ProgressBarBank->setValue(ui_->ProgressBarBank->maximum());
    elapsed_.start();
    progressTimer_->start();
    ui_->btnBankPotvrd->setFocus();
    // Any other end than Potvrd (the time-out, Escape) is a rejection.
    const int result = exec();
    // A button or Escape leaves the timer running, and a later tick would call done() on a box
    // already closed.
    progressTimer_->stop();
    qr::BankConfirmationAnswer answer;
    if (result == kConfirmed) {
        answer.confirmed = true;
        answer.amount = ui_->EditBankValue->value();
        answer.transactionId = toAnsi(ui_->EditQrId->text());
    }
    return answer;
}

bool BankConfirmationWindow::raiseIfShown() {
    if (!isVisible()) return false;
    raise();
    activateWindow();
    return true;
}

void BankConfirmationWindow::tick() {
    // Taken from the clock and not from counted ticks, so late ticks do not add up: of 30000 ms
    // with 12400 elapsed, 17600 are left.
    const int64_t left = timeout_.count() - elapsed_.elapsed();
    if (left <= 0) {
        ui_->ProgressBarBank->setValue(0);
        done(kRejected);
        return;
    }
    ui_->ProgressBarBank->setValue(static_cast<int>(std::min<int64_t>(left, ui_->ProgressBarBank->maximum())));
}

bool WindowBankConfirmation::bringToFrontIfShown() {
    bool shown = false;
    mainThread_.invokeBlocking([this, &shown] { shown = window_ && window_->raiseIfShown(); });
    return shown;
}

qr::BankConfirmationAnswer WindowBankConfirmation::ask(const std::string& transactionId, double amount) {
    const std::chrono::milliseconds timeout(qr::QrSettingsLocator::get()->nopServer.bankTimeout);
    qr::BankConfirmationAnswer answer;
    mainThread_.invokeBlocking([&] {
        if (window_) answer = window_->askModal(transactionId, amount, timeout);
    });
    return answer;
}

void confirmPendingPayment(::qr::QrPort& qr, BankConfirmationWindow& window) {
    if (window.raiseIfShown()) return;
    if (!qr.confirmCurrentPayment())
        Dialogs::get().warning(QString::fromUtf8(kCaption), QString::fromUtf8(kQrPaymentRunningText));
}

}  // namespace orvik::zk7300::gui
