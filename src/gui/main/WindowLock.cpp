#include "gui/main/WindowLock.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>

namespace orvik::zk7300::gui {

WindowLock::WindowLock(QObject* parent) : QObject(parent) {}

WindowLock::~WindowLock() {
    if (locked_ && qApp) qApp->removeEventFilter(this);
}

void WindowLock::add(QWidget* window) {
    if (window && !registered(window)) windows_.emplace_back(window);
}

bool WindowLock::registered(const QWidget* window) const {
    return std::any_of(windows_.begin(), windows_.end(), [window](const QPointer<QWidget>& w) { return w == window; });
}

bool WindowLock::covers(const QWidget* widget) const { return locked_ && widget && registered(widget->window()); }

void WindowLock::setLocked(bool locked) {
    if (locked == locked_) return;
    locked_ = locked;
    if (locked) {
        qApp->installEventFilter(this);
        for (const QPointer<QWidget>& w : windows_) {
            if (!w) continue;
            Cursor c{w, w->focusWidget(),
                     w->testAttribute(Qt::WA_SetCursor) ? std::make_unique<QCursor>(w->cursor()) : nullptr};
            w->setCursor(Qt::BusyCursor);
            cursors_.push_back(std::move(c));
        }
        return;
    }
    qApp->removeEventFilter(this);
    for (Cursor& c : cursors_) {
        if (!c.window) continue;
        if (c.own)
            c.window->setCursor(*c.own);
        else
            c.window->unsetCursor();
    }
    cursors_.clear();
    // Delivered from the event loop, not inside the unlock: a held Enter may start a
    // print that opens a box, and the unlock's caller (the bill's worker) must not
    // wait for that box.
    if (!held_.empty()) QMetaObject::invokeMethod(this, [this] { deliverHeldKeys(); }, Qt::QueuedConnection);
}

bool WindowLock::isMouseInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

void WindowLock::deliverHeldKeys() {
    // Locked again before the delivery: the keys wait for the next unlock.
    while (!locked_ && !held_.empty()) {
        HeldKey key = std::move(held_.front());
        held_.erase(held_.begin());
        if (!key.window) continue;
        // The key goes where the cashier's focus is now: a held Tab has moved it.
        QWidget* target = key.window->focusWidget();
        if (!target) target = key.receiver ? key.receiver.data() : key.window.data();
        QApplication::sendEvent(target, key.event.get());
    }
}

bool WindowLock::eventFilter(QObject* watched, QEvent* event) {
    if (!locked_) return false;
    if (watched->isWindowType()) {
        // A click reaches the platform window first, which gives the clicked widget the
        // focus before the widget sees the click: it is taken there, so the focus stays.
        if (!isMouseInput(event->type())) return false;
        for (const QPointer<QWidget>& w : windows_)
            if (w && static_cast<QObject*>(w->windowHandle()) == watched) {
                event->accept();
                return true;
            }
        return false;
    }
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        QWidget* window = widget->window();
        if (!registered(window)) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        held_.push_back({window, widget, std::unique_ptr<QKeyEvent>(key->clone())});
        // Taken: not handed on to the parents (which would hold it again).
        event->accept();
        return true;
    }
    default: {
        QWidget* window = widget->window();
        if (!isMouseInput(event->type()) || !registered(window)) return false;
        // A click sent to the widget itself has given it the focus already: the focus
        // goes back where the lock found it.
        for (const Cursor& c : cursors_)
            if (c.window == window && c.focus && window->focusWidget() != c.focus) c.focus->setFocus(Qt::OtherFocusReason);
        event->accept();
        return true;
    }
    }
}

}  // namespace orvik::zk7300::gui
