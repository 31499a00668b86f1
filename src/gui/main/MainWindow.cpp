#include "gui/main/MainWindow.h"

#include "app/ProgramStop.h"
#include "app/StoppableClock.h"
#include "config/Configuration.h"
#include "foundation/Languages.h"
#include "foundation/Log.h"
#include "gui/common/Dialogs.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/ReadableColour.h"
#include "gui/main/InfoDisplayText.h"
#include "gui/main/LocalAddress.h"
#include "gui/main/ProgressWindow.h"
#include "gui/common/TextBridge.h"
#include "gui/common/WindowPlace.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QPixmap>
#include <QStatusBar>
#include <QSystemTrayIcon>

#include <algorithm>

namespace orvik::zk7300::gui {

namespace {

const QString kProgramName = QStringLiteral("QK7300WS");
const char* const kCloseQuestion = "Ukončiť aplikáciu tlačového manažéra?\r\n!!! bločky nebude možné ďalej tlačiť !!!";


void note(const std::string& text) { LogLocator::get()->log(0, text); }

// The tray's three icons: normal, error, processing.
QIcon trayIconImage(TrayState state) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QColor colour = state == TrayState::Normal ? QColor(0x2e, 0x9e, 0x44)
                    : state == TrayState::Error ? QColor(0xd0, 0x30, 0x30)
                                                : QColor(0xf0, 0xa0, 0x20);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawEllipse(2, 2, 28, 28);
    return QIcon(pm);
}

// The welcome panel's picture: a receipt leaving the printer, drawn in the palette's
// colours so it stands on a light and on a dark window alike.
QPixmap welcomePicture(const QPalette& palette) {
    QPixmap pm(96, 96);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = readableOn(palette.color(QPalette::WindowText), palette.color(QPalette::Window));
    const QColor accent = readableOn(QColor(0x2e, 0x9e, 0x44), Qt::white, 3.0);  // on the paper
    // The printer's mouth.
    p.setPen(QPen(ink, 3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(8, 8, 80, 18), 4, 4);
    // The paper with a torn edge.
    QPolygonF paper;
    paper << QPointF(20, 18) << QPointF(76, 18);
    for (int i = 0; i <= 7; ++i) paper << QPointF(76 - i * 8, i % 2 ? 86 : 90);
    p.setPen(QPen(ink, 2));
    p.setBrush(Qt::white);
    p.drawPolygon(paper);
    // The lines of the receipt and its total.
    p.setPen(QPen(QColor(0x60, 0x60, 0x60), 2));
    for (int y : {34, 44, 54}) p.drawLine(QPointF(28, y), QPointF(y == 44 ? 56 : 68, y));
    p.setPen(QPen(accent, 4));
    p.drawLine(QPointF(28, 70), QPointF(68, 70));
    return pm;
}

// The main window's texts at 4.5:1 on the palette it has: the address line in the
// palette's link colour shaded until it reads, and the information panel, which is
// disabled by design (read-only figures), in a disabled text colour that still reads.
void makeTextsReadable(Ui::MainWindow& form) {
    QLabel* link = form.Label21;
    QPalette lp = link->palette();
    lp.setColor(QPalette::WindowText, readableOn(lp.color(QPalette::Link), lp.color(QPalette::Window)));
    link->setPalette(lp);
    QFont underlined = link->font();
    underlined.setUnderline(true);
    link->setFont(underlined);

    QPalette pp = form.panelMain->palette();
    pp.setColor(QPalette::Disabled, QPalette::Text,
                readableOn(pp.color(QPalette::Disabled, QPalette::Text), pp.color(QPalette::Disabled, QPalette::Base)));
    pp.setColor(QPalette::Disabled, QPalette::WindowText,
                readableOn(pp.color(QPalette::Disabled, QPalette::WindowText),
                           pp.color(QPalette::Disabled, QPalette::Window)));
    form.panelMain->setPalette(pp);
}

// The record the model writes for a refused bill: the bill's error code (a success
// is 1; 0 is a record nobody filled) and no printer kind, for nothing was read from
// the device.
bool refusedBillRecord(const be::FullInfo& info) {
    return info.deviceKind == 0 && info.errCode != 0 && info.errCode != 1;
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

MainWindow::MainWindow(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), mt_(*services_.mainThread), ui_(std::make_unique<Ui::MainWindow>()) {
    ui_->setupUi(this);
    keepPlaceWhenReopened(*this);  // restored from the tray where it was
    if (!services_.elapsedSource) services_.elapsedSource = steadyMs;
    if (!services_.requestStop) services_.requestStop = [this](int status) { formCloseQuery(status); };
    trayAvailable_ = services_.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());

    setWindowTitle(QStringLiteral("eKASA ZT6300"));
    ui_->panelMain->setVisible(false);
    for (int i = 0; i < 3; ++i) {
        statusPanels_[i] = new QLabel(this);
        statusPanels_[i]->setObjectName(QStringLiteral("StatusBar1_%1").arg(i));
        ui_->StatusBar1->addWidget(statusPanels_[i], 1);
    }
    statusPanels_[1]->setAlignment(Qt::AlignCenter);
    statusPanels_[1]->setText(QStringLiteral("Connect"));

    // The tray menu: its close item is enabled once the window has hidden.
    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName(QStringLiteral("popupMenuTray"));
    closeAction_ = new QAction(QString::fromUtf8("Ukončiť QK7300"), this);
    closeAction_->setObjectName(QStringLiteral("UkonciQK7300"));
    closeAction_->setEnabled(false);
    trayMenu_->addAction(closeAction_);
    connect(closeAction_, &QAction::triggered, this, [this] { guarded("ActionCloseExecute", [this] { actionCloseExecute(); }); });
    connect(ui_->BitBtnClose, &QPushButton::clicked, this, [this] { guarded("ActionCloseExecute", [this] { actionCloseExecute(); }); });
    connect(ui_->BitBtnMinimize, &QPushButton::clicked, this, [this] { guarded("ActionMinimizeExecute", [this] { appEventsMinimize(); }); });

    trayIcon_ = new QSystemTrayIcon(this);
    trayIcon_->setObjectName(QStringLiteral("trayIcon"));
    trayIcon_->setToolTip(QStringLiteral("eKASA QK7300WS (eZT6300)"));
    trayIcon_->setIcon(trayIconImage(TrayState::Error));
    if (trayAvailable_) {
        trayIcon_->setContextMenu(trayMenu_);
        connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::DoubleClick) guarded("trayIconDblClick", [this] { trayIconDblClick(); });
        });
    } else {
        // Without a tray host the tray menu is the window's context menu.
        setContextMenuPolicy(Qt::CustomContextMenu);
        connect(this, &QWidget::customContextMenuRequested, this,
                [this](const QPoint& at) { trayMenu_->popup(mapToGlobal(at)); });
    }

    // A rate caption gains or loses its "%" (the configured rates when the window is
    // shown, the device's after a read): its column is as wide as the widest caption,
    // so the figures beside it stay where they are.
    for (QLabel* rate : {ui_->LabelDph1, ui_->LabelDph2, ui_->LabelDph3, ui_->LabelDph4, ui_->LabelDph5, ui_->LabelDph6}) {
        int widest = 0;
        for (uint16_t r = 0; r <= 99; ++r)  // a rate is at most 99; digits need not be equally wide
            widest = std::max(widest, rate->fontMetrics()
                                          .boundingRect(QRect(0, 0, 2000, 200), Qt::AlignLeft | Qt::AlignVCenter,
                                                        QString::fromStdString(rateCaption(r)))
                                          .width());
        rate->setMinimumWidth(widest + 2 * rate->margin());
    }

    // The welcome panel's address line opens the maker's page.
    ui_->Label21->installEventFilter(this);
    makeTextsReadable(*ui_);
    ui_->Image1->setPixmap(welcomePicture(palette()));

    windowLock_ = new WindowLock(this);
    windowLock_->add(this);
    clockTimer_ = mt_.createTimer([this] {
        ui_->labelTimer->setText(QString::fromStdString(clockText(services_.elapsedSource() - clockStart_)));
    });
}

MainWindow::~MainWindow() {
    clockTimer_.reset();
    // A loader still running would use this window: the stop joins it; this is the
    // last guard when the stop did not run.
    closing_ = true;
    loader_.join();
    reread_.join();
    if (UiLocator::get() == this) UiLocator::set(nullptr);
}

Dialogs& MainWindow::dialogs() { return Dialogs::get(); }

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->Label21 && event->type() == QEvent::MouseButtonRelease && makerPageOpener_)
        guarded("linkOrvikClick", [this] { makerPageOpener_(); });
    return QWidget::eventFilter(watched, event);
}

bool MainWindow::onMain(const std::function<void()>& step) {
    try {
        mt_.invokeBlocking(step);
        return true;
    } catch (const MainThreadShutdown&) {
        return false;
    }
}

// --- UserInterface ------------------------------------------------------------------

void MainWindow::asyncNotify(const std::string& message) {
    if (!onMain([&] { showBalloon(tr8("trayNotify", "QK7300 Notification"), fromAnsi(message)); }))
        note("Notice: " + message);
}

// A notice asks nothing: its box is left open and the caller goes on (a bill, the
// printer's retry), as do the other windows and the tray's menu.
void MainWindow::notify(const std::string& message) {
    if (!onMain([&] { dialogs().openWarning(kProgramName, fromAnsi(message)); })) note("Notice: " + message);
}

bool MainWindow::askStep(const std::string& question) {
    return dialogs().askYesNoCancel(kProgramName, fromAnsi(question));
}

bool MainWindow::ask(const std::string& question) {
    bool yes = false;
    if (!onMain([&] { yes = askStep(question); })) {
        note("Question answered no (stopping): " + question);
        return false;
    }
    return yes;
}

void MainWindow::error(const FmException& e) {
    stopTimer();
    FmException copy(e);
    if (!onMain([&] { errorStep(copy); })) LogLocator::get()->log(static_cast<int16_t>(copy.code()), copy.what());
}

void MainWindow::errorStep(const FmException& e) {
    setTrayState(nextTrayState(trayState_, errorEvent(static_cast<int16_t>(e.code()), e.isDeviceError())));
    LogLocator::get()->log(static_cast<int16_t>(e.code()), e.what());
    if (e.isFatal()) {
        if (!fatalSeen_.exchange(true)) {
            if (e.code() != -1103) dialogs().error(QStringLiteral("QK7300 Error"), fromAnsi(e.what()));
            services_.requestStop(2);
        }
        return;
    }
    if (e.code() == -1006) {
        retryInfoRead(e);
        return;
    }
    // Told, not asked: the box is left open while the bill's result is written, the
    // next bill runs and the printer is taken back. (A fatal error's box waits: the
    // program ends after it; the re-read's question waits for its answer.)
    dialogs().openError(kProgramName + QStringLiteral(" Error"), errorBoxText(static_cast<int16_t>(e.code()), e.what()));
    if (bll::ModelPort* m = model_.get()) m->setReady(readyAfterError(e.isDeviceError()));
}

void MainWindow::retryInfoRead(const FmException& e) {
    // A re-read under way answers this failure too.
    if (reread_.busy()) {
        LogLocator::get()->log(static_cast<int16_t>(e.code()), std::string("Re-read already running: ") + e.what());
        return;
    }
    setTrayState(nextTrayState(trayState_, TrayEvent::RereadStarted));
    bll::ModelPort* m = model_.get();
    if (!askStep(Lang::translate("infoRepeatQ", "Info read has failed,try again?"))) {
        if (m) m->writeErrorFile(e);
        setTrayState(nextTrayState(trayState_, TrayEvent::RereadDeclined));
        return;
    }
    if (!m) return;
    // A printer that does not answer may take its connect and read times: the read runs
    // beside the main thread, which shows its result.
    auto info = std::make_shared<be::FullInfo>();
    reread_.start(
        [m, info] {
            *info = m->getPrinterInfo(true, true, "");
            m->setReady(true);
        },
        [this, info] {
            displayInfo(*info);
            setTrayState(nextTrayState(trayState_, TrayEvent::RereadSucceeded));
        },
        [this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const FmException& again) {
                if (again.code() == -1006)
                    retryInfoRead(again);
                else
                    errorStep(again);
            } catch (const std::exception& other) {
                errorStep(FmException(-999, other.what()));
            }
        });
}

void MainWindow::onPrinterConnected() {
    if (!onMain([&] {
            setTrayState(nextTrayState(trayState_, TrayEvent::PrinterConnected));
            showBalloon(tr8("trayConnecting", "Printer Connection"), tr8("printerConnected", "Printer Connected"));
        }))
        return;
    bll::ModelPort* m = model_.get();
    if (!m) return;
    // The device is read on the calling thread (the tray's device worker); only the
    // showing runs on the main thread.
    std::optional<FmException> failure;
    try {
        const be::FullInfo info = m->getPrinterInfo(true, true, "");
        onMain([&] { displayInfo(info); });
        m->createSummaryService();
    } catch (const FmException& e) {
        failure = e;
    }
    if (failure) onMain([&] { errorStep(*failure); });
    m->setReady(true);
}

bool MainWindow::start() {
    startTimer();
    enableForms(false);
    onMain([&] {
        ui_->labelProcess->setText(tr8("receiptProcessing", "Receipt is being proccessed"));
        ui_->indicatorProcess->setVisible(true);
        setTrayState(nextTrayState(trayState_, TrayEvent::BillStarted));
    });
    return true;
}

void MainWindow::end() {
    stopTimer();
    onMain([&] { setTrayState(nextTrayState(trayState_, TrayEvent::BillEnded)); });
    enableForms(true);
    onMain([&] {
        ui_->labelProcess->clear();
        ui_->indicatorProcess->setVisible(false);
        for (auto& step : billEndSteps_) step();
    });
}

void MainWindow::startTimer() {
    mt_.post([this] {
        clockStart_ = services_.elapsedSource();
        clockTimer_->start(std::chrono::milliseconds(50));
    });
}

void MainWindow::stopTimer() {
    mt_.post([this] { clockTimer_->stop(); });
}

void MainWindow::enableForms(bool enabled) {
    onMain([&] {
        windowLock_->setLocked(!enabled);
        for (QAction* a : trayMenu_->actions()) a->setEnabled(enabled);
        // The Ctrl+Alt shortcuts: the window stays enabled under the lock.
        for (QAction* a : actions()) a->setEnabled(enabled);
    });
}

void MainWindow::registerWindow(QWidget* window) { windowLock_->add(window); }

void MainWindow::setControlsEnabledTarget(std::function<void(bool)> target) {
    setControlsEnabled_ = std::move(target);
}

void MainWindow::setTrayState(TrayState state) {
    trayState_ = state;
    trayIcon_->setIcon(trayIconImage(state));
}

void MainWindow::settingsSaveStarted() { setTrayState(nextTrayState(trayState_, TrayEvent::SettingsSaveStarted)); }

void MainWindow::showBalloon(const QString& title, const QString& text) {
    lastBalloon_ = {title, text};
    if (trayAvailable_ && trayIcon_->isVisible()) {
        trayIcon_->showMessage(title, text, QSystemTrayIcon::Information);
        return;
    }
    note(toAnsi(title + ": " + text));
    ui_->StatusBar1->showMessage(text, 10000);
}

// --- device information ------------------------------------------------------------

void MainWindow::infoCallback(const be::FullInfo& info) {
    be::FullInfo copy(info);
    onMain([&] { displayInfo(copy); });
}

void MainWindow::displayInfo(const be::FullInfo& info) {
    // A refused bill's record (its error code, no device read: number zero, UID
    // "NONE", no amounts, no printer kind) says nothing of the last receipt nor of the
    // printer: the panel and the status keep what they show; the error box told the
    // refusal.
    if (refusedBillRecord(info)) {
        updateConnectionCaption();
        for (auto& step : infoShownSteps_) step();
        return;
    }
    // A location registration is no receipt: its record (UID "GPS", number zero, no
    // amounts) leaves the last receipt's fields as they are.
    if (info.uid != be::kLocationUid) fillReceiptFields(info);
    statusPanels_[1]->setText(QString::fromStdString(printerKindText(info.deviceKind)));
    if (setControlsEnabled_) setControlsEnabled_(info.deviceKind != 2);
    if (displayObserver_) displayObserver_(info.deviceKind);
    updateConnectionCaption();
    for (auto& step : infoShownSteps_) step();
}

void MainWindow::fillReceiptFields(const be::FullInfo& info) {
    auto text = [](const std::string& ansi) { return fromAnsi(ansi); };
    auto amount = [](double v) { return QString::fromStdString(amountText(v)); };
    ui_->editUid->setText(text(info.uid));
    ui_->editBl->setText(text(info.billMonthNumber));
    ui_->editDoklNum->setText(text(info.billNumber));
    // Group 2 is the VAT-exempt one: turnover in editOsl, no VAT box, no rate caption.
    QLineEdit* turnover[7] = {ui_->editObrat1, ui_->editObrat2, ui_->editOsl, ui_->editObrat3,
                              ui_->editObrat4, ui_->editObrat5, ui_->editObrat6};
    QLineEdit* vat[7] = {ui_->editDph1, ui_->editDph2, nullptr, ui_->editDph3, ui_->editDph4, ui_->editDph5, ui_->editDph6};
    QLabel* rate[7] = {ui_->LabelDph1, ui_->LabelDph2, nullptr, ui_->LabelDph3, ui_->LabelDph4, ui_->LabelDph5, ui_->LabelDph6};
    for (size_t g = 0; g < 7; ++g) {
        turnover[g]->setText(amount(info.amount[g]));
        if (vat[g]) vat[g]->setText(amount(info.tax[g]));
        if (rate[g]) rate[g]->setText(QString::fromStdString(rateCaption(info.vatRate[g])));
    }
    ui_->editFa->setText(amount(info.invoiceAmount));
    ui_->Edit_datum->setText(text(info.date));
    ui_->Edit_cas->setText(text(info.time));
}

void MainWindow::updateConnectionCaption() {
    if (!model_.get()) return;
    auto cfg = ConfigLocator::get();
    std::string name = connectionTypeName(cfg->printerType);
    if (!name.empty()) ui_->editRezim->setText(QString::fromStdString(name));
    if (cfg->listenerType == 1)
        ui_->labelListener->setText(QString::fromStdString("TCP Server: " + listenAddress(cfg->tcpListener) + " : " +
                                                           std::to_string(cfg->tcpListener.port())));
    else
        ui_->labelListener->clear();
}

// --- start-up ---------------------------------------------------------------------

void MainWindow::formActivate() {
    if (closing_ || loaderRunning_ || model_.get()) return;
    UiLocator::set(this);
    ProgressNotifierLocator::set(services_.progress);
    ui_->labelLoading->setText(tr8("mainConnecting", "Connecting devices"));
    if (captionObserver_) captionObserver_(ui_->labelLoading->text());
    statusPanels_[0]->setText(QStringLiteral("3.3.0"));
    ui_->labelTimer->setVisible(true);
    setTrayState(nextTrayState(trayState_, TrayEvent::Activated));
    trayIcon_->setVisible(trayAvailable_);
    if (services_.progress) services_.progress->setEnableFormsCallback([this](bool on) { enableForms(on); });
    startLoader();
}

void MainWindow::updateLoadCaption(const std::string& text) {
    onMain([&] {
        ui_->labelLoading->setText(fromAnsi(text));
        if (captionObserver_) captionObserver_(ui_->labelLoading->text());
    });
}

void MainWindow::startLoader() {
    // A loader that has ended but was not joined yet (its "finished" still queued).
    loader_.join();
    loaderRunning_ = true;
    loader_.start([this] {
        app::StartUpSteps steps;
        steps.makeModel = [this] { return services_.makeModel([this](const be::FullInfo& i) { infoCallback(i); }); };
        steps.handOver = [this](bll::ModelPort& m) {
            for (auto& step : handOverSteps_) step(m);
        };
        steps.caption = [this](const std::string& text) { updateLoadCaption(text); };
        steps.loadAuth = loadAuthStep_;
        steps.stopping = [this] { return closing_.load(); };
        steps.programFolder = services_.programFolder;
        bool failed = app::runStartUp(steps, model_, *this) == app::StartUpResult::Failed;
        try {
            onLoadDone(failed);
        } catch (const std::exception& e) {
            LogLocator::get()->log(-999, std::string("End of loading: ") + e.what());
        }
        loaderRunning_ = false;
    });
}

void MainWindow::onLoadDone(bool) {
    onMain([&] {
        if (closing_) return;
        ui_->panelWelcome->setVisible(false);
        ui_->panelMain->setVisible(true);
        ui_->panelTop->setVisible(true);
        ui_->panelBottom->setVisible(true);
        ui_->ActivityIndicator1->setRange(0, 1);
        updateConnectionCaption();
        appEventsMinimize();
    });
    bll::ModelPort* m = model_.get();
    if (!m || closing_) return;
    bool ready = readyAfterLoading(trayState_);
    m->setReady(ready);
    if (services_.loaded) services_.loaded(m->isReady());
}

// --- visibility and the way out --------------------------------------------------

void MainWindow::appEventsMinimize() {
    if (closing_) return;
    if (trayAvailable_)
        hide();
    else
        showMinimized();
    showBalloon(kProgramName + QStringLiteral(" (eZT6300)"), tr8("appRunsInTray", "App runs in background"));
}

void MainWindow::trayIconDblClick() { restoreFromTray(); }

void MainWindow::restoreFromTray() {
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::actionCloseExecute() {
    if (services_.closeDisplay) services_.closeDisplay();
    if (ConfigLocator::get()->printer.canCloseMessage &&
        !dialogs().confirm(kProgramName, QString::fromUtf8(kCloseQuestion)))
        return;
    formCloseQuery(0);
}

void MainWindow::formCloseQuery(int status) {
    if (closing_.exchange(true)) return;
    trayIcon_->hide();
    mt_.quit(status);
}

void MainWindow::shutDown(StoppableClock* clock) {
    closing_ = true;
    trayIcon_->hide();
    app::StopSteps steps;
    steps.mainThread = &mt_;
    steps.clock = clock;
    steps.cancelProgress = [this] {
        if (services_.progress) services_.progress->cancel();
        for (auto& step : stopSteps_) step();
        // The loader and a re-read go with the other workers, before the model.
        loader_.join();
        reread_.join();
    };
    steps.loading = [this] { return loaderRunning_.load(); };
    app::stopModel(steps, model_);
    if (UiLocator::get() == this) UiLocator::set(nullptr);
    if (services_.progress && ProgressNotifierLocator::get() == services_.progress) ProgressNotifierLocator::set(nullptr);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->accept();
        return;
    }
    // The title bar's close is the close command: the customer display closes, the
    // question comes when configured, and a Yes ends the program through the stop.
    event->ignore();
    guarded("ActionCloseExecute", [this] { actionCloseExecute(); });
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    guarded("FormShow", [this] {
        auto cfg = ConfigLocator::get();
        QLabel* labels[6] = {ui_->LabelDph1, ui_->LabelDph2, ui_->LabelDph3, ui_->LabelDph4, ui_->LabelDph5, ui_->LabelDph6};
        const size_t entries[6] = {0, 1, 3, 4, 5, 6};
        for (size_t i = 0; i < 6; ++i) labels[i]->setText(QStringLiteral("Obr. %1").arg(cfg->vatRates[entries[i]]));
    });
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && trayAvailable_ &&
        isVisible())
        guarded("appEventsMinimize", [this] { appEventsMinimize(); });
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == QEvent::Hide) {
        closeAction_->setEnabled(true);
        if (!closing_)
            for (auto& step : hideSteps_) guarded("FormHide", step);
    }
    // An activation by the cashier (not the minimise at the end of loading, which some
    // platforms report as one) may load again after a failed construction.
    if (event->type() == QEvent::WindowActivate && isVisible() && !isMinimized())
        guarded("FormActivate", [this] { formActivate(); });
    return QWidget::event(event);
}

}  // namespace orvik::zk7300::gui
