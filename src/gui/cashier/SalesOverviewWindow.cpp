#include "gui/cashier/SalesOverviewWindow.h"

#include "foundation/Clock.h"
#include "foundation/TimeUtil.h"
#include "gui/common/Dialogs.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/OptionalDateEdit.h"
#include "gui/common/TextBridge.h"
#include "model/ModelPort.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <stdexcept>

namespace orvik::zk7300::gui {

namespace {

const char* const kCaption = "Súhrnné prehľady";
const char* const kBadNumbers = "Zadané čísla dokladov nie sú platné\nZadajte čísla v tvare YYMMDD00001";
const char* const kBadCopyNumber = "Zadané číslo dokladu nie je platné\nZadajte číslo v tvare YYMMDD00001";
const char* const kNoStartDate = "Začiatočný dátum je prázdny";
constexpr int kReceiptNumberLength = 11;
constexpr int kDesignMaxLength = 12;

// Local midnight starting the day (the C library decides whether summer time holds).
int64_t localMidnight(const QDate& day) {
    std::tm t{};
    t.tm_year = day.year() - 1900;
    t.tm_mon = day.month() - 1;
    t.tm_mday = day.day();
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

QLineEdit* numberEdit(QWidget* parent) {
    auto* e = new QLineEdit(QStringLiteral("0"), parent);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    e->setMaxLength(kDesignMaxLength);
    return e;
}

}  // namespace

SalesOverviewWindow::SalesOverviewWindow(const Clock& clock, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      clock_(clock),
      cbFilter_(new QComboBox(this)),
      calendarFrom_(new OptionalDateEdit(QStringLiteral("Datum Od"), this)),
      calendarTo_(new OptionalDateEdit(QStringLiteral("Datum Do"), this)),
      editNumberFrom_(numberEdit(this)),
      editNumberTo_(numberEdit(this)),
      editCopyNum_(numberEdit(this)),
      btnPrint_(new QPushButton(QStringLiteral("Vytlač prehľad"), this)),
      btnPrintCopy_(new QPushButton(QStringLiteral("Vytlač kópiu"), this)) {
    setWindowTitle(QString::fromUtf8(kCaption));
    cbFilter_->setObjectName(QStringLiteral("cbFilter"));
    cbFilter_->addItems({QStringLiteral("Podľa Dátumu"), QStringLiteral("Podľa Čísla dokladu"),
                         QStringLiteral("Podľa Mesiaca")});
    cbFilter_->setEditable(true);
    cbFilter_->setInsertPolicy(QComboBox::NoInsert);
    cbFilter_->setCurrentIndex(ByMonth);

    auto* panel2 = new QGroupBox(this);
    auto* filters = new QFormLayout(panel2);
    filters->addRow(cbFilter_);
    filters->addRow(calendarFrom_);
    filters->addRow(calendarTo_);
    filters->addRow(QStringLiteral("Číslo Od"), editNumberFrom_);
    filters->addRow(QStringLiteral("Číslo Do"), editNumberTo_);

    QFont bold(QStringLiteral("Segoe UI"));
    bold.setBold(true);
    btnPrint_->setFont(bold);
    auto* panel3 = new QHBoxLayout;
    panel3->addWidget(editCopyNum_);
    panel3->addWidget(btnPrintCopy_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel2);
    layout->addLayout(panel3);
    layout->addWidget(btnPrint_);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(cbFilter_, &QComboBox::currentIndexChanged, this, [this] { guarded("cbFilterChange", [this] { cbFilterChange(); }); });
    connect(cbFilter_, &QComboBox::editTextChanged, this, [this] { guarded("cbFilterChange", [this] { cbFilterChange(); }); });
    connect(btnPrint_, &QPushButton::clicked, this, [this] { guarded("btnPrintClick", [this] { btnPrintClick(); }); });
    connect(btnPrintCopy_, &QPushButton::clicked, this,
            [this] { guarded("btnPrintCopyClick", [this] { btnPrintCopyClick(); }); });

    cbFilterChange();
    const std::tm today = localNow(clock_);
    calendarFrom_->setDate(QDate(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday));
    char first[16];
    std::strftime(first, sizeof first, "%y%m%d", &today);
    editNumberFrom_->setText(QString::fromLatin1(first) + QStringLiteral("00001"));
}

void SalesOverviewWindow::openModal() {
    guarded("openModal", [this] { exec(); });
}

int SalesOverviewWindow::selectedFilter() const {
    return cbFilter_->findText(cbFilter_->currentText(), Qt::MatchExactly);
}

void SalesOverviewWindow::cbFilterChange() {
    const int k = selectedFilter();
    editNumberFrom_->setEnabled(k == ByNumbers);
    editNumberTo_->setEnabled(editNumberFrom_->isEnabled());
    calendarFrom_->setEnabled(k == ByMonth || k == ByDates);
    calendarTo_->setEnabled(k == ByDates);
}

Interval SalesOverviewWindow::buildInterval() const {
    Interval range;
    switch (selectedFilter()) {
        case ByNumbers:
            if (editNumberFrom_->text().size() != kReceiptNumberLength ||
                editNumberTo_->text().size() != kReceiptNumberLength)
                throw std::invalid_argument(toAnsi(QString::fromUtf8(kBadNumbers)));
            range.numberFrom = toAnsi(editNumberFrom_->text());
            range.numberTo = toAnsi(editNumberTo_->text());
            range.flags = Interval::ByNumbers;
            break;
        case ByDates:
        case ByMonth:
            if (!calendarFrom_->hasDate()) throw std::invalid_argument(toAnsi(QString::fromUtf8(kNoStartDate)));
            range.from = localMidnight(calendarFrom_->date());
            range.to = calendarTo_->hasDate() ? localMidnight(calendarTo_->date()) : static_cast<int64_t>(unixNow(clock_));
            range.flags = selectedFilter() == ByMonth ? Interval::ByMonth : Interval::ByDates;
            break;
        default:
            break;
    }
    return range;
}

void SalesOverviewWindow::showMessage(const QString& text) {
    Dialogs::get().show(Dialogs::Box{windowTitle(), text, Dialogs::Icon::Information});
}

void SalesOverviewWindow::btnPrintClick() {
    if (model_ == nullptr) return;
    try {
        model_->printReport(buildInterval());
    } catch (const std::exception& e) {
        showMessage(fromAnsi(e.what()));
    }
}

void SalesOverviewWindow::btnPrintCopyClick() {
    if (editCopyNum_->text().size() != kReceiptNumberLength) {
        showMessage(QString::fromUtf8(kBadCopyNumber));
        return;
    }
    if (model_ == nullptr) return;
    try {
        model_->printCopy(toAnsi(editCopyNum_->text()));
    } catch (const std::exception& e) {
        showMessage(fromAnsi(e.what()));
    }
}

void SalesOverviewWindow::formShow() {
    if (model_ == nullptr) return;
    const be::FullInfo info = model_->getPrinterInfo(true, false, std::string());
    // After a location registration the device's record is the location's (number
    // zero): the fields keep the last receipt's number this window saw.
    if (info.uid != be::kLocationUid) lastReceiptNumber_ = fromAnsi(info.billNumber);
    editCopyNum_->setText(lastReceiptNumber_);
    editCopyNum_->setMaxLength(kReceiptNumberLength);
    editNumberTo_->setText(editCopyNum_->text());
    editNumberTo_->setMaxLength(kReceiptNumberLength);
    editNumberFrom_->setText(editCopyNum_->text());
    editNumberFrom_->setMaxLength(kReceiptNumberLength);
}

void SalesOverviewWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    guarded("FormShow", [this] { formShow(); });
}

}  // namespace orvik::zk7300::gui
