/*
 * Turns the cashier's choice of dates, month or receipt numbers into an Interval and prints the
 * summary over it, or copies one receipt by its number. A click checks its inputs on the main
 * thread first and then hands plain copies of them to device_, so a job reads no widget. Failures
 * come back to the main thread as an exception, are logged and shown in a box. A showing also
 * reads the last receipt's number through device_, and lastReceiptNumber_ keeps it for later
 * showings. As prints and readings share that one job, a print clicked during a reading is turned
 * away.
 */
#include "gui/cashier/SalesOverviewWindow.h"

#include "foundation/Clock.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/TimeUtil.h"
#include "gui/common/Dialogs.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/OptionalDateEdit.h"
#include "gui/common/TextBridge.h"
#include "gui/common/WindowPlace.h"
#include "model/ModelPort.h"
#include "ui_SalesOverviewWindow.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>

namespace orvik::zk7300::gui {

namespace {

const char* const kBadNumbers = "Zadané čísla dokladov nie sú platné\r\nZadajte čísla v tvare YYMMDD00001";
const char* const kBadCopyNumber = "Zadané číslo dokladu nie je platné\r\nZadajte číslo v tvare YYMMDD00001";
const char* const kNoStartDate = "Začiatočný dátum je prázdny";
// Six digits of date and five of counter, as in YYMMDD00001. The typed numbers and the CHDU's
// answer are both held to exactly this length.
constexpr int kReceiptNumberLength = 11;

// Local midnight starting the day (the C library decides whether summer time holds).
int64_t localMidnight(const QDate& day) {
    // std::tm counts years from 1900 and months from 0, so 9 March 2025 goes in as 125, 2 and 9.
    // The hour, minute and second stay zero, which makes it midnight.
    std::tm t{};
    t.tm_year = day.year() - 1900;
    t.tm_mon = day.month() - 1;
    t.tm_mday = day.day();
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

}  // namespace

// The order of the steps matters: setupUi makes the widgets that the later steps use, and the date
// pickers must exist before the tab order and the first cbFilterChange, which enables or disables
// them.
SalesOverviewWindow::SalesOverviewWindow(MainThread& mainThread, const Clock& clock, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      clock_(clock),
      ui_(std::make_unique<Ui::SalesOverviewWindow>()),
      device_(mainThread) {
    ui_->setupUi(this);
    keepPlaceWhenReopened(*this);
    // The date pickers take their hint when they are made: built here, placed in the
    // form's filter rows.
    calendarFrom_ = new OptionalDateEdit(QStringLiteral("Datum Od"), ui_->Panel2);
    calendarFrom_->setObjectName(QStringLiteral("calendarFrom"));
    calendarTo_ = new OptionalDateEdit(QStringLiteral("Datum Do"), ui_->Panel2);
    calendarTo_->setObjectName(QStringLiteral("calendarTo"));
    ui_->layoutFilter->insertRow(1, calendarFrom_);
    ui_->layoutFilter->insertRow(2, calendarTo_);
    setTabOrder(ui_->cbFilter, calendarFrom_);
    setTabOrder(calendarFrom_, calendarTo_);
    setTabOrder(calendarTo_, ui_->editNumberFrom);
    // Only digits can be typed, but in any number: the exact length is checked at the click, so a
    // half-typed number is no error yet.
    for (QLineEdit* e : {ui_->editNumberFrom, ui_->editNumberTo, ui_->editCopyNum})
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));

    // Choosing an item and editing the text are separate signals. Both lead to the same handler,
    // since selectedFilter goes by the text.
    connect(ui_->cbFilter, &QComboBox::currentIndexChanged, this,
            [this] { guarded("cbFilterChange", [this] { cbFilterChange(); }); });
    connect(ui_->cbFilter, &QComboBox::editTextChanged, this,
            [this] { guarded("cbFilterChange", [this] { cbFilterChange(); }); });
    connect(ui_->btnPrint, &QPushButton::clicked, this,
            [this] { guarded("btnPrintClick", [this] { btnPrintClick(); }); });
    ui_->btnPrintCopy->installEventFilter(this);
    connect(ui_->btnPrintCopy, &QPushButton::clicked, this,
            [this] { guarded("btnPrintCopyClick", [this] { btnPrintCopyClick(); }); });

    // The connections above report only later changes, so the fields are matched to the form's
    // initial item by hand.
    cbFilterChange();
    const std::tm today = localNow(clock_);
    calendarFrom_->setDate(QDate(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday));
    // On 9 March 2025 this gives 250309 and the field reads 25030900001, eleven digits as
    // buildInterval demands. Once a last receipt is known, showLastReceipt replaces it.
    char first[16];
    std::strftime(first, sizeof first, "%y%m%d", &today);
    ui_->editNumberFrom->setText(QString::fromLatin1(first) + QStringLiteral("00001"));
}

// The job's callbacks use this window and its fields, so the job is waited for before any member
// goes.
SalesOverviewWindow::~SalesOverviewWindow() { device_.join(); }

QComboBox* SalesOverviewWindow::cbFilter() const { return ui_->cbFilter; }
QLineEdit* SalesOverviewWindow::editNumberFrom() const { return ui_->editNumberFrom; }
QLineEdit* SalesOverviewWindow::editNumberTo() const { return ui_->editNumberTo; }
QLineEdit* SalesOverviewWindow::editCopyNum() const { return ui_->editCopyNum; }
QPushButton* SalesOverviewWindow::btnPrint() const { return ui_->btnPrint; }
QPushButton* SalesOverviewWindow::btnPrintCopy() const { return ui_->btnPrintCopy; }

void SalesOverviewWindow::openModal() {
    guarded("openModal", [this] { exec(); });
}

int SalesOverviewWindow::selectedFilter() const {
    // An editable combo can hold text that differs from its current item, so the index is looked
    // up from the text and not taken from currentIndex.
    return ui_->cbFilter->findText(ui_->cbFilter->currentText(), Qt::MatchExactly);
}

void SalesOverviewWindow::cbFilterChange() {
    const int k = selectedFilter();
    // Text that names no item gives -1, which disables all four inputs. A month needs only the
    // start picker, a range of dates both.
    ui_->editNumberFrom->setEnabled(k == ByNumbers);
    ui_->editNumberTo->setEnabled(ui_->editNumberFrom->isEnabled());
    calendarFrom_->setEnabled(k == ByMonth || k == ByDates);
    calendarTo_->setEnabled(k == ByDates);
}

// The error texts pass through toAnsi because an exception carries bytes; btnPrintClick turns them
// back with fromAnsi before showing them.
Interval SalesOverviewWindow::buildInterval() const {
    Interval range;
    switch (selectedFilter()) {
        case ByNumbers:
            if (ui_->editNumberFrom->text().size() != kReceiptNumberLength ||
                ui_->editNumberTo->text().size() != kReceiptNumberLength)
                throw std::invalid_argument(toAnsi(QString::fromUtf8(kBadNumbers)));
            range.numberFrom = toAnsi(ui_->editNumberFrom->text());
            range.numberTo = toAnsi(ui_->editNumberTo->text());
            range.flags = Interval::ByNumbers;
            break;
        case ByDates:
        case ByMonth:
            if (!calendarFrom_->hasDate()) throw std::invalid_argument(toAnsi(QString::fromUtf8(kNoStartDate)));
            range.from = localMidnight(calendarFrom_->date());
            // Without an end date the range runs to the present moment; a chosen one gives the
            // midnight at which that day starts.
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

// A print or read the device refused: an error box, as the tray's own refusals are,
// left open so the printer's retry and the tray's menu go on meanwhile.
void SalesOverviewWindow::showRefusal(const QString& text) { Dialogs::get().openError(windowTitle(), text); }

// The job dereferences the model pointer, so callers must have checked model_ for null.
void SalesOverviewWindow::printOnDevice(const char* where, std::function<void(bll::ModelPort&)> print) {
    bll::ModelPort* model = model_;
    // One print at a time: a click while the device still works is told to wait.
    if (device_.busy()) {
        showMessage(DeviceJob::busyText());
        return;
    }
    // A print that succeeds says nothing, hence the empty callback. The failure callback keeps
    // where as a bare pointer, so callers must pass a text that outlives the job, such as a
    // literal.
    device_.start([model, print = std::move(print)] { print(*model); }, {},
                  [this, where](std::exception_ptr error) {
                      // An FmException carries a code, which goes into the box with its text;
                      // other errors show their text alone.
                      try {
                          std::rethrow_exception(error);
                      } catch (const FmException& e) {
                          LogLocator::get()->log(-999, std::string("Sales overview: ") + where + ": " + e.what());
                          showRefusal(errorBoxText(static_cast<int16_t>(e.code()), e.what()));
                      } catch (const std::exception& e) {
                          LogLocator::get()->log(-999, std::string("Sales overview: ") + where + ": " + e.what());
                          showRefusal(fromAnsi(e.what()));
                      }
                  });
}

void SalesOverviewWindow::btnPrintClick() {
    if (model_ == nullptr) return;
    Interval range;
    try {
        // The interval is built before the device is tried, so wrong input is told even while a
        // print runs. The job then works on its own copy, which later edits cannot change.
        range = buildInterval();
    } catch (const std::exception& e) {
        showMessage(fromAnsi(e.what()));
        return;
    }
    printOnDevice("btnPrintClick", [range](bll::ModelPort& m) { m.printReport(range); });
}

void SalesOverviewWindow::btnPrintCopyClick() {
    if (ui_->editCopyNum->text().size() != kReceiptNumberLength) {
        showMessage(QString::fromUtf8(kBadCopyNumber));
        return;
    }
    if (model_ == nullptr) return;
    // The text is converted here, on the main thread, because the job must not touch the field.
    printOnDevice("btnPrintCopyClick",
                  [number = toAnsi(ui_->editCopyNum->text())](bll::ModelPort& m) { m.printCopy(number); });
}

void SalesOverviewWindow::formShow() {
    if (model_ == nullptr) return;
    struct Read {
        be::FullInfo info;
        QString chduLast;
    };
    // Filled by the job and read by the success callback after the job has ended, so it needs no
    // lock.
    auto read = std::make_shared<Read>();
    bll::ModelPort* model = model_;
    // Taken here because lastReceiptNumber_ belongs to the main thread. The job sees only this
    // flag and asks the CHDU just when the window has no number yet.
    const bool known = !lastReceiptNumber_.isEmpty();
    // A reading still running from an earlier showing fills the fields when it ends.
    device_.start(
        [model, read, known] {
            read->info = model->getPrinterInfo(true, false, std::string());
            if (read->info.uid == be::kLocationUid && !known) read->chduLast = chduLastReceipt(*model);
        },
        [this, read] {
            // After a location registration the device's record is the location's
            // (number zero): the fields keep the last receipt's number this window
            // saw, and at a first opening take the CHDU's last receipt.
            if (read->info.uid != be::kLocationUid)
                lastReceiptNumber_ = fromAnsi(read->info.billNumber);
            else if (lastReceiptNumber_.isEmpty())
                lastReceiptNumber_ = read->chduLast;
            showLastReceipt();
        },
        [this](std::exception_ptr error) {
            // The fields keep their texts.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                LogLocator::get()->log(-999, std::string("Sales overview: device information: ") + e.what());
                showRefusal(fromAnsi(e.what()));
            }
        });
}

void SalesOverviewWindow::showLastReceipt() {
    // Nothing known (a location on a device without a CHDU): the fields keep their texts.
    if (lastReceiptNumber_.isEmpty()) return;
    // The three fields get the same number, so a range by numbers starts as that single receipt.
    // setMaxLength cuts a longer text to its first eleven characters, and the other two fields
    // copy editCopyNum after its cut, so they match it.
    ui_->editCopyNum->setText(lastReceiptNumber_);
    ui_->editCopyNum->setMaxLength(kReceiptNumberLength);
    ui_->editNumberTo->setText(ui_->editCopyNum->text());
    ui_->editNumberTo->setMaxLength(kReceiptNumberLength);
    ui_->editNumberFrom->setText(ui_->editCopyNum->text());
    ui_->editNumberFrom->setMaxLength(kReceiptNumberLength);
}

QString SalesOverviewWindow::chduLastReceipt(bll::ModelPort& model) {
    // An error of the CHDU is logged and answered with an empty text. If it left this function,
    // the whole reading would count as failed and the printer's information, already read, would
    // not reach the success callback.
    try {
        const QString number = fromAnsi(model.readChduInfo().lastReceipt).trimmed();
        // all_of is true for an empty text too; the length test below rejects that case.
        const bool digits = std::all_of(number.begin(), number.end(), [](QChar c) { return c.isDigit(); });
        if (number.size() == kReceiptNumberLength && digits) return number;
    } catch (const std::exception& e) {
        LogLocator::get()->log(-999, std::string("Sales overview: CHDU's last receipt: ") + e.what());
    }
    return {};
}

bool SalesOverviewWindow::eventFilter(QObject* watched, QEvent* event) {
    // A double click is one request: its second press would print a second copy.
    if (watched == ui_->btnPrintCopy && event->type() == QEvent::MouseButtonDblClick) return true;
    return QDialog::eventFilter(watched, event);
}

void SalesOverviewWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs at every showing, so the number follows the receipts made since the last one.
    guarded("FormShow", [this] { formShow(); });
}

}  // namespace orvik::zk7300::gui
