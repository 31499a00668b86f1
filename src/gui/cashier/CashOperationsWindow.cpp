#include "gui/cashier/CashOperationsWindow.h"

#include "config/Configuration.h"
#include "gui/cashier/CashierTexts.h"
#include "gui/common/Dialogs.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/TextBridge.h"
#include "model/bills/BillTextBuilder.h"
#include "model/ModelPort.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>
#include <numeric>

namespace orvik::zk7300::gui {

namespace {

const char* const kCaption = "Hotovostné operácie";
const char* const kMustBeZero = "Zostáva uhradiť sa musí rovnať 0 !";
const char* const kMustNotRemain = "Zostáva uhradiť sa musí rovnať alebo byť menšie ako 0 !";
const char* const kFillIn = "Musíte vyplniť hodnotu";
constexpr size_t kTenders = 10;

bool isInvoice(int kind) {
    return kind == CashOperationsWindow::InvoicePayment || kind == CashOperationsWindow::InvoiceCancellation;
}

QLocale userLocale() {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

}  // namespace

CashOperationsWindow::CashOperationsWindow(const Clock& clock, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      clock_(clock),
      panelMain_(new QWidget(this)),
      labelAmount_(new QLabel(panelMain_)),
      editAmount_(new QLineEdit(QStringLiteral("0,00"), panelMain_)),
      editDescription_(new QLineEdit(panelMain_)),
      comboUser_(new QComboBox(panelMain_)),
      gboxIssue_(new QGroupBox(QStringLiteral("Úhrada faktúry"), panelMain_)),
      editPaymentType_(new QLineEdit(gboxIssue_)),
      editIssueNum_(new QLineEdit(gboxIssue_)),
      comboPlatidla_(new QComboBox(panelMain_)),
      editValue_(new QLineEdit(QStringLiteral("0,00"), panelMain_)),
      labelAmountLeft_(new QLabel(QStringLiteral("Zostáva uhradiť"), panelMain_)),
      labelLeft_(new QLabel(QStringLiteral("0,00"), panelMain_)),
      buttonPrint_(new QPushButton(QStringLiteral("Vytlač doklad"), panelMain_)) {
    setWindowTitle(QString::fromUtf8(kCaption));
    QFont large(QStringLiteral("Tahoma"));
    large.setPointSize(12);
    labelAmount_->setFont(large);
    editAmount_->setFont(large);
    editAmount_->setAlignment(Qt::AlignRight);
    editValue_->setAlignment(Qt::AlignRight);
    editIssueNum_->setMaxLength(50);
    comboUser_->setEditable(true);
    comboPlatidla_->addItems({QStringLiteral("Hotovosť"), QStringLiteral("Platobná karta"),
                              QStringLiteral("Stravné lístky"), QStringLiteral("Šeky")});
    QFont bold = large;
    bold.setBold(true);
    labelLeft_->setFont(bold);
    labelLeft_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labelLeft_->setAutoFillBackground(true);
    QPalette white = labelLeft_->palette();
    white.setColor(QPalette::Window, Qt::white);
    labelLeft_->setPalette(white);
    buttonPrint_->setAutoDefault(false);

    auto* top = new QFormLayout;
    top->addRow(labelAmount_, editAmount_);
    top->addRow(QStringLiteral("Doplňujúca informácia"), editDescription_);
    top->addRow(QStringLiteral("Vyhotovil:"), comboUser_);
    auto* issue = new QFormLayout(gboxIssue_);
    issue->addRow(QStringLiteral("Odberateľ"), editPaymentType_);
    issue->addRow(QStringLiteral("Číslo faktúry"), editIssueNum_);
    auto* gboxPayment = new QGroupBox(panelMain_);
    auto* payment = new QFormLayout(gboxPayment);
    payment->addRow(QStringLiteral("Výber platidla"), comboPlatidla_);
    payment->addRow(QStringLiteral("Hodnota platidla"), editValue_);
    payment->addRow(labelAmountLeft_, labelLeft_);
    auto* main = new QVBoxLayout(panelMain_);
    main->addLayout(top);
    main->addWidget(gboxIssue_);
    main->addWidget(gboxPayment);
    main->addWidget(buttonPrint_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panelMain_);

    setTabOrder(editAmount_, editDescription_);
    setTabOrder(editDescription_, comboUser_);
    setTabOrder(comboUser_, editPaymentType_);
    setTabOrder(editPaymentType_, editIssueNum_);
    setTabOrder(editIssueNum_, comboPlatidla_);
    setTabOrder(comboPlatidla_, editValue_);
    setTabOrder(editValue_, buttonPrint_);
    for (QWidget* w : std::initializer_list<QWidget*>{editAmount_, editDescription_, comboUser_, editPaymentType_,
                                                      editIssueNum_, comboPlatidla_, editValue_, buttonPrint_})
        w->installEventFilter(this);

    connect(editAmount_, &QLineEdit::textChanged, this, [this] { guarded("editAmountChange", [this] { editAmountChange(); }); });
    connect(editValue_, &QLineEdit::textChanged, this, [this] { guarded("editValueChange", [this] { editValueChange(); }); });
    connect(comboPlatidla_, &QComboBox::currentIndexChanged, this,
            [this] { guarded("comboPlatidlaChange", [this] { comboPlatidlaChange(); }); });
    connect(buttonPrint_, &QPushButton::clicked, this, [this] { guarded("buttonPrintClick", [this] { buttonPrintClick(); }); });
}

void CashOperationsWindow::prepare(int kind) {
    kind_ = kind;
    gboxIssue_->setVisible(isInvoice(kind));
    // A storno looks like a payment otherwise: the group and the caption say which.
    const QString invoiceKind = QString::fromUtf8(kind == InvoiceCancellation ? "Storno faktúry" : "Úhrada faktúry");
    gboxIssue_->setTitle(invoiceKind);
    setWindowTitle(isInvoice(kind) ? QString::fromUtf8(kCaption) + QStringLiteral(" - ") + invoiceKind
                                   : QString::fromUtf8(kCaption));
    labelAmount_->setText(QStringLiteral("Hodnota ") + (kind == Deposit      ? QStringLiteral("vkladu")
                                                        : kind == Withdrawal ? QStringLiteral("výberu")
                                                                             : QStringLiteral("faktúry s DPH")));
    editPaymentType_->clear();
    if (designHeight_ == 0) designHeight_ = sizeHint().height();
    comboUser_->clear();
    for (const UserAccount& user : ConfigLocator::get()->users)
        if (!user.name.empty()) comboUser_->addItem(fromAnsi(user.name));
    comboUser_->setCurrentIndex(-1);
    adjustSize();
}

void CashOperationsWindow::showOperation(int kind) {
    guarded("showOperation", [&] {
        // Chosen again while open: the window comes forward as it is. Preparing it
        // anew inside the running exec would print the typed amounts as the new kind.
        if (isVisible()) {
            raise();
            activateWindow();
            return;
        }
        prepare(kind);
        exec();
    });
}

void CashOperationsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    guarded("FormShow", [this] { formShow(); });
}

void CashOperationsWindow::formShow() {
    for (QLineEdit* e : {editAmount_, editDescription_, editIssueNum_, editValue_}) {
        QSignalBlocker block(e);
        e->clear();
    }
    comboUser_->setCurrentIndex(-1);
    comboUser_->setEditText(QString());
    {
        QSignalBlocker block(editValue_);
        editValue_->setText(QStringLiteral("0"));
    }
    {
        QSignalBlocker block(comboPlatidla_);
        comboPlatidla_->clear();
        amounts_.clear();
        if (model_ != nullptr) {
            for (const std::string& name : model_->tenderNames()) comboPlatidla_->addItem(fromAnsi(name));
            amounts_.assign(kTenders, 0.0);
            comboPlatidla_->setCurrentIndex(0);
        }
    }
    panelMain_->setEnabled(true);
    lastAmount_ = QStringLiteral("0");
    lastValue_ = QStringLiteral("0");
    labelLeft_->setText(QStringLiteral("0"));
    editAmount_->setFocus();
}

bool CashOperationsWindow::checkAmountText(QLineEdit* field, const QString& lastAccepted) {
    const QString text = field->text();
    const QLocale locale = userLocale();
    bool accepted = !text.contains(QLatin1Char('-')) && !text.contains(QLatin1Char('+'));
    const qsizetype separator = text.indexOf(locale.decimalPoint());
    if (accepted && separator >= 0 && separator + 1 < text.size() - 2) accepted = false;
    if (accepted && !text.isEmpty()) locale.toDouble(text, &accepted);
    if (accepted) return true;
    const int caret = field->cursorPosition();
    QSignalBlocker block(field);
    field->setText(lastAccepted);
    field->setCursorPosition(std::max(0, caret - 1));
    return false;
}

double CashOperationsWindow::amountOf(const QString& text) const {
    return text.isEmpty() ? 0.0 : userLocale().toDouble(text);
}

void CashOperationsWindow::editAmountChange() {
    checkAmountText(editAmount_, lastAmount_);
    updateRemaining();
    lastAmount_ = editAmount_->text();
}

void CashOperationsWindow::editValueChange() {
    if (checkAmountText(editValue_, lastValue_)) {
        const int tender = comboPlatidla_->currentIndex();
        if (tender >= 0 && static_cast<size_t>(tender) < amounts_.size()) {
            amounts_[static_cast<size_t>(tender)] = amountOf(editValue_->text());
            updateRemaining();
        }
    }
    lastValue_ = editValue_->text();
}

void CashOperationsWindow::comboPlatidlaChange() {
    const int tender = comboPlatidla_->currentIndex();
    if (tender < 0 || static_cast<size_t>(tender) >= amounts_.size() || editValue_->text().isEmpty()) return;
    editValue_->setText(userLocale().toString(amounts_[static_cast<size_t>(tender)], 'g', 15));
}

double CashOperationsWindow::remaining() const {
    const double paid = std::accumulate(amounts_.begin(), amounts_.end(), 0.0);
    return std::round((amountOf(editAmount_->text()) - paid) * 100.0) / 100.0;
}

void CashOperationsWindow::updateRemaining() {
    const double left = remaining();
    labelLeft_->setText(userLocale().toString(left == 0.0 ? 0.0 : left, 'f', 2));
    labelLeft_->setStyleSheet(left > 0 ? QStringLiteral("color: red") : QStringLiteral("color: green"));
    labelAmountLeft_->setText(isInvoice(kind_) && left < 0 ? QStringLiteral("Vrátiť") : QStringLiteral("Zostáva uhradiť"));
}

void CashOperationsWindow::showMessage(const QString& text) {
    Dialogs::get().show(Dialogs::Box{windowTitle(), text, Dialogs::Icon::Information});
}

void CashOperationsWindow::buttonPrintClick() {
    if (model_ == nullptr) return;
    if (editValue_->text().isEmpty()) {
        editValue_->setFocus();
        return;
    }
    const int tender = comboPlatidla_->currentIndex();
    if (tender >= 0 && static_cast<size_t>(tender) < amounts_.size())
        amounts_[static_cast<size_t>(tender)] = amountOf(editValue_->text());
    const double left = remaining();
    if (isInvoice(kind_) && left > 0) {
        showMessage(QString::fromUtf8(kMustNotRemain));
        return;
    }
    // Tenders above an invoice's amount ("Vrátiť") are refused like a deposit that
    // does not add up: such a document would not be printed, so nothing is taken.
    if (left != 0) {
        showMessage(QString::fromUtf8(kMustBeZero));
        return;
    }
    const std::string descriptionLine =
        editDescription_->text().isEmpty() ? std::string() : toAnsi(editDescription_->text()) + "\r\n";
    const QString user = comboUser_->currentText();
    const std::string issuedByLine = user.isEmpty() ? std::string() : toAnsi(QStringLiteral("Vyhotovil: ") + user) + "\r\n";
    const std::vector<float> payments(amounts_.begin(), amounts_.end());

    bll::BillTextBuilder document(ConfigLocator::get(), clock_);
    if (isInvoice(kind_)) {
        if (editIssueNum_->text().isEmpty()) {
            showMessage(QString::fromUtf8(kFillIn));
            editIssueNum_->setFocus();
            return;
        }
        if (editAmount_->text().isEmpty()) {
            showMessage(QStringLiteral("Pole „%1“ je prázdne.").arg(labelAmount_->text()));
            editAmount_->setFocus();
            return;
        }
        bll::InvoicePayment invoice;
        invoice.payments = payments;
        invoice.descriptionLine = descriptionLine;
        invoice.issuedByLine = issuedByLine;
        invoice.invoiceNumber = toAnsi(editIssueNum_->text());
        invoice.amount = static_cast<float>(amountOf(editAmount_->text()));
        invoice.customer = toAnsi(editPaymentType_->text());
        invoice.cancellation = kind_ == InvoiceCancellation;
        document.invoicePaymentText(invoice);
    } else {
        document.cashOperationText(payments, descriptionLine, issuedByLine, kind_ == Withdrawal);
    }
    if (!model_->onBillText(document.str())) {
        Dialogs::get().warning(windowTitle(), documentNotTakenText());
        return;
    }
    accept();
}

bool CashOperationsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    const bool amountField = watched == editAmount_ || watched == editValue_ || watched == editIssueNum_;
    if (amountField && (key->text() == QStringLiteral(".") || key->text() == QStringLiteral(","))) {
        static_cast<QLineEdit*>(watched)->insert(userLocale().decimalPoint());
        return true;
    }
    if (!isEnter(key->key())) return QDialog::eventFilter(watched, event);
    if (watched == editAmount_) {
        editValue_->setText(editAmount_->text());
        if (isInvoice(kind_)) {
            editIssueNum_->setFocus();
            return true;
        }
        buttonPrint_->setFocus();
    } else if (amountField) {
        buttonPrint_->setFocus();
    } else if (watched == buttonPrint_) {
        // Enter on the focused print button prints, as Space does: the cashier's
        // keyboard flow is Enter from the amount to the button and Enter again.
        buttonPrint_->click();
    } else {
        focusNextChild();
    }
    return true;
}

}  // namespace orvik::zk7300::gui
