#include "gui/qr/PaymentCheckWindow.h"

#include "foundation/MainThread.h"
#include "gui/common/Dialogs.h"
#include "gui/qr/QrWindowTexts.h"
#include "gui/common/TextBridge.h"

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvik::zk7300::gui {

namespace {

const char* const kCaption = "Kontrola úhrady pomocou QR kódu ";
const char* const kHint = "Možno overiť maximálne 2 hodiny od predaja.";
const char* const kWaiting = "Čakajte...";
const char* const kConfirmed = "Platba povrdená";
const char* const kNotFound = "Platba nenájdená";

}  // namespace

PaymentCheckPort paymentCheckOf(::qr::QrPort& qr) {
    PaymentCheckPort port;
    port.lastPayment = [&qr] { return qr.lastPayment(); };
    port.check = [&qr](const std::string& qrId, double amount) { return qr.checkPayment(qrId, amount); };
    return port;
}

PaymentCheckWindow::PaymentCheckWindow(PaymentCheckPort port, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      port_(std::move(port)),
      editQrId_(new QLineEdit(this)),
      numberBoxAmount_(new QDoubleSpinBox(this)),
      buttonGetNop_(new QPushButton(QString::fromUtf8("Skontroľuj platbu"), this)),
      panelStatus_(new QLabel(QStringLiteral("Stav platby"), this)) {
    setObjectName(QStringLiteral("FormQrPlatba"));
    setWindowTitle(QString::fromUtf8(kCaption));
    editQrId_->setObjectName(QStringLiteral("EditQrId"));
    numberBoxAmount_->setObjectName(QStringLiteral("NumberBoxAmount"));
    buttonGetNop_->setObjectName(QStringLiteral("ButtonGetNop"));
    panelStatus_->setObjectName(QStringLiteral("PanelStatus"));

    numberBoxAmount_->setRange(0, 20000);
    numberBoxAmount_->setDecimals(2);
    numberBoxAmount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    numberBoxAmount_->setButtonSymbols(QAbstractSpinBox::NoButtons);
    buttonGetNop_->setFixedSize(177, 33);
    buttonGetNop_->setDefault(true);
    panelStatus_->setFixedHeight(40);
    panelStatus_->setAlignment(Qt::AlignCenter);
    panelStatus_->setAutoFillBackground(true);

    auto* form = new QFormLayout;
    form->addRow(QString::fromUtf8("QR identifikátor"), editQrId_);
    form->addRow(QString(), numberBoxAmount_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 25, 8, 0);
    layout->addLayout(form);
    layout->addWidget(buttonGetNop_, 0, Qt::AlignHCenter);
    layout->addStretch();
    layout->addWidget(panelStatus_);
    resize(318, 183);
    connect(buttonGetNop_, &QPushButton::clicked, this, &PaymentCheckWindow::startCheck);
}

PaymentCheckWindow::~PaymentCheckWindow() {
    // The check ends within its waiting time; its outcome is dropped with the window.
    // Its last step closes the customer display on the main thread, so that thread
    // keeps serving while it waits (once the dispatcher has stopped such calls fail
    // at once and a plain join is enough).
    if (!worker_.joinable()) return;
    closing_ = true;
    MainThread* mainThread = MainThreadLocator::get();
    if (mainThread && mainThread->isMainThread())
        mainThread->joinPumping(worker_);
    else
        worker_.join();
}

bool PaymentCheckWindow::refill() {
    const std::optional<LastQrPayment> last = port_.lastPayment();
    if (!last) {
        Dialogs::get().warning(QString::fromUtf8(kCaption).trimmed(), QString::fromUtf8(kQrPaymentRunningText));
        return false;
    }
    editQrId_->setText(fromAnsi(last->transactionId));
    numberBoxAmount_->setValue(last->amount);
    setStatus(QString::fromUtf8(kHint), 9, false, palette().color(QPalette::Base));
    buttonGetNop_->setEnabled(!checking_);
    return true;
}

void PaymentCheckWindow::open() {
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    if (refill()) exec();
}

void PaymentCheckWindow::startCheck() {
    if (checking_) return;
    if (worker_.joinable()) worker_.join();  // the last check has ended: its outcome came
    checking_ = true;
    buttonGetNop_->setEnabled(false);
    setStatus(QString::fromUtf8(kWaiting), 12, true, palette().color(QPalette::Base));
    const std::string qrId = toAnsi(editQrId_->text());
    const double amount = numberBoxAmount_->value();
    worker_ = std::thread([this, qrId, amount, check = port_.check] {
        std::optional<int32_t> status;
        std::string failure;
        try {
            status = check(qrId, amount);
        } catch (const std::exception& e) {
            failure = e.what();
            if (failure.empty()) failure = "?";
        }
        QMetaObject::invokeMethod(
            this, [this, status, failure] { showOutcome(status, failure); }, Qt::QueuedConnection);
    });
}

void PaymentCheckWindow::showOutcome(std::optional<int32_t> status, const std::string& failure) {
    if (closing_) return;
    checking_ = false;
    buttonGetNop_->setEnabled(true);
    const QString caption = QString::fromUtf8(kCaption).trimmed();
    if (!failure.empty()) {
        setStatus(QString::fromUtf8(kNotFound), 12, true, Qt::red);
        Dialogs::get().error(caption, fromAnsi(failure));
        return;
    }
    if (!status) {
        setStatus(QString::fromUtf8(kHint), 9, false, palette().color(QPalette::Base));
        Dialogs::get().warning(caption, QString::fromUtf8(kQrPaymentRunningText));
        return;
    }
    if (*status >= 0)
        setStatus(QString::fromUtf8(kConfirmed), 12, true, QColor(0, 255, 0));
    else
        setStatus(QString::fromUtf8(kNotFound), 12, true, Qt::red);
}

void PaymentCheckWindow::setStatus(const QString& text, int points, bool bold, const QColor& colour) {
    QFont f = panelStatus_->font();
    f.setPointSize(points);
    f.setBold(bold);
    panelStatus_->setFont(f);
    QPalette p = panelStatus_->palette();
    p.setColor(QPalette::WindowText, colour);
    panelStatus_->setPalette(p);
    panelStatus_->setText(text);
}

}  // namespace orvik::zk7300::gui
