/*
 * Shows the offline receipts of a printer and sends or prints them. Opening fills the fields and
 * filter_, and the show event has device_ fetch the list; the filter and refresh commands fetch it
 * again. The send-all command first runs a job on device_, which either does the whole work, finds
 * the environment not ready, or leads to a sending on worker_ that ends with a fresh list. busy_
 * marks that sending and holds back the other commands, and stopping_ silences its end during a
 * stop. Widgets, filter_ and these flags belong to the main thread; the jobs get copies of the
 * filter.
 */
#include "gui/cashier/UnsentReceiptsWindow.h"

#include "foundation/Clock.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/TimeUtil.h"
#include "foundation/UserInterface.h"
#include "gui/common/Dialogs.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/TextBridge.h"
#include "gui/common/WindowPlace.h"
#include "model/ModelPort.h"
#include "ui_UnsentReceiptsWindow.h"

#include <QAction>
#include <QDateEdit>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimeEdit>

#include <memory>
#include <utility>

namespace orvik::zk7300::gui {

namespace {

// The pickers' lower bound, and the first day of the filter used while the panel is hidden.
const QDate kFirstDay(2021, 1, 1);

QString utf8(const char* text) { return QString::fromUtf8(text); }

QFont tahoma(int pixels, bool bold = false) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The filter takes dates and times as EKasa's encoded doubles, so the pickers' values pass through
// these two helpers.
double dayNumber(const QDate& d) { return EKasa::encodeDate(d.year(), d.month(), d.day()); }
double timeOfDay(const QTime& t) { return EKasa::encodeTime(t.hour(), t.minute(), t.second()); }

// A number box: digits only, at most five; an empty box reads as 0.
int boxValue(const QLineEdit* box) { return box->text().isEmpty() ? 0 : box->text().toInt(); }

}  // namespace

UnsentReceiptsWindow::UnsentReceiptsWindow(MainThread& mainThread, QWidget* parent)
    : QDialog(parent),
      mt_(mainThread),
      ui_(std::make_unique<Ui::UnsentReceiptsWindow>()),
      worker_(mainThread),
      device_(mainThread) {
    ui_->setupUi(this);
    keepPlaceWhenReopened(*this);
    setFont(tahoma(11));
    ui_->Label1->setFont(tahoma(16, true));
    for (QGroupBox* b : {ui_->GroupBox1, ui_->GroupBox2, ui_->GroupBox3}) b->setFont(tahoma(13, true));
    // The bold captions are the boxes' own; their labels and fields keep the window's font.
    for (QWidget* inBox : std::initializer_list<QWidget*>{ui_->Label7, ui_->dateFrom, ui_->Label2, ui_->timeFrom,
                                                          ui_->Label6, ui_->dateTo, ui_->Label3, ui_->timeTo,
                                                          ui_->Label5, ui_->editNumFrom, ui_->Label4, ui_->editNumTo})
        inBox->setFont(tahoma(11));
    ui_->btnSend->setFont(tahoma(13, true));
    // The printer caption stands in for the list on printers that keep their own
    // offline data.
    ui_->panel2Caption->setFont(tahoma(21, true));
    ui_->listView->setFont(tahoma(16));
    ui_->btnSendAll->setFont(tahoma(15, true));
    // Five digits keep the value at 99999 or less, well inside an int.
    for (QLineEdit* box : {ui_->editNumFrom, ui_->editNumTo})
        box->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), box));

    for (QDateTimeEdit* p :
         std::initializer_list<QDateTimeEdit*>{ui_->dateFrom, ui_->timeFrom, ui_->dateTo, ui_->timeTo}) {
        // The minimum has a second use: readFilter takes the filter's base date from that of
        // dateFrom.
        p->setMinimumDate(kFirstDay);
        p->setDate(kFirstDay);
        p->installEventFilter(this);
    }

    connect(ui_->btnSend, &QPushButton::clicked, this, [this] { guarded("btnSendClick", [this] { btnSendClick(); }); });
    connect(ui_->btnSendAll, &QPushButton::clicked, this,
            [this] { guarded("btnSendAllClick", [this] { btnSendAllClick(); }); });
    connect(ui_->Vyabloky1, &QAction::triggered, this, [this] { guarded("refresh", [this] { refreshClick(); }); });
    // Moving either end can put the dates in the wrong order, so both run the same check.
    connect(ui_->dateFrom, &QDateEdit::dateChanged, this, [this] { dateFromChange(); });
    connect(ui_->dateTo, &QDateEdit::dateChanged, this, [this] { dateFromChange(); });
    updateCommands();
}

UnsentReceiptsWindow::~UnsentReceiptsWindow() {
    // A sending still running is waited for (pumping); its "finished" leaves the
    // window alone.
    stopping_ = true;
    // device_ is joined first because the end of its job may start worker_ through startSending.
    device_.join();
    worker_.join();
}

QWidget* UnsentReceiptsWindow::panelFilter() const { return ui_->panelFilter; }
QDateEdit* UnsentReceiptsWindow::dateFrom() const { return ui_->dateFrom; }
QDateEdit* UnsentReceiptsWindow::dateTo() const { return ui_->dateTo; }
QTimeEdit* UnsentReceiptsWindow::timeFrom() const { return ui_->timeFrom; }
QTimeEdit* UnsentReceiptsWindow::timeTo() const { return ui_->timeTo; }
QLineEdit* UnsentReceiptsWindow::editNumFrom() const { return ui_->editNumFrom; }
QLineEdit* UnsentReceiptsWindow::editNumTo() const { return ui_->editNumTo; }
QPushButton* UnsentReceiptsWindow::btnSend() const { return ui_->btnSend; }
QPushButton* UnsentReceiptsWindow::btnSendAll() const { return ui_->btnSendAll; }
QListWidget* UnsentReceiptsWindow::listView() const { return ui_->listView; }
QLabel* UnsentReceiptsWindow::printerCaption() const { return ui_->panel2Caption; }
QAction* UnsentReceiptsWindow::refreshAction() const { return ui_->Vyabloky1; }

// --- the filter ------------------------------------------------------------------

EKasa::BillFilter UnsentReceiptsWindow::readFilter() {
    EKasa::BillFilter filter(dayNumber(ui_->dateFrom->minimumDate()));
    // Bounds given in reverse are swapped in the boxes themselves, so the user sees what is used.
    // An empty box counts as 0: with 7 and an empty box, 7 is above 0, the texts change places and
    // the range is 0 to 7.
    if (boxValue(ui_->editNumFrom) > boxValue(ui_->editNumTo)) {
        QString from = ui_->editNumFrom->text();
        ui_->editNumFrom->setText(ui_->editNumTo->text());
        ui_->editNumTo->setText(from);
    }
    // The mode is the panel's own state, whether or not the window is shown.
    if (!ui_->panelFilter->isHidden()) {
        filter.setDates(dayNumber(ui_->dateFrom->date()), dayNumber(ui_->dateTo->date()))
            .setTimes(timeOfDay(ui_->timeFrom->time()), timeOfDay(ui_->timeTo->time()))
            .setNumbers(boxValue(ui_->editNumFrom), boxValue(ui_->editNumTo));
    } else {
        // With the panel hidden the fields are ignored. This branch runs to 31 December 2100,
        // 23:59:59, while resetFilter writes 30 December 2100, 23:59 into the pickers.
        filter.setDates(dayNumber(kFirstDay), EKasa::encodeDate(2100, 12, 31))
            .setTimes(0, EKasa::encodeTime(23, 59, 59))
            .setNumbers(0, 0);
    }
    return filter;
}

void UnsentReceiptsWindow::resetFilter(bool wide) {
    ui_->editNumFrom->clear();
    ui_->editNumTo->clear();
    if (wide) {
        ui_->dateFrom->setDate(kFirstDay);
        ui_->timeFrom->setTime(QTime(0, 0));
        ui_->dateTo->setDate(QDate(2100, 12, 30));
        ui_->timeTo->setTime(QTime(23, 59));
    } else {
        std::tm now = localNow(ClockLocator::get());
        // Setting the start can move the end: with both at 1 January 2021, this line makes
        // dateFromChange put the end at 2 January 2025. The end is therefore set after the start,
        // so that today's date is what stays.
        ui_->dateFrom->setDate(QDate(2025, 1, 1));
        ui_->timeFrom->setTime(QTime(0, 0));
        ui_->dateTo->setDate(QDate(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday));
        ui_->timeTo->setTime(QTime(now.tm_hour, now.tm_min));
    }
    // readFilter looks at the panel as it stands now, so the fields just set count only if the
    // panel is shown at this moment.
    filter_ = readFilter();
}

void UnsentReceiptsWindow::dateFromChange() {
    // With 10 May as the start and 3 May as the end, the end becomes 11 May. setDate fires this
    // handler again, but by then the dates are in order and it stops there.
    if (ui_->dateFrom->date() > ui_->dateTo->date()) ui_->dateTo->setDate(ui_->dateFrom->date().addDays(1));
}

bool UnsentReceiptsWindow::eventFilter(QObject* watched, QEvent* event) {
    // Enter in a picker moves on to the next control and does nothing else.
    if (event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Returning true keeps the key from the picker and from the dialog, where Enter would
            // press the default button.
            focusNextChild();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// --- the list ----------------------------------------------------------------------

UnsentReceiptsWindow::Listing UnsentReceiptsWindow::listBills(const EKasa::BillFilter& filter) {
    // Runs off the main thread, from the device_ job and from the sending worker, so it touches no
    // widget and takes the filter as an argument. Callers must have made sure that the model is
    // set.
    Listing listing;
    bll::ModelPort* model = model_.load();
    // Only this printer type is asked for a list. For the others the listing stays invisible and
    // empty, and showBills puts the caption in its place.
    if (model->printerType() == 1) {
        listing.visible = true;
        listing.lines = model->listOfflineReceipts(filter);
    }
    return listing;
}

void UnsentReceiptsWindow::showBills(const Listing& listing) {
    ui_->listView->setVisible(listing.visible);
    ui_->panel2Caption->setVisible(!listing.visible);
    // Other printer types keep the lines last shown.
    if (!listing.visible) return;
    // With updates off the list repaints once, after the last line, and not while it is being
    // filled.
    ui_->listView->setUpdatesEnabled(false);
    ui_->listView->clear();
    for (const std::string& line : listing.lines) ui_->listView->addItem(fromAnsi(line));
    ui_->listView->setUpdatesEnabled(true);
}

void UnsentReceiptsWindow::loadBills() {
    if (!model_.load() || busy_) return;  // the worker reloads when it ends
    if (device_.busy()) {
        // Requests made during a running job collapse into one flag: three of them cause one more
        // listing, not three. That listing copies filter_ when it starts, so it uses the latest
        // filter.
        listAgain_ = true;
        return;
    }
    auto listing = std::make_shared<Listing>();
    const EKasa::BillFilter filter = filter_;
    device_.start([this, listing, filter] { *listing = listBills(filter); },
                  [this, listing] {
                      showBills(*listing);
                      // The flag is cleared before the new listing starts; otherwise each listing
                      // would ask for another one.
                      if (std::exchange(listAgain_, false)) loadBills();
                  },
                  [this](std::exception_ptr error) {
                      // A waiting request is dropped after a failure, so the same error is not
                      // told twice in a row.
                      listAgain_ = false;
                      guarded("loadBills", [&] { std::rethrow_exception(error); });
                  });
}

// --- opening -------------------------------------------------------------------------

void UnsentReceiptsWindow::showToPrint() { openFor(true); }

void UnsentReceiptsWindow::showToSend() { openFor(false); }

// Sets the mode through the panel's visibility, which readFilter and btnSendAllClick later read
// back. Opening to print after opening to send, for example, reads the filter with the panel still
// hidden and so starts with the widest range.
void UnsentReceiptsWindow::openFor(bool printing) {
    // The filter is read before the panel changes: the first list of an opening
    // follows the mode of the opening before.
    resetFilter(!printing);
    ui_->panelFilter->setVisible(printing);
    ui_->btnSendAll->setText(utf8(printing ? "Vytlačiť doklady" : "Odoslať všetky doklady"));
    if (!isVisible()) {
        // Modality must be set before show, as Qt does not apply a change to a window already
        // visible. The list is loaded by the show event, so this function does not ask for it.
        setWindowModality(Qt::ApplicationModal);
        show();
    }
}

void UnsentReceiptsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    guarded("FormShow", [this] { loadBills(); });
}

void UnsentReceiptsWindow::deviceInfoShown() {
    // btnSendAll waits for this call; the filter and refresh commands do not depend on it.
    deviceKnown_ = true;
    updateCommands();
}

// Must be called after each change of busy_ or deviceKnown_, since the buttons do not follow the
// flags by themselves.
void UnsentReceiptsWindow::updateCommands() {
    ui_->btnSendAll->setEnabled(deviceKnown_ && !busy_);
    ui_->btnSend->setEnabled(!busy_);
    ui_->Vyabloky1->setEnabled(!busy_);
}

// --- commands ----------------------------------------------------------------------

void UnsentReceiptsWindow::btnSendClick() {
    if (busy_) return;
    // Sends nothing: it takes the fields over into filter_ and lists the receipts again.
    filter_ = readFilter();
    loadBills();
}

// Lists with the filter last applied; edits in the fields since then do not count until
// btnSendClick reads them.
void UnsentReceiptsWindow::refreshClick() {
    if (busy_) return;
    loadBills();
}

void UnsentReceiptsWindow::btnSendAllClick() {
    bll::ModelPort* model = model_.load();
    if (!model || busy_) return;
    if (device_.busy()) {
        Dialogs::get().information(windowTitle(), DeviceJob::busyText());
        return;
    }
    // An error left from an earlier sending must not be reported as this one's.
    sendError_ = nullptr;
    enum class Next { Close, NotReady, Send };
    // Written by the job and read by its success callback. It starts as Close because the two
    // branches that do all the work in the job return without setting it.
    auto next = std::make_shared<Next>(Next::Close);
    const bool printing = !ui_->panelFilter->isHidden();
    const EKasa::BillFilter shown = filter_;
    // Everything the fiscal printer keeps: no number and no date bound.
    const EKasa::BillFilter wide(filter_.baseDate);
    device_.start(
        [model, next, printing, shown, wide] {
            // Printing uses the filter the list was made with, not later edits in the fields. The
            // mode was read on the main thread, as the job may not ask the panel.
            if (printing) {
                model->sendAllOffline(shown);
                return;
            }
            if (model->printerType() == 2) {
                model->sendAllOffline(wide);
                return;
            }
            *next = model->canSendOffline() ? Next::Send : Next::NotReady;
        },
        [this, next, printing] {
            // A list asked for meanwhile: the window closes, or the sending lists at its end.
            listAgain_ = false;
            // The fiscal printer was asked for everything it keeps.
            if (!printing && *next == Next::Close) filter_ = EKasa::BillFilter(filter_.baseDate);
            switch (*next) {
                case Next::Close:
                    close();
                    return;
                case Next::NotReady:
                    Dialogs::get().information(windowTitle(),
                                               utf8("Prostredie nie je pripravené na odoslanie offline dokladov"));
                    close();
                    return;
                case Next::Send:
                    // The sending moves to worker_, so device_ is not held by it.
                    startSending();
                    return;
            }
        },
        [this](std::exception_ptr error) {
            // An FmException goes to the user interface with its code; other errors take the route
            // of a failed handler.
            try {
                std::rethrow_exception(error);
            } catch (const FmException& e) {
                UiLocator::get()->error(e);
            } catch (...) {
                guarded("btnSendAllClick", [&] { std::rethrow_exception(error); });
            }
        });
}

void UnsentReceiptsWindow::startSending() {
    // Set before the worker starts, so that no command can slip in and the finish callback finds
    // it set. If the start fails, it is taken back below.
    busy_ = true;
    // A stop leaves this flag set. Without the reset, the end of a later sending would be ignored
    // and the window would stay busy.
    stopping_ = false;
    updateCommands();
    bll::ModelPort* model = model_.load();
    EKasa::BillFilter filter = filter_;  // the worker's own copy
    const bool started = worker_.start(
        [this, model, filter] {
            std::exception_ptr error;
            try {
                // An error is kept and not thrown on, so the list is refreshed even when only part
                // of the receipts went out.
                model->sendOfflineReceipts(0);
            } catch (...) {
                error = std::current_exception();
            }
            // The list afresh: asked here, shown on the main thread while this waits.
            try {
                Listing listing = listBills(filter);
                // The listing can be captured by reference because this thread waits until the
                // main thread has shown it.
                mt_.invokeBlocking([&] { showBills(listing); });
            } catch (const MainThreadShutdown&) {
                // The program stops: nobody sees the list any more.
            } catch (...) {
                // The sending's own error wins; a listing error is kept only when the sending had
                // none.
                if (!error) error = std::current_exception();
            }
            // Written before the worker ends; the main thread reads it only in the finish callback
            // or after the join, so the two never meet.
            sendError_ = error;
        },
        [this] { sendingFinished(); });
    if (!started) {
        busy_ = false;
        updateCommands();
    }
}

void UnsentReceiptsWindow::sendingFinished() {
    if (stopping_ || !busy_) return;  // the stop has joined it
    busy_ = false;
    updateCommands();
    // The commands are usable again before the error is told, and taking the error out leaves
    // nothing for a later call to repeat.
    std::exception_ptr error = std::exchange(sendError_, nullptr);
    if (error) reportError(error);
}

void UnsentReceiptsWindow::stopWorker() {
    // The end of this job may still start a sending, so busy_ is looked at only after the join.
    device_.join();
    listAgain_ = false;
    if (!busy_) return;
    // Set before the join, so that a finish callback arriving meanwhile returns at once. Otherwise
    // it would take sendError_ and report it to the user during the stop, and nothing would be
    // left for the log below.
    stopping_ = true;
    worker_.join();
    busy_ = false;
    updateCommands();
    if (std::exception_ptr error = std::exchange(sendError_, nullptr)) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            LogLocator::get()->log(-999, std::string("Sending of offline receipts ended at the stop: ") + e.what());
        } catch (...) {
            LogLocator::get()->log(-999, "Sending of offline receipts ended at the stop");
        }
    }
}

// The user interface takes an FmException, so other errors are wrapped in one under the code -999,
// which the log calls here use as well.
void UnsentReceiptsWindow::reportError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const FmException& e) {
        UiLocator::get()->error(e);
    } catch (const std::exception& e) {
        UiLocator::get()->error(FmException(-999, e.what()));
    } catch (...) {
        UiLocator::get()->error(FmException(-999, "Unknown error while sending offline receipts"));
    }
}

}  // namespace orvik::zk7300::gui
