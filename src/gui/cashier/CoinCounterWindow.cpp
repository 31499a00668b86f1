/*
 * Turns the piece counts typed per denomination into a running euro total and, on print, into a
 * count document for the model. The fields' texts are the only store of the counts: a text change
 * recomputes the whole sum, and printing reads the fields again. A field's denomination comes from
 * its "cents" property, which also decides how it is labelled and which map it goes into. Until
 * setModel has been called, printing does nothing.
 */
#include "gui/cashier/CoinCounterWindow.h"

#include "config/Configuration.h"
#include "gui/cashier/CashierTexts.h"
#include "gui/common/Dialogs.h"
#include "gui/common/ReadableColour.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/WindowPlace.h"
#include "model/bills/BillTextBuilder.h"
#include "model/ModelPort.h"
#include "ui_CoinCounterWindow.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <map>

namespace orvik::zk7300::gui {

namespace {

// A field lacking this property would read as 0 cents and add nothing to the total.
const char* const kFieldProperty = "cents";

// 500 gives "x 5 EUR" and 50 gives "x 50 Cent"; printClick names a rejected field this way.
QString labelOf(int cents) {
    return cents >= 100 ? QStringLiteral("x %1 EUR").arg(cents / 100) : QStringLiteral("x %1 Cent").arg(cents);
}

}  // namespace

CoinCounterWindow::CoinCounterWindow(const Clock& clock, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      clock_(clock),
      ui_(std::make_unique<Ui::CoinCounterWindow>()) {
    ui_->setupUi(this);
    keepPlaceWhenReopened(*this);
    QFont big(QStringLiteral("Tahoma"));
    big.setPixelSize(48);
    big.setBold(true);
    ui_->labelAmount->setFont(big);
    // The euro column top to bottom, then the cent column: the order of the tab stops.
    countFields_ = {ui_->editEuro1, ui_->editEuro2,  ui_->editEuro5,  ui_->editEuro10,  ui_->editEuro20,
                    ui_->editEuro50, ui_->editEuro100, ui_->editEuro200, ui_->editEuro500, ui_->editCent1,
                    ui_->editCent2, ui_->editCent5,  ui_->editCent10, ui_->editCent20,  ui_->editCent50};
    for (QLineEdit* edit : countFields_) {
        // The pattern sets no length limit, so a number too large for an int can still be typed;
        // printClick catches it.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, this, [this] { guarded("editCent1Change", [this] { countChange(); }); });
    }
    // The cent captions in the palette's link colour, shaded where it would not read
    // on the window (pure blue on a dark grey).
    for (QLabel* label : {ui_->Label14, ui_->Label13, ui_->Label12, ui_->Label11, ui_->Label10, ui_->Label1}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, readableOn(p.color(QPalette::Link), p.color(QPalette::Window)));
        label->setPalette(p);
    }
    // The large notes' captions in red, shaded the same way (pure red is faint on the
    // dark grey).
    for (QLabel* label : {ui_->Label3, ui_->Label2, ui_->Label15}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, readableOn(QColor(Qt::red), p.color(QPalette::Window)));
        label->setPalette(p);
    }

    ui_->Button1->installEventFilter(this);
    connect(ui_->Button1, &QPushButton::clicked, this, [this] {
        guarded("Button1Click", [this] { printClick(); });
        // No field keeps the focus after a click on the print button.
        if (QWidget* focused = focusWidget()) focused->clearFocus();
    });
}

// Defined here because destroying ui_ needs the complete Ui type, which the header only declares.
CoinCounterWindow::~CoinCounterWindow() = default;

QLabel* CoinCounterWindow::labelAmount() const { return ui_->labelAmount; }
QPushButton* CoinCounterWindow::buttonPrint() const { return ui_->Button1; }

void CoinCounterWindow::openModal() {
    guarded("openModal", [this] { exec(); });
}

// Takes the value in cents, so 200 finds the 2 EUR field; null when no field has that value.
QLineEdit* CoinCounterWindow::field(int cents) const {
    for (QLineEdit* e : countFields_)
        if (e->property(kFieldProperty).toInt() == cents) return e;
    return nullptr;
}

double CoinCounterWindow::total() const {
    double sum = 0;
    // Dividing by 100.0 keeps the fraction: three 20 cent pieces give 0.2 * 3 = 0.6, where integer
    // division would give 0. The count is read as a double, so one beyond the int range still
    // shows in the total.
    for (QLineEdit* e : countFields_)
        if (!e->text().isEmpty()) sum += e->property(kFieldProperty).toInt() / 100.0 * e->text().toDouble();
    return sum;
}

void CoinCounterWindow::countChange() {
    QLocale locale;
    // Without grouping, a total of 1234.5 shows as 1234 and 50 with just the decimal separator
    // between them.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    ui_->labelAmount->setText(locale.toString(total(), 'f', 2));
}

void CoinCounterWindow::formShow() {
    for (QLineEdit* e : countFields_) e->clear();
    // Clearing a field that is already empty sends no textChanged, so the first showing needs this
    // call to set the total.
    countChange();
    countFields_.front()->setFocus();
}

void CoinCounterWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    guarded("FormShow", [this] { formShow(); });
}

bool CoinCounterWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter moves down the fields, and on the print button it prints.
            if (watched == ui_->Button1) {
                ui_->Button1->click();
            } else {
                // Moved by keyboard: the style marks the focused field or button, so the
                // cashier sees that the next Enter prints.
                setAttribute(Qt::WA_KeyboardFocusChange);
                focusNextChild();
            }
            // The key ends here; passed on, it would let QDialog press its default button as well.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CoinCounterWindow::printClick() {
    if (model_ == nullptr) return;
    // Banknotes are keyed in euros and coins in cents, split at 100 cents, so the 1 and 2 EUR
    // pieces go in with the banknotes. Two pieces of 200 cents become banknotes[2] = 2, and four
    // of 50 cents become coins[50] = 4.
    std::map<int, int> banknotes;
    std::map<int, int> coins;
    for (QLineEdit* e : countFields_) {
        // An empty field is left out of the document's maps, while a typed 0 goes in as a count of
        // 0.
        if (e->text().isEmpty()) continue;
        bool ok = false;
        // The validator lets only digits through, so the conversion fails just for numbers above
        // 2147483647. The return below comes before the document is built, so one such field stops
        // the whole print.
        const int count = e->text().toInt(&ok);
        const int cents = e->property(kFieldProperty).toInt();
        if (!ok) {
            Dialogs::get().warning(windowTitle(), countTooLargeText(labelOf(cents)));
            e->setFocus();
            return;
        }
        if (cents >= 100)
            banknotes[cents / 100] = count;
        else
            coins[cents] = count;
    }
    bll::BillTextBuilder document(ConfigLocator::get(), clock_);
    document.coinCountText(banknotes, coins);
    if (!model_->onBillText(document.str())) Dialogs::get().warning(windowTitle(), documentNotTakenText());
}

}  // namespace orvik::zk7300::gui
