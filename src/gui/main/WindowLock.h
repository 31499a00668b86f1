#pragma once
// The lock of the program's windows while a bill or a progress runs: no device
// operation may start from a window meanwhile, yet the cashier's keyboard stays where
// it was. The windows are not disabled (Qt would drop the focus of a disabled window
// and the keys typed meanwhile): while locked, the clicks into a registered window are
// swallowed under a busy cursor, and the keys typed into one are held. At the unlock
// the held keys are delivered in their order to the focused widget of their window,
// so a digit typed during a bill lands in its field and an Enter on a print button
// prints once the bill has ended. Main thread only.
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QCursor;
class QKeyEvent;

namespace orvik::zk7300::gui {

class WindowLock final : public QObject {
    Q_OBJECT
public:
    explicit WindowLock(QObject* parent = nullptr);
    ~WindowLock() override;

    // A window the lock covers (with every widget in it).
    void add(QWidget* window);
    const std::vector<QPointer<QWidget>>& windows() const { return windows_; }

    // Locks or unlocks; a second lock or unlock in a row changes nothing.
    void setLocked(bool locked);
    bool locked() const { return locked_; }
    // Whether the widget is in a window the lock covers and the lock is on.
    bool covers(const QWidget* widget) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct HeldKey {
        QPointer<QWidget> window;
        QPointer<QWidget> receiver;
        std::unique_ptr<QKeyEvent> event;
    };
    bool registered(const QWidget* window) const;
    static bool isMouseInput(QEvent::Type type);
    void deliverHeldKeys();

    std::vector<QPointer<QWidget>> windows_;
    // Each window under the lock: its focused widget and its own cursor from before
    // (null: none; the busy one shows meanwhile).
    struct Cursor {
        QPointer<QWidget> window;
        QPointer<QWidget> focus;
        std::unique_ptr<QCursor> own;
    };
    std::vector<Cursor> cursors_;
    std::vector<HeldKey> held_;
    bool locked_ = false;
};

}  // namespace orvik::zk7300::gui
