#include "gui/cashier/UnsentReceiptsWindow.h"

#include "foundation/Clock.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/TimeUtil.h"
#include "foundation/UserInterface.h"
#include "gui/common/Dialogs.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/TextBridge.h"
#include "model/ModelPort.h"

#include <QAction>
#include <QDateEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <utility>

namespace orvik::zk7300::gui {

namespace {

const QDate kFirstDay(2021, 1, 1);
const char* const kCaption = "eKasa - Neodoslané doklady";

QString utf8(const char* text) { return QString::fromUtf8(text); }

QFont tahoma(int pixels, bool bold = false) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

double dayNumber(const QDate& d) { return EKasa::encodeDate(d.year(), d.month(), d.day()); }
double timeOfDay(const QTime& t) { return EKasa::encodeTime(t.hour(), t.minute(), t.second()); }

// A number box: digits only, at most five; an empty box reads as 0.
int boxValue(const QLineEdit* box) { return box->text().isEmpty() ? 0 : box->text().toInt(); }

QLineEdit* numberBox(QWidget* parent) {
    auto* box = new QLineEdit(parent);
    box->setAlignment(Qt::AlignRight);
    box->setMaxLength(5);
    box->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), box));
    return box;
}

template <class Picker>
Picker* picker(QWidget* parent, const QString& format) {
    auto* p = new Picker(parent);
    p->setDisplayFormat(format);
    p->setMinimumDate(kFirstDay);
    p->setDate(kFirstDay);
    return p;
}

}  // namespace

UnsentReceiptsWindow::UnsentReceiptsWindow(MainThread& mainThread, QWidget* parent) : QDialog(parent), mt_(mainThread) {
    setWindowTitle(utf8(kCaption));
    setFont(tahoma(11));
    resize(553, 467);

    // The filter panel on the right.
    panelFilter_ = new QWidget(this);
    panelFilter_->setFixedWidth(193);
    auto* filterLayout = new QVBoxLayout(panelFilter_);
    auto* title = new QLabel(QStringLiteral("Filter"), panelFilter_);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(tahoma(16, true));
    filterLayout->addWidget(title);

    auto* boxFrom = new QGroupBox(QStringLiteral(" Od "), panelFilter_);
    auto* boxTo = new QGroupBox(QStringLiteral(" Do "), panelFilter_);
    auto* boxNumber = new QGroupBox(utf8("Číslo dokladu"), panelFilter_);
    for (QGroupBox* b : {boxFrom, boxTo, boxNumber}) b->setFont(tahoma(13, true));
    dateFrom_ = picker<QDateEdit>(boxFrom, QStringLiteral("dd.MM.yyyy"));
    timeFrom_ = picker<QTimeEdit>(boxFrom, QStringLiteral("HH:mm"));
    dateTo_ = picker<QDateEdit>(boxTo, QStringLiteral("dd.MM.yyyy"));
    timeTo_ = picker<QTimeEdit>(boxTo, QStringLiteral("HH:mm"));
    auto* fromLayout = new QFormLayout(boxFrom);
    fromLayout->addRow(utf8("Dátum"), dateFrom_);
    fromLayout->addRow(utf8("Čas"), timeFrom_);
    auto* toLayout = new QFormLayout(boxTo);
    toLayout->addRow(utf8("Dátum"), dateTo_);
    toLayout->addRow(utf8("Čas"), timeTo_);
    editNumFrom_ = numberBox(boxNumber);
    editNumTo_ = numberBox(boxNumber);
    auto* numberLayout = new QFormLayout(boxNumber);
    numberLayout->addRow(QStringLiteral("Od"), editNumFrom_);
    numberLayout->addRow(QStringLiteral("Do"), editNumTo_);
    // The bold captions are the boxes' own; their labels and fields keep the window's font.
    for (QGroupBox* b : {boxFrom, boxTo, boxNumber})
        for (QWidget* child : b->findChildren<QWidget*>()) child->setFont(tahoma(11));
    filterLayout->addWidget(boxFrom);
    filterLayout->addWidget(boxTo);
    filterLayout->addWidget(boxNumber);
    filterLayout->addStretch(1);
    btnSend_ = new QPushButton(QStringLiteral("Filter"), panelFilter_);
    btnSend_->setFont(tahoma(13, true));
    filterLayout->addWidget(btnSend_);

    // The list with the action button; the printer caption stands in for the list
    // on printers that keep their own offline data.
    auto* panel2 = new QWidget(this);
    auto* listLayout = new QVBoxLayout(panel2);
    panel2Caption_ = new QLabel(QStringLiteral("eZT7300"), panel2);
    panel2Caption_->setAlignment(Qt::AlignCenter);
    panel2Caption_->setFont(tahoma(21, true));
    panel2Caption_->setVisible(false);
    listView_ = new QListWidget(panel2);
    listView_->setFont(tahoma(16));
    listView_->setMinimumWidth(350);
    listView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    listView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listView_->setContextMenuPolicy(Qt::ActionsContextMenu);
    refreshAction_ = new QAction(utf8("Obnoviť bločky"), listView_);
    listView_->addAction(refreshAction_);
    btnSendAll_ = new QPushButton(utf8("Vytlačiť všetky neodoslané správy"), panel2);
    btnSendAll_->setFont(tahoma(15, true));
    listLayout->addWidget(new QLabel(QStringLiteral("Doklady"), panel2));
    listLayout->addWidget(panel2Caption_, 1);
    listLayout->addWidget(listView_, 1);
    listLayout->addWidget(btnSendAll_);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(panel2, 1);
    layout->addWidget(panelFilter_);

    // Enter would press a button of the dialog: the buttons are no defaults.
    for (QPushButton* b : {btnSend_, btnSendAll_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    for (QWidget* p : std::initializer_list<QWidget*>{dateFrom_, timeFrom_, dateTo_, timeTo_}) p->installEventFilter(this);

    connect(btnSend_, &QPushButton::clicked, this, [this] { guarded("btnSendClick", [this] { btnSendClick(); }); });
    connect(btnSendAll_, &QPushButton::clicked, this,
            [this] { guarded("btnSendAllClick", [this] { btnSendAllClick(); }); });
    connect(refreshAction_, &QAction::triggered, this, [this] { guarded("refresh", [this] { refreshClick(); }); });
    connect(dateFrom_, &QDateEdit::dateChanged, this, [this] { dateFromChange(); });
    connect(dateTo_, &QDateEdit::dateChanged, this, [this] { dateFromChange(); });
    updateCommands();
}

UnsentReceiptsWindow::~UnsentReceiptsWindow() {
    // Never destroy a joinable thread.
    if (worker_.joinable()) {
        stopping_ = true;
        if (mt_.isMainThread())
            mt_.joinPumping(worker_);
        else
            worker_.join();
    }
}

// --- the filter ------------------------------------------------------------------

EKasa::BillFilter UnsentReceiptsWindow::readFilter() {
    EKasa::BillFilter filter(dayNumber(dateFrom_->minimumDate()));
    if (boxValue(editNumFrom_) > boxValue(editNumTo_)) {
        QString from = editNumFrom_->text();
        editNumFrom_->setText(editNumTo_->text());
        editNumTo_->setText(from);
    }
    // The mode is the panel's own state, whether or not the window is shown.
    if (!panelFilter_->isHidden()) {
        filter.setDates(dayNumber(dateFrom_->date()), dayNumber(dateTo_->date()))
            .setTimes(timeOfDay(timeFrom_->time()), timeOfDay(timeTo_->time()))
            .setNumbers(boxValue(editNumFrom_), boxValue(editNumTo_));
    } else {
        filter.setDates(dayNumber(kFirstDay), EKasa::encodeDate(2100, 12, 31))
            .setTimes(0, EKasa::encodeTime(23, 59, 59))
            .setNumbers(0, 0);
    }
    return filter;
}

void UnsentReceiptsWindow::resetFilter(bool wide) {
    editNumFrom_->clear();
    editNumTo_->clear();
    if (wide) {
        dateFrom_->setDate(kFirstDay);
        timeFrom_->setTime(QTime(0, 0));
        dateTo_->setDate(QDate(2100, 12, 30));
        timeTo_->setTime(QTime(23, 59));
    } else {
        std::tm now = localNow(ClockLocator::get());
        dateFrom_->setDate(QDate(2025, 1, 1));
        timeFrom_->setTime(QTime(0, 0));
        dateTo_->setDate(QDate(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday));
        timeTo_->setTime(QTime(now.tm_hour, now.tm_min));
    }
    filter_ = readFilter();
}

void UnsentReceiptsWindow::dateFromChange() {
    if (dateFrom_->date() > dateTo_->date()) dateTo_->setDate(dateFrom_->date().addDays(1));
}

bool UnsentReceiptsWindow::eventFilter(QObject* watched, QEvent* event) {
    // Enter in a picker moves on to the next control and does nothing else.
    if (event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            focusNextChild();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// --- the list ----------------------------------------------------------------------

UnsentReceiptsWindow::Listing UnsentReceiptsWindow::listBills(const EKasa::BillFilter& filter) {
    Listing listing;
    bll::ModelPort* model = model_.load();
    if (model->printerType() == 1) {
        listing.visible = true;
        listing.lines = model->listOfflineReceipts(filter);
    }
    return listing;
}

void UnsentReceiptsWindow::showBills(const Listing& listing) {
    listView_->setVisible(listing.visible);
    panel2Caption_->setVisible(!listing.visible);
    // Other printer types keep the lines last shown.
    if (!listing.visible) return;
    listView_->setUpdatesEnabled(false);
    listView_->clear();
    for (const std::string& line : listing.lines) listView_->addItem(fromAnsi(line));
    listView_->setUpdatesEnabled(true);
}

void UnsentReceiptsWindow::loadBills() {
    if (!model_.load() || busy_) return;  // the worker reloads when it ends
    showBills(listBills(filter_));
}

// --- opening -------------------------------------------------------------------------

void UnsentReceiptsWindow::showToPrint() { openFor(true); }

void UnsentReceiptsWindow::showToSend() { openFor(false); }

void UnsentReceiptsWindow::openFor(bool printing) {
    // The filter is read before the panel changes: the first list of an opening
    // follows the mode of the opening before.
    resetFilter(!printing);
    panelFilter_->setVisible(printing);
    btnSendAll_->setText(utf8(printing ? "Vytlačiť doklady" : "Odoslať všetky doklady"));
    if (!isVisible()) {
        setWindowModality(Qt::ApplicationModal);
        show();
    }
}

void UnsentReceiptsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    guarded("FormShow", [this] { loadBills(); });
}

void UnsentReceiptsWindow::deviceInfoShown() {
    deviceKnown_ = true;
    updateCommands();
}

void UnsentReceiptsWindow::updateCommands() {
    btnSendAll_->setEnabled(deviceKnown_ && !busy_);
    btnSend_->setEnabled(!busy_);
    refreshAction_->setEnabled(!busy_);
}

// --- commands ----------------------------------------------------------------------

void UnsentReceiptsWindow::btnSendClick() {
    if (busy_) return;
    filter_ = readFilter();
    loadBills();
}

void UnsentReceiptsWindow::refreshClick() {
    if (busy_) return;
    loadBills();
}

void UnsentReceiptsWindow::btnSendAllClick() {
    bll::ModelPort* model = model_.load();
    if (!model || busy_) return;
    sendError_ = nullptr;
    try {
        if (!panelFilter_->isHidden()) {
            model->sendAllOffline(filter_);
            close();
            return;
        }
        if (model->printerType() == 2) {
            // Everything the printer keeps: no number and no date bound.
            filter_ = EKasa::BillFilter(filter_.baseDate);
            model->sendAllOffline(filter_);
            close();
            return;
        }
        if (!model->canSendOffline()) {
            Dialogs::get().information(utf8(kCaption), utf8("Prostredie nie je pripravene na odoslanie offline dokladov"));
            close();
            return;
        }
        startSending();
    } catch (const FmException& e) {
        UiLocator::get()->error(e);
    }
}

void UnsentReceiptsWindow::startSending() {
    busy_ = true;
    stopping_ = false;
    updateCommands();
    bll::ModelPort* model = model_.load();
    EKasa::BillFilter filter = filter_;  // the worker's own copy
    worker_ = std::thread([this, model, filter] {
        std::exception_ptr error;
        try {
            model->sendOfflineReceipts(0);
        } catch (...) {
            error = std::current_exception();
        }
        // The list afresh: asked here, shown on the main thread while this waits.
        try {
            Listing listing = listBills(filter);
            mt_.invokeBlocking([&] { showBills(listing); });
        } catch (const MainThreadShutdown&) {
            // The program stops: nobody sees the list any more.
        } catch (...) {
            if (!error) error = std::current_exception();
        }
        sendError_ = error;
        QMetaObject::invokeMethod(this, [this] { sendingFinished(); }, Qt::QueuedConnection);
    });
}

void UnsentReceiptsWindow::sendingFinished() {
    if (stopping_ || !worker_.joinable()) return;  // the stop joins it
    mt_.joinPumping(worker_);
    busy_ = false;
    updateCommands();
    std::exception_ptr error = std::exchange(sendError_, nullptr);
    if (error) reportError(error);
}

void UnsentReceiptsWindow::stopWorker() {
    if (!worker_.joinable()) return;
    stopping_ = true;
    mt_.joinPumping(worker_);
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
