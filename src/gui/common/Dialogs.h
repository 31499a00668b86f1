#pragma once
// Every message box of the windows goes through one service: the real one shows a
// box on top, centred on the screen of the main window; tests install a scripted one
// that records each box and answers from a script. A box that asks waits for its
// answer (application-modal); a box that only tells (a bill's refusal, the printer's
// state) is opened and left open, modal to nothing, so that bills, the printer's
// retry, the other windows and the tray's menu go on while it waits for its OK.
// Main thread only.
#include "foundation/Clock.h"

#include <QEvent>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

class QDialogButtonBox;
class QKeyEvent;
class QMessageBox;
class QObject;
class QWidget;

namespace orvik::zk7300::gui {

class Dialogs {
public:
    enum class Icon { Information, Warning, Error, Question };
    enum class Button { Ok, Yes, No, Cancel };
    struct Box {
        QString caption;
        QString text;
        Icon icon = Icon::Information;
        std::vector<Button> buttons{Button::Ok};
        Button defaultButton = Button::Ok;
    };

    virtual ~Dialogs() = default;
    // Shows the box and answers the button pressed (closing the box answers the
    // escape button: Cancel, else No, else Ok).
    virtual Button show(const Box& box) = 0;
    // Shows the box and returns at once; it stays open, over the other windows but
    // modal to none, until the cashier closes it. Every call opens a box of its own.
    virtual void open(const Box& box) = 0;

    // The system's boxes.
    void information(const QString& caption, const QString& text);
    void warning(const QString& caption, const QString& text);
    void error(const QString& caption, const QString& text);
    // Opened and left open (see open).
    void openWarning(const QString& caption, const QString& text);
    void openError(const QString& caption, const QString& text);
    // Yes, No and Cancel; true only for Yes.
    bool askYesNoCancel(const QString& caption, const QString& text, Icon icon = Icon::Warning);
    // Yes and No with No as the default; true only for Yes.
    bool confirm(const QString& caption, const QString& text);

    // The program's service (not owned); nullptr puts the real boxes back.
    static void set(Dialogs* dialogs) noexcept;
    static Dialogs& get() noexcept;

private:
    static std::atomic<Dialogs*> slot_;
};

// QMessageBox on top, centred on the screen that shows the main window (the given
// function names it; null: the primary screen), kept inside that screen: a box that
// asks is application-modal; an opened box is modal to nothing, deletes itself when
// closed, and stands a step lower and to the right of the boxes still open, so a box
// over another never hides it. An application-modal window shown while opened boxes are
// up (the settings, the sales overview, a question) does not block them: each stays
// answerable by a click or by its keys, and steps aside so as not to cover that window.
// An opened box comes unbidden, over whatever the cashier is typing into: the keys of
// its first second neither close nor answer it (they were meant for that field), and
// the box says which keys came to it, so the cashier sees that they missed the field.
// The caption of a standard button in the current language ("Áno", "Nie", "Zrušiť"
// with the Slovak file), and the same captions on a dialog's own button box.
QString standardButtonCaption(Dialogs::Button b);
void translateStandardButtons(QDialogButtonBox& buttons);

class QtDialogs final : public Dialogs {
public:
    explicit QtDialogs(std::function<QWidget*()> mainWindow = {}) : mainWindow_(std::move(mainWindow)) {}
    // The opened boxes still open go with the service (the program is stopping).
    ~QtDialogs() override;
    QtDialogs(const QtDialogs&) = delete;
    QtDialogs& operator=(const QtDialogs&) = delete;
    Button show(const Box& box) override;
    void open(const Box& box) override;
    void setMainWindow(std::function<QWidget*()> mainWindow) { mainWindow_ = std::move(mainWindow); }
    // The opened boxes still open, oldest first.
    std::vector<QMessageBox*> openBoxes() const;

    // How long an opened box takes no key after it opened.
    static constexpr std::chrono::milliseconds kKeyGuard{1000};
    // The clock the key guard counts by (not owned; the system's by default).
    void setClock(const Clock& clock) { clock_ = &clock; }

private:
    friend class BoxKeeper;

    void place(QMessageBox& mb, int step) const;
    // Watches the application's windows from the first opened box on.
    void watchWindows();
    // A top-level window shown, hidden, moved or resized.
    void windowChanged(QWidget& window, QEvent::Type type);
    // Qt blocks every window but the newest application-modal one and the windows it is
    // an ancestor of (transients included): each opened box is made transient for the
    // newest modal window shown after it (one that is itself modal: for an older one).
    void followModalWindows();
    // The opened boxes that are not modal step out of the window's way.
    void keepClearOf(const QWidget& modal);
    bool isOpenedBox(const QWidget& window) const;
    QMessageBox* openedBoxOf(const QWidget& widget) const;
    // A key sent to a widget of an opened box: true when the box must not see it.
    bool keyForBox(QMessageBox& box, const QWidget& receiver, const QKeyEvent& key);

    const Clock* clock_ = &Clock::system();

    std::function<QWidget*()> mainWindow_;
    std::vector<QPointer<QMessageBox>> opened_;
    // The application-modal windows shown, oldest first.
    std::vector<QPointer<QWidget>> modals_;
    QPointer<QObject> keeper_;
};

}  // namespace orvik::zk7300::gui
