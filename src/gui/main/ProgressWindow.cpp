/*
 * Turns calls from workers into blocking steps on the main thread, with atomics holding the state
 * that both sides read. An operation goes through start, progressMade and end; the last two return
 * at once when none is active. The cancel button only raises a flag, so the operation has to poll
 * isCancelled and still reach end, which hides the window and unlocks the other forms.
 */
#include "gui/main/ProgressWindow.h"

#include "gui/common/HandlerGuard.h"
#include "gui/common/TextBridge.h"
#include "ui_ProgressWindow.h"

#include <QGuiApplication>
#include <QScreen>

namespace orvik::zk7300::gui {

namespace {
const char* const kSuspend = "Prerušiť";
const char* const kCancelling = "Ruším...";
}  // namespace

ProgressWindow::ProgressWindow(MainThread& mainThread, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      mainThread_(mainThread),
      ui_(std::make_unique<Ui::ProgressWindow>()) {
    ui_->setupUi(this);
    setFixedSize(168, 270);
    connect(ui_->btnSuspend, &QPushButton::clicked, this, [this] { guarded("btnSuspendClick", [this] { btnSuspendClick(); }); });
}

ProgressWindow::~ProgressWindow() { enableFormsCallback_ = nullptr; }

void ProgressWindow::setEnableFormsCallback(std::function<void(bool)> callback) {
    enableFormsCallback_ = std::move(callback);
}

void ProgressWindow::enableForms(bool enabled) {
    if (enableFormsCallback_) enableFormsCallback_(enabled);
}

void ProgressWindow::onMain(const std::function<void()>& step) {
    try {
        mainThread_.invokeBlocking(step);
    } catch (const MainThreadShutdown&) {
        // The program is stopping: the window is no longer shown.
    }
}

void ProgressWindow::start(const std::string& title, const std::string& text, int maximum) {
    bool idle = false;
    // The exchange succeeds only from false to true, so of two workers starting together one gets
    // through. The other returns before it can reset the first one's maximum or cancel flag.
    if (!active_.compare_exchange_strong(idle, true)) return;
    maximum_ = maximum;
    cancelled_ = false;
    onMain([&] {
        raise();
        ui_->btnSuspend->setEnabled(true);
        ui_->btnSuspend->setText(QString::fromUtf8(kSuspend));
        ui_->labelName->setText(fromAnsi(title));
        ui_->labelState->setText(fromAnsi(text));
        ui_->labelCount->setText("0/" + QString::number(maximum));
        // A negative maximum becomes 0, and a range of 0 to 0 makes QProgressBar show a busy bar
        // instead of a share done.
        ui_->progBar->setRange(0, std::max(0, maximum));
        ui_->progBar->setValue(0);
        ui_->indicator->setRange(0, 0);  // animating
        // Five pixels from the top and right edges: on a screen 1920 wide starting at 0, x is 1920
        // - 168 - 5 = 1747.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->geometry().left() + screen->geometry().width() - width() - 5, screen->geometry().top() + 5);
        show();
        ui_->btnSuspend->setFocus();
        enableForms(false);
    });
}

void ProgressWindow::progressMade(const std::string& text, int position) {
    if (!active_) return;
    onMain([&] {
        ui_->labelState->setText(fromAnsi(text));
        // A negative position changes only the state text; 0 also rewrites the counter but does
        // not advance the bar.
        if (position >= 0) ui_->labelCount->setText(QString::number(position) + "/" + QString::number(maximum_.load()));
        // The bar counts reports, not positions.
        if (position > 0) ui_->progBar->setValue(std::min(ui_->progBar->value() + 1, ui_->progBar->maximum()));
    });
}

void ProgressWindow::end(const std::string&) {
    // The first end closes the window for everyone sharing it; a repeated end, or one without a
    // start, does nothing.
    if (!active_.exchange(false)) return;
    onMain([&] {
        ui_->indicator->setRange(0, 1);  // stopped
        enableForms(true);
        hide();
    });
}

void ProgressWindow::btnSuspendClick() {
    cancelled_ = true;
    ui_->btnSuspend->setText(QString::fromUtf8(kCancelling));
    ui_->btnSuspend->setEnabled(false);
}

}  // namespace orvik::zk7300::gui
