/*
 * Lets the cashier check whether a QR payment has arrived, starting from the last payment's
 * identifier and amount. open() refills the form and runs it modally; startCheck() copies the
 * fields, hands the query to the worker and returns, and showOutcome() later puts the result on
 * the main thread's form. checking_ spans the time between the two and admits one check at a time,
 * while closing_ keeps a late outcome away from a window being destroyed.
 */
#include "gui/qr/PaymentCheckWindow.h"

#include "foundation/MainThread.h"
#include "gui/common/Dialogs.h"
#include "gui/common/ReadableColour.h"
#include "gui/qr/QrWindowTexts.h"
#include "gui/common/TextBridge.h"
#include "ui_PaymentCheckWindow.h"

namespace orvik::zk7300::gui {

namespace {

const char* const kCaption = "Kontrola úhrady pomocou QR kódu ";
const char* const kHint = "Možno overiť maximálne 2 hodiny od predaja.";
const char* const kWaiting = "Čakajte...";
const char* const kConfirmed = "Platba povrdená";
const char* const kNotFound = "Platba nenájdená";

}  // namespace

// The functions hold a reference to the module, so it must outlive the port and each window made
// with it.
PaymentCheckPort paymentCheckOf(::qr::QrPort& qr) {
    PaymentCheckPort port;
    port.lastPayment = [&qr] { return qr.lastPayment(); };
    port.check = [&qr](const std::string& qrId, double amount) { return qr.checkPayment(qrId, amount); };
    return port;
}

PaymentCheckWindow::PaymentCheckWindow(MainThread& mainThread, PaymentCheckPort port, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      port_(std::move(port)),
      ui_(std::make_unique<Ui::PaymentCheckWindow>()),
      worker_(mainThread) {
    ui_->setupUi(this);
    connect(ui_->ButtonGetNop, &QPushButton::clicked, this, &PaymentCheckWindow::startCheck);
}

PaymentCheckWindow::~PaymentCheckWindow() {
    // The check ends within its waiting time; its outcome is dropped with the window.
    // Its last step closes the customer display on the main thread, so that thread
    // keeps serving while it waits (once the dispatcher has stopped such calls fail
    // at once).
    closing_ = true;
    worker_.join();
}

bool PaymentCheckWindow::refill() {
    const std::optional<LastQrPayment> last = port_.lastPayment();
    if (!last) {
        Dialogs::get().warning(QString::fromUtf8(kCaption).trimmed(), QString::fromUtf8(kQrPaymentRunningText));
        return false;
    }
    ui_->EditQrId->setText(fromAnsi(last->transactionId));
    ui_->NumberBoxAmount->setValue(last->amount);
    setStatus(QString::fromUtf8(kHint), 9, false, palette().color(QPalette::Base));
    // The box can be closed and opened again while a check still runs; the button then stays
    // disabled until showOutcome() enables it.
    ui_->ButtonGetNop->setEnabled(!checking_);
    return true;
}

void PaymentCheckWindow::open() {
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    // A shown window never gets here, so exec() is not entered a second time and the fields being
    // edited are not overwritten.
    if (refill()) exec();
}

void PaymentCheckWindow::startCheck() {
    if (checking_) return;
    struct Outcome {
        std::optional<int32_t> status;
        std::string failure;
    };
    // Shared by both steps: the worker writes it, the main thread reads it afterwards, and it
    // lives until the last of the two lambdas is gone.
    auto outcome = std::make_shared<Outcome>();
    const std::string qrId = toAnsi(ui_->EditQrId->text());
    const double amount = ui_->NumberBoxAmount->value();
    const bool started = worker_.start(
        [outcome, qrId, amount, check = port_.check] {
            try {
                outcome->status = check(qrId, amount);
            } catch (const std::exception& e) {
                outcome->failure = e.what();
                // showOutcome() recognises a failure by its text not being empty, so an exception
                // without a message needs a substitute or it would pass for a busy module.
                if (outcome->failure.empty()) outcome->failure = "?";
            }
        },
        [this, outcome] { showOutcome(outcome->status, outcome->failure); });
    // Nothing was queued, so no outcome would come to reset checking_ and the button would stay
    // disabled.
    if (!started) return;
    // The outcome comes back as a queued call, after this.
    checking_ = true;
    ui_->ButtonGetNop->setEnabled(false);
    setStatus(QString::fromUtf8(kWaiting), 12, true, palette().color(QPalette::Base));
}

void PaymentCheckWindow::showOutcome(std::optional<int32_t> status, const std::string& failure) {
    if (closing_) return;
    checking_ = false;
    ui_->ButtonGetNop->setEnabled(true);
    const QString caption = QString::fromUtf8(kCaption).trimmed();
    // Tested before the status: a failed check leaves the status empty too and would otherwise be
    // reported as a running payment.
    if (!failure.empty()) {
        setStatus(QString::fromUtf8(kNotFound), 12, true, Qt::red);
        Dialogs::get().error(caption, fromAnsi(failure));
        return;
    }
    // No status and no failure means that a QR operation holds the module; the hint returns and
    // the check can be tried again.
    if (!status) {
        setStatus(QString::fromUtf8(kHint), 9, false, palette().color(QPalette::Base));
        Dialogs::get().warning(caption, QString::fromUtf8(kQrPaymentRunningText));
        return;
    }
    // Zero counts as confirmed; only a negative status, such as -1, means not found.
    if (*status >= 0)
        setStatus(QString::fromUtf8(kConfirmed), 12, true, QColor(0, 255, 0));
    else
        setStatus(QString::fromUtf8(kNotFound), 12, true, Qt::red);
}

void PaymentCheckWindow::setStatus(const QString& text, int points, bool bold, const QColor& colour) {
    QFont f = ui_->PanelStatus->font();
    f.setPointSize(points);
    f.setBold(bold);
    ui_->PanelStatus->setFont(f);
    QPalette p = ui_->PanelStatus->palette();
    // The status colours are named for a light window; on a dark palette the line
    // would vanish, so each is shaded until it reads on the panel's background.
    p.setColor(QPalette::WindowText, readableOn(colour, p.color(ui_->PanelStatus->backgroundRole())));
    ui_->PanelStatus->setPalette(p);
    ui_->PanelStatus->setText(text);
}

}  // namespace orvik::zk7300::gui
