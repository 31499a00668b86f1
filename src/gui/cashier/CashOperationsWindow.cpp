/*
 * Takes a deposit, a withdrawal, an invoice payment or its cancellation from the cashier and hands
 * it to the model as a bill text. prepare() sets the window up for the kind, and showing it clears
 * the entries. While the cashier types, the amount of each means of payment is kept in one shared
 * list, and what remains to be paid is worked out from the total field and that list. Printing
 * requires the remainder to be exactly zero, and the window closes only when the model has taken
 * the document.
 */
#include "gui/cashier/CashOperationsWindow.h"

#include "config/Configuration.h"
#include "gui/cashier/CashierTexts.h"
#include "gui/common/Dialogs.h"
#include "gui/common/ReadableColour.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/TextBridge.h"
#include "gui/common/WindowPlace.h"
#include "model/bills/BillTextBuilder.h"
#include "model/ModelPort.h"
#include "ui_CashOperationsWindow.h"

#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>

#include <cmath>
#include <numeric>

namespace orvik::zk7300::gui {

namespace {

const char* const kCaption = "Hotovostné operácie";
const char* const kMustBeZero = "Zostáva uhradiť sa musí rovnať 0 !";
const char* const kMustNotRemain = "Zostáva uhradiť sa musí rovnať alebo byť menšie ako 0 !";
const char* const kFillIn = "Musíte vyplniť hodnotu";
// The list of amounts has this fixed length however many names the model gives, so an index is
// tested against the list before use.
constexpr size_t kTenders = 10;

bool isInvoice(int kind) {
    return kind == CashOperationsWindow::InvoicePayment || kind == CashOperationsWindow::InvoiceCancellation;
}

// Amounts are written without group separators, so a value put into a field by the program has the
// same form as a typed one.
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
      ui_(std::make_unique<Ui::CashOperationsWindow>()) {
    ui_->setupUi(this);
    keepPlaceWhenReopened(*this);
    // The remaining amount stands on white whatever the palette: its text colour is
    // set against white too, or a dark palette's white text would vanish on it.
    QPalette white = ui_->labelLeft->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    ui_->labelLeft->setPalette(white);

    // The filter sees a key before the field or button does, which lets eventFilter give Enter,
    // Escape and the decimal keys one meaning across the window.
    for (QWidget* w : std::initializer_list<QWidget*>{ui_->editAmount, ui_->editDescription, ui_->comboUser,
                                                      ui_->editPaymentType, ui_->editIssueNum, ui_->comboPlatidla,
                                                      ui_->editValue, ui_->buttonPrint})
        w->installEventFilter(this);

    connect(ui_->editAmount, &QLineEdit::textChanged, this,
            [this] { guarded("editAmountChange", [this] { editAmountChange(); }); });
    connect(ui_->editValue, &QLineEdit::textChanged, this,
            [this] { guarded("editValueChange", [this] { editValueChange(); }); });
    connect(ui_->comboPlatidla, &QComboBox::currentIndexChanged, this,
            [this] { guarded("comboPlatidlaChange", [this] { comboPlatidlaChange(); }); });
    connect(ui_->buttonPrint, &QPushButton::clicked, this,
            [this] { guarded("buttonPrintClick", [this] { buttonPrintClick(); }); });
}

CashOperationsWindow::~CashOperationsWindow() = default;

QLabel* CashOperationsWindow::labelAmount() const { return ui_->labelAmount; }
QLineEdit* CashOperationsWindow::editAmount() const { return ui_->editAmount; }
QLineEdit* CashOperationsWindow::editDescription() const { return ui_->editDescription; }
QComboBox* CashOperationsWindow::comboUser() const { return ui_->comboUser; }
QGroupBox* CashOperationsWindow::gboxIssue() const { return ui_->gboxIssue; }
QLineEdit* CashOperationsWindow::editPaymentType() const { return ui_->editPaymentType; }
QLineEdit* CashOperationsWindow::editIssueNum() const { return ui_->editIssueNum; }
QComboBox* CashOperationsWindow::comboPlatidla() const { return ui_->comboPlatidla; }
QLineEdit* CashOperationsWindow::editValue() const { return ui_->editValue; }
QLabel* CashOperationsWindow::labelAmountLeft() const { return ui_->labelAmountLeft; }
QLabel* CashOperationsWindow::labelLeft() const { return ui_->labelLeft; }
QPushButton* CashOperationsWindow::buttonPrint() const { return ui_->buttonPrint; }

// Fits captions and groups to the kind and refills the user list from the current settings. It has
// to run before exec(), since the show event then clears the entries and works out the remainder
// for the kind set here.
void CashOperationsWindow::prepare(int kind) {
    kind_ = kind;
    ui_->gboxIssue->setVisible(isInvoice(kind));
    // A storno looks like a payment otherwise: the group and the caption say which.
    const QString invoiceKind = QString::fromUtf8(kind == InvoiceCancellation ? "Storno faktúry" : "Úhrada faktúry");
    ui_->gboxIssue->setTitle(invoiceKind);
    setWindowTitle(isInvoice(kind) ? QString::fromUtf8(kCaption) + QStringLiteral(" - ") + invoiceKind
                                   : QString::fromUtf8(kCaption));
    ui_->labelAmount->setText(QStringLiteral("Hodnota ") + (kind == Deposit      ? QStringLiteral("vkladu")
                                                        : kind == Withdrawal ? QStringLiteral("výberu")
                                                                             : QStringLiteral("faktúry s DPH")));
    ui_->editPaymentType->clear();
    if (designHeight_ == 0) designHeight_ = sizeHint().height();
    ui_->comboUser->clear();
    for (const UserAccount& user : ConfigLocator::get()->users)
        if (!user.name.empty()) ui_->comboUser->addItem(fromAnsi(user.name));
    // Filling an empty combo box selects its first entry. That is undone, so no name gets onto the
    // document unless the cashier picks one.
    ui_->comboUser->setCurrentIndex(-1);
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
    for (QLineEdit* e : {ui_->editAmount, ui_->editDescription, ui_->editIssueNum, ui_->editValue}) {
        // Signals are blocked because the change handlers would otherwise run on a half-cleared
        // window and write into the amounts of the last operation.
        QSignalBlocker block(e);
        e->clear();
    }
    ui_->comboUser->setCurrentIndex(-1);
    ui_->comboUser->setEditText(QString());
    {
        QSignalBlocker block(ui_->editValue);
        // A "0" rather than an empty field: comboPlatidlaChange ignores a change of tender while
        // this field is empty.
        ui_->editValue->setText(QStringLiteral("0"));
    }
    {
        // Blocked because the first added name would become current and report a change while the
        // amounts are still empty.
        QSignalBlocker block(ui_->comboPlatidla);
        ui_->comboPlatidla->clear();
        amounts_.clear();
        // Without a model the list and the amounts stay empty. The handlers' range tests then skip
        // the tenders, and printing returns at once.
        if (model_ != nullptr) {
            for (const std::string& name : model_->tenderNames()) ui_->comboPlatidla->addItem(fromAnsi(name));
            amounts_.assign(kTenders, 0.0);
            ui_->comboPlatidla->setCurrentIndex(0);
        }
    }
    // The means of payment are in the list only now: the first opening is sized for
    // them too (else it opens narrower than later, its caption cut).
    adjustSize();
    ui_->panelMain->setEnabled(true);
    // These are the texts that a refused entry falls back to, so a "-" typed into the fresh amount
    // field turns into "0".
    lastAmount_ = QStringLiteral("0");
    lastValue_ = QStringLiteral("0");
    // The last operation's colour and caption go with its amount: nothing remains yet.
    updateRemaining();
    ui_->labelLeft->setText(QStringLiteral("0"));
    ui_->editAmount->setFocus();
}

// Accepts a text with no sign, at most two digits after the decimal separator, and a form the
// locale can read; an empty field passes too. Otherwise it puts the last accepted text back and
// returns false.
bool CashOperationsWindow::checkAmountText(QLineEdit* field, const QString& lastAccepted) {
    const QString text = field->text();
    const QLocale locale = userLocale();
    bool accepted = !text.contains(QLatin1Char('-')) && !text.contains(QLatin1Char('+'));
    const qsizetype separator = text.indexOf(locale.decimalPoint());
    // With a point as separator, "12.34" passes since 3 < 3 is false, while "12.345" is refused
    // since 3 < 4.
    if (accepted && separator >= 0 && separator + 1 < text.size() - 2) accepted = false;
    if (accepted && !text.isEmpty()) locale.toDouble(text, &accepted);
    if (accepted) return true;
    const int caret = field->cursorPosition();
    // Putting the old text back must not run the change handler again. The caret goes one place
    // back, to where it stood before the refused character.
    QSignalBlocker block(field);
    field->setText(lastAccepted);
    field->setCursorPosition(std::max(0, caret - 1));
    return false;
}

double CashOperationsWindow::amountOf(const QString& text) const {
    return text.isEmpty() ? 0.0 : userLocale().toDouble(text);
}

void CashOperationsWindow::editAmountChange() {
    // The result is not needed: either way the field now holds an accepted text, which becomes the
    // one to fall back to next time.
    checkAmountText(ui_->editAmount, lastAmount_);
    updateRemaining();
    lastAmount_ = ui_->editAmount->text();
}

void CashOperationsWindow::editValueChange() {
    if (checkAmountText(ui_->editValue, lastValue_)) {
        const int tender = ui_->comboPlatidla->currentIndex();
        if (tender >= 0 && static_cast<size_t>(tender) < amounts_.size()) {
            // The field belongs to the tender currently selected, and its amount is stored at each
            // accepted change. A refused text leaves the stored amount alone, which still matches
            // the text put back.
            amounts_[static_cast<size_t>(tender)] = amountOf(ui_->editValue->text());
            updateRemaining();
        }
    }
    lastValue_ = ui_->editValue->text();
}

void CashOperationsWindow::comboPlatidlaChange() {
    const int tender = ui_->comboPlatidla->currentIndex();
    if (tender < 0 || static_cast<size_t>(tender) >= amounts_.size() || ui_->editValue->text().isEmpty()) return;
    // The amount of the tender left behind is already stored, so switching only has to show the
    // new one. Setting the text runs editValueChange, which stores the same value again. Up to 15
    // significant digits are shown without trailing zeros, so 12.50 comes back as 12.5.
    ui_->editValue->setText(userLocale().toString(amounts_[static_cast<size_t>(tender)], 'g', 15));
}

double CashOperationsWindow::remaining() const {
    const double paid = std::accumulate(amounts_.begin(), amounts_.end(), 0.0);
    // Rounded to cents, because the callers compare the result with zero. For 0.30 paid as 0.10
    // and 0.20, the binary sum is a trace above 0.30, and without rounding a settled amount would
    // count as unsettled. A negative result means that too much was entered.
    return std::round((amountOf(ui_->editAmount->text()) - paid) * 100.0) / 100.0;
}

void CashOperationsWindow::updateRemaining() {
    const double left = remaining();
    // Rounding a tiny negative difference gives minus zero, which equals 0.0 but could be printed
    // with a minus sign; the plain 0.0 avoids that.
    ui_->labelLeft->setText(userLocale().toString(left == 0.0 ? 0.0 : left, 'f', 2));
    QPalette p = ui_->labelLeft->palette();
    // Red as long as something is still owed, green for zero or less, with the shade fitted to the
    // white background.
    p.setColor(QPalette::WindowText, readableOn(left > 0 ? QColor(Qt::red) : QColor(Qt::darkGreen), Qt::white));
    ui_->labelLeft->setPalette(p);
    ui_->labelAmountLeft->setText(isInvoice(kind_) && left < 0 ? QStringLiteral("Vrátiť") : QStringLiteral("Zostáva uhradiť"));
}

void CashOperationsWindow::showMessage(const QString& text) {
    Dialogs::get().show(Dialogs::Box{windowTitle(), text, Dialogs::Icon::Information});
}

// The checks come first, and a failed one returns with the window open and the entries kept. Only
// then is the document built and passed to the model.
void CashOperationsWindow::buttonPrintClick() {
    if (model_ == nullptr) return;
    if (ui_->editValue->text().isEmpty()) {
        // Said, not only refocused: Enter, Enter on an empty amount would else do nothing
        // without a word.
        QLineEdit* empty = ui_->editAmount->text().isEmpty() ? ui_->editAmount : ui_->editValue;
        QLabel* label = empty == ui_->editAmount ? ui_->labelAmount : ui_->Label4;
        showMessage(QStringLiteral("Pole „%1“ je prázdne.").arg(label->text()));
        empty->setFocus();
        return;
    }
    const int tender = ui_->comboPlatidla->currentIndex();
    // Takes the selected tender's amount from the field once more, so the sum checked is the one
    // on the screen.
    if (tender >= 0 && static_cast<size_t>(tender) < amounts_.size())
        amounts_[static_cast<size_t>(tender)] = amountOf(ui_->editValue->text());
    const double left = remaining();
    // An invoice has its own message for too little money: 100 with 90 entered leaves 10 and stops
    // here, while 110 entered leaves -10 and stops at the next test.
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
    // The optional lines bring their own line end, so one left out leaves no blank line in the
    // document.
    const std::string descriptionLine =
        ui_->editDescription->text().isEmpty() ? std::string() : toAnsi(ui_->editDescription->text()) + "\r\n";
    const QString user = ui_->comboUser->currentText();
    const std::string issuedByLine = user.isEmpty() ? std::string() : toAnsi(QStringLiteral("Vyhotovil: ") + user) + "\r\n";
    // Narrowed to float only after the remainder was tested in double, so the loss of precision
    // cannot upset that test.
    const std::vector<float> payments(amounts_.begin(), amounts_.end());

    bll::BillTextBuilder document(ConfigLocator::get(), clock_);
    if (isInvoice(kind_)) {
        if (ui_->editIssueNum->text().isEmpty()) {
            showMessage(QString::fromUtf8(kFillIn));
            ui_->editIssueNum->setFocus();
            return;
        }
        // An empty amount counts as 0 and passes the remainder test when the tenders are 0 too, so
        // an invoice has to ask for it separately.
        if (ui_->editAmount->text().isEmpty()) {
            showMessage(QStringLiteral("Pole „%1“ je prázdne.").arg(ui_->labelAmount->text()));
            ui_->editAmount->setFocus();
            return;
        }
        bll::InvoicePayment invoice;
        invoice.payments = payments;
        invoice.descriptionLine = descriptionLine;
        invoice.issuedByLine = issuedByLine;
        invoice.invoiceNumber = toAnsi(ui_->editIssueNum->text());
        invoice.amount = static_cast<float>(amountOf(ui_->editAmount->text()));
        invoice.customer = toAnsi(ui_->editPaymentType->text());
        invoice.cancellation = kind_ == InvoiceCancellation;
        document.invoicePaymentText(invoice);
    } else {
        document.cashOperationText(payments, descriptionLine, issuedByLine, kind_ == Withdrawal);
    }
    // When the document is not taken, the window stays open with its amounts and the cashier can
    // try again.
    if (!model_->onBillText(document.str())) {
        Dialogs::get().warning(windowTitle(), documentNotTakenText());
        return;
    }
    accept();
}

// Returning true keeps the key from the watched control; keys not handled here go on to it as
// usual.
bool CashOperationsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    const bool amountField = watched == ui_->editAmount || watched == ui_->editValue || watched == ui_->editIssueNum;
    if (amountField && (key->text() == QStringLiteral(".") || key->text() == QStringLiteral(","))) {
        // Both the point and the comma become the locale's decimal separator, so either key works
        // whatever the keyboard layout. The cast holds because amountField is true for line edits
        // alone. insert() reports a text change, so in the two amount fields the usual check still
        // follows.
        static_cast<QLineEdit*>(watched)->insert(userLocale().decimalPoint());
        return true;
    }
    if (!isEnter(key->key())) return QDialog::eventFilter(watched, event);
    // Enter moves the focus as Tab does, and the window is told it moved by keyboard:
    // the style then marks the focused field or button, so the cashier sees that the
    // next Enter prints.
    const auto focusByKey = [this](QWidget* next) {
        setAttribute(Qt::WA_KeyboardFocusChange);
        next->setFocus(Qt::TabFocusReason);
    };
    if (watched == ui_->editAmount) {
        // The whole sum is booked on the selected tender, so a payment by one means needs no
        // second entry: setting the text runs editValueChange, which stores it and updates the
        // remainder. An invoice goes on to its number first, other kinds straight to the print
        // button.
        ui_->editValue->setText(ui_->editAmount->text());
        if (isInvoice(kind_)) {
            focusByKey(ui_->editIssueNum);
            return true;
        }
        focusByKey(ui_->buttonPrint);
    } else if (amountField) {
        focusByKey(ui_->buttonPrint);
    } else if (watched == ui_->buttonPrint) {
        // Enter on the focused print button prints, as Space does: the cashier's
        // keyboard flow is Enter from the amount to the button and Enter again.
        ui_->buttonPrint->click();
    } else {
        focusNextChild();
    }
    return true;
}

}  // namespace orvik::zk7300::gui
