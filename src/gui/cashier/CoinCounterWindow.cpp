#include "gui/cashier/CoinCounterWindow.h"

#include "config/Configuration.h"
#include "gui/cashier/CashierTexts.h"
#include "gui/common/Dialogs.h"
#include "gui/common/HandlerGuard.h"
#include "model/bills/BillTextBuilder.h"
#include "model/ModelPort.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <map>

namespace orvik::zk7300::gui {

namespace {

const char* const kCaption = "Mincovka";
const char* const kFieldProperty = "cents";
constexpr int kEuroValues[] = {1, 2, 5, 10, 20, 50, 100, 200, 500};
constexpr int kCentValues[] = {1, 2, 5, 10, 20, 50};

QString labelOf(int cents) {
    return cents >= 100 ? QStringLiteral("x %1 EUR").arg(cents / 100) : QStringLiteral("x %1 Cent").arg(cents);
}

}  // namespace

CoinCounterWindow::CoinCounterWindow(const Clock& clock, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      clock_(clock),
      labelAmount_(new QLabel(QStringLiteral("0.00"), this)),
      buttonPrint_(new QPushButton(QStringLiteral("Tlač"), this)) {
    setWindowTitle(QString::fromUtf8(kCaption));
    auto* gboxTop = new QGroupBox(QStringLiteral("Celkom"), this);
    gboxTop->setFixedHeight(105);
    auto* top = new QVBoxLayout(gboxTop);
    QFont big(QStringLiteral("Tahoma"));
    big.setPixelSize(48);
    big.setBold(true);
    labelAmount_->setFont(big);
    labelAmount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(labelAmount_);

    auto* grid = new QGridLayout;
    auto addField = [&](int cents, int column, int row) {
        auto* edit = new QLineEdit(this);
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
        edit->setProperty(kFieldProperty, cents);
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, this, [this] { guarded("editCent1Change", [this] { countChange(); }); });
        auto* label = new QLabel(labelOf(cents), this);
        if (cents >= 10000) label->setStyleSheet(QStringLiteral("color: red"));
        if (cents < 100) label->setForegroundRole(QPalette::Link);
        grid->addWidget(edit, row, column * 2);
        grid->addWidget(label, row, column * 2 + 1);
        countFields_.push_back(edit);
    };
    int row = 0;
    for (int euro : kEuroValues) addField(euro * 100, 0, row++);
    row = 0;
    for (int cent : kCentValues) addField(cent, 1, row++);
    // Tab order: down the euro column, then down the cent column.
    for (size_t i = 1; i < countFields_.size(); ++i) setTabOrder(countFields_[i - 1], countFields_[i]);
    setTabOrder(countFields_.back(), buttonPrint_);

    buttonPrint_->setAutoDefault(false);
    buttonPrint_->installEventFilter(this);
    auto* panelBottom = new QHBoxLayout;
    panelBottom->addStretch(1);
    panelBottom->addWidget(buttonPrint_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gboxTop);
    layout->addLayout(grid);
    layout->addLayout(panelBottom);
    resize(380, 444);

    connect(buttonPrint_, &QPushButton::clicked, this, [this] {
        guarded("Button1Click", [this] { printClick(); });
        // No field keeps the focus after a click on the print button.
        if (QWidget* focused = focusWidget()) focused->clearFocus();
    });
}

void CoinCounterWindow::openModal() {
    guarded("openModal", [this] { exec(); });
}

QLineEdit* CoinCounterWindow::field(int cents) const {
    for (QLineEdit* e : countFields_)
        if (e->property(kFieldProperty).toInt() == cents) return e;
    return nullptr;
}

double CoinCounterWindow::total() const {
    double sum = 0;
    for (QLineEdit* e : countFields_)
        if (!e->text().isEmpty()) sum += e->property(kFieldProperty).toInt() / 100.0 * e->text().toDouble();
    return sum;
}

void CoinCounterWindow::countChange() {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    labelAmount_->setText(locale.toString(total(), 'f', 2));
}

void CoinCounterWindow::formShow() {
    for (QLineEdit* e : countFields_) e->clear();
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
            if (watched == buttonPrint_)
                buttonPrint_->click();
            else
                focusNextChild();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CoinCounterWindow::printClick() {
    if (model_ == nullptr) return;
    std::map<int, int> banknotes;
    std::map<int, int> coins;
    for (QLineEdit* e : countFields_) {
        if (e->text().isEmpty()) continue;
        bool ok = false;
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
