/*
 * Arms a single-shot timer on construction and builds the window only when it fires, so a notice
 * destroyed before the delay never creates a widget. The timer needs a running event loop on its
 * thread to fire.
 */
#include "gui/main/StoppingNotice.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace orvik::zk7300::gui {

StoppingNotice::StoppingNotice(std::chrono::milliseconds after) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { show(); });
    timer_.start(after);
}

StoppingNotice::~StoppingNotice() {
    timer_.stop();
    if (window_) window_->hide();
}

void StoppingNotice::show() {
    window_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    window_->setObjectName(QStringLiteral("stoppingNotice"));
    window_->setWindowTitle(QStringLiteral("QK7300WS"));
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(24, 18, 24, 18);
    auto* text = new QLabel(QString::fromUtf8("Program QK7300WS sa ukončuje, počkajte prosím…"), window_.get());
    text->setObjectName(QStringLiteral("stoppingText"));
    layout->addWidget(text);
    // The size must be settled before the move below, which centres the window by its own
    // rectangle.
    window_->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window_->move(screen->availableGeometry().center() - window_->rect().center());
    window_->show();
    window_->raise();
}

}  // namespace orvik::zk7300::gui
