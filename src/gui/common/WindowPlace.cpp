#include "gui/common/WindowPlace.h"

#include <QEvent>
#include <QPoint>
#include <QWidget>

namespace orvik::zk7300::gui {

namespace {

// Watches one window: the position (frame included) at its hiding, given back before
// it is mapped again. A spontaneous hide (minimised by the window manager) keeps no
// position: the window manager restores that one itself.
class KeptPlace final : public QObject {
public:
    explicit KeptPlace(QWidget& window) : QObject(&window), window_(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_ || event->spontaneous()) return false;
        if (event->type() == QEvent::Hide) {
            place_ = window_.pos();
            kept_ = true;
        } else if (event->type() == QEvent::Show && kept_) {
            // Also when pos() reads the same: the move marks the position as the frame's,
            // which a hidden window's stored position no longer is.
            window_.move(place_);
        }
        return false;
    }

private:
    QWidget& window_;
    QPoint place_;
    bool kept_ = false;
};

}  // namespace

void keepPlaceWhenReopened(QWidget& window) { window.installEventFilter(new KeptPlace(window)); }

}  // namespace orvik::zk7300::gui
