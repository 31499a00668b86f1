#include "gui/qr/BankConfirmationWindow.h"

#include "gui/common/Dialogs.h"
#include "gui/qr/QrWindowTexts.h"
#include "gui/common/TextBridge.h"
#include "qr/QrSettings.h"
#include "qr/QrPort.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace orvik::zk7300::gui {

namespace {

const char* const kCaption = "Potvrdenie platby z banky";
constexpr int kConfirmed = 1;
constexpr int kRejected = 2;
constexpr int kTickMs = 100;

}  // namespace

BankConfirmationWindow::BankConfirmationWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      editQrId_(new QLineEdit(this)),
      editBankValue_(new QDoubleSpinBox(this)),
      btnBankPotvrd_(new QPushButton(QStringLiteral("Potvrd"), this)),
      btnBankZamietni_(new QPushButton(QStringLiteral("Zamietni"), this)),
      progressBarBank_(new QProgressBar(this)),
      progressTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("FormBankResponse"));
    setWindowTitle(QString::fromUtf8(kCaption));
    editQrId_->setObjectName(QStringLiteral("EditQrId"));
    editBankValue_->setObjectName(QStringLiteral("EditBankValue"));
    btnBankPotvrd_->setObjectName(QStringLiteral("btnBankPotvrd"));
    btnBankZamietni_->setObjectName(QStringLiteral("btnBankZamietni"));
    progressBarBank_->setObjectName(QStringLiteral("ProgressBarBank"));

    editQrId_->setPlaceholderText(QString::fromUtf8("Zadajte QR identifikátor"));
    auto* label = new QLabel(QStringLiteral("Hodnota QR platby"), this);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    editBankValue_->setRange(0, 1e9);
    editBankValue_->setDecimals(2);
    editBankValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    editBankValue_->setButtonSymbols(QAbstractSpinBox::NoButtons);
    QFont large = editBankValue_->font();
    large.setPixelSize(19);
    editBankValue_->setFont(large);
    editBankValue_->setEnabled(false);
    progressBarBank_->setTextVisible(false);
    btnBankPotvrd_->setAutoDefault(true);
    btnBankPotvrd_->setDefault(true);
    btnBankZamietni_->setAutoDefault(false);

    auto* amountRow = new QHBoxLayout;
    amountRow->addWidget(label);
    amountRow->addWidget(editBankValue_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnBankPotvrd_);
    buttons->addWidget(btnBankZamietni_);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 0);
    layout->addWidget(editQrId_);
    layout->addLayout(amountRow);
    layout->addLayout(buttons);
    layout->addWidget(progressBarBank_);
    resize(277, 132);

    connect(btnBankPotvrd_, &QPushButton::clicked, this, [this] { done(kConfirmed); });
    connect(btnBankZamietni_, &QPushButton::clicked, this, [this] { done(kRejected); });
    progressTimer_->setInterval(kTickMs);
    connect(progressTimer_, &QTimer::timeout, this, &BankConfirmationWindow::tick);
}

qr::BankConfirmationAnswer BankConfirmationWindow::askModal(const std::string& transactionId, double amount,
                                                            std::chrono::milliseconds timeout) {
    editQrId_->setText(fromAnsi(transactionId));
    editBankValue_->setValue(amount);
    editBankValue_->setEnabled(true);
    timeout_ = std::max(timeout, std::chrono::milliseconds(1));
    progressBarBank_->setRange(0, static_cast<int>(std::min<int64_t>(timeout_.count(), INT32_MAX)));
    progressBarBank_->setValue(progressBarBank_->maximum());
    elapsed_.start();
    progressTimer_->start();
    btnBankPotvrd_->setFocus();
    // Any other end than Potvrd (the time-out, Escape) is a rejection.
    const int result = exec();
    progressTimer_->stop();
    qr::BankConfirmationAnswer answer;
    if (result == kConfirmed) {
        answer.confirmed = true;
        answer.amount = editBankValue_->value();
        answer.transactionId = toAnsi(editQrId_->text());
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
    const int64_t left = timeout_.count() - elapsed_.elapsed();
    if (left <= 0) {
        progressBarBank_->setValue(0);
        done(kRejected);
        return;
    }
    progressBarBank_->setValue(static_cast<int>(std::min<int64_t>(left, progressBarBank_->maximum())));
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
