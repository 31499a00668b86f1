#include "gui/common/Dialogs.h"

#include "foundation/Languages.h"
#include "gui/common/EventHandOver.h"
#include "gui/common/TextBridge.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace orvik::zk7300::gui {

std::atomic<Dialogs*> Dialogs::slot_{nullptr};

void Dialogs::set(Dialogs* dialogs) noexcept { slot_.store(dialogs); }

Dialogs& Dialogs::get() noexcept {
    static QtDialogs real;
    Dialogs* d = slot_.load();
    return d ? *d : real;
}

void Dialogs::information(const QString& caption, const QString& text) {
    show({caption, text, Icon::Information, {Button::Ok}, Button::Ok});
}

void Dialogs::warning(const QString& caption, const QString& text) {
    show({caption, text, Icon::Warning, {Button::Ok}, Button::Ok});
}

void Dialogs::error(const QString& caption, const QString& text) {
    show({caption, text, Icon::Error, {Button::Ok}, Button::Ok});
}

void Dialogs::openWarning(const QString& caption, const QString& text) {
    open({caption, text, Icon::Warning, {Button::Ok}, Button::Ok});
}

void Dialogs::openError(const QString& caption, const QString& text) {
    open({caption, text, Icon::Error, {Button::Ok}, Button::Ok});
}

bool Dialogs::askYesNoCancel(const QString& caption, const QString& text, Icon icon) {
    return show({caption, text, icon, {Button::Yes, Button::No, Button::Cancel}, Button::Yes}) == Button::Yes;
}

bool Dialogs::confirm(const QString& caption, const QString& text) {
    return show({caption, text, Icon::Question, {Button::Yes, Button::No}, Button::No}) == Button::Yes;
}

namespace {

QMessageBox::Icon qtIcon(Dialogs::Icon icon) {
    switch (icon) {
        case Dialogs::Icon::Information:
            return QMessageBox::Information;
        case Dialogs::Icon::Warning:
            return QMessageBox::Warning;
        case Dialogs::Icon::Error:
            return QMessageBox::Critical;
        case Dialogs::Icon::Question:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton qtButton(Dialogs::Button b) {
    switch (b) {
        case Dialogs::Button::Ok:
            return QMessageBox::Ok;
        case Dialogs::Button::Yes:
            return QMessageBox::Yes;
        case Dialogs::Button::No:
            return QMessageBox::No;
        case Dialogs::Button::Cancel:
            return QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

}  // namespace

// The standard buttons in the language of the texts around them: Qt would caption
// them in English unless its own translations are installed, which a shop's machine
// seldom has.
QString standardButtonCaption(Dialogs::Button b) {
    switch (b) {
        case Dialogs::Button::Ok:
            return fromAnsi(Lang::translate("dlgBtnOk", "OK"));
        case Dialogs::Button::Yes:
            return fromAnsi(Lang::translate("dlgBtnYes", "Yes"));
        case Dialogs::Button::No:
            return fromAnsi(Lang::translate("dlgBtnNo", "No"));
        case Dialogs::Button::Cancel:
            return fromAnsi(Lang::translate("dlgBtnCancel", "Cancel"));
    }
    return {};
}

void translateStandardButtons(QDialogButtonBox& buttons) {
    const std::pair<QDialogButtonBox::StandardButton, Dialogs::Button> kinds[] = {
        {QDialogButtonBox::Ok, Dialogs::Button::Ok},
        {QDialogButtonBox::Yes, Dialogs::Button::Yes},
        {QDialogButtonBox::No, Dialogs::Button::No},
        {QDialogButtonBox::Cancel, Dialogs::Button::Cancel},
    };
    for (const auto& [standard, ours] : kinds)
        if (QPushButton* button = buttons.button(standard)) button->setText(standardButtonCaption(ours));
}

namespace {

// The box with its icon, texts and the buttons in the current language, on top.
void fill(QMessageBox& mb, const Dialogs::Box& box) {
    mb.setIcon(qtIcon(box.icon));
    mb.setWindowTitle(box.caption);
    mb.setText(box.text);
    QMessageBox::StandardButtons buttons;
    for (Dialogs::Button b : box.buttons) buttons |= qtButton(b);
    mb.setStandardButtons(buttons);
    for (Dialogs::Button b : box.buttons)
        if (QAbstractButton* button = mb.button(qtButton(b))) button->setText(standardButtonCaption(b));
    mb.setDefaultButton(qtButton(box.defaultButton));
}

// QMessageBox's modality resets its window flags: the hint that keeps the box over the
// other windows is set after it, every time.
void setModality(QMessageBox& mb, Qt::WindowModality modality) {
    mb.setWindowModality(modality);
    mb.setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

// Where an opened box stands among the others (see place).
const char* const kStep = "orvikBoxStep";
// When an opened box opened (the clock's steady time in nanoseconds), and the keys that
// came to it that it did nothing with.
const char* const kOpenedAt = "orvikBoxOpenedAt";
const char* const kTyped = "orvikBoxTyped";
const char* const kInWord = "orvikBoxTypedWord";

// How a key the box took away is written in its note: its text, or its name.
QString keyName(const QKeyEvent& key) {
    switch (key.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return QStringLiteral("Enter");
        case Qt::Key_Escape:
            return QStringLiteral("Esc");
        case Qt::Key_Space:
            return QString::fromUtf8("medzerník");
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return QStringLiteral("Tab");
        case Qt::Key_Backspace:
            return QStringLiteral("Backspace");
        case Qt::Key_Delete:
            return QStringLiteral("Delete");
        default:
            break;
    }
    const QString text = key.text();
    return !text.isEmpty() && text.at(0).isPrint() ? text : QString();
}

bool isModifier(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_ScrollLock:
        case Qt::Key_unknown:
            return true;
        default:
            return false;
    }
}

// An opened box that came while a modal window was up is modal too, or that window
// would block it (no button could be pressed until the window closed); once that
// window hides, the box is shown again modal to nothing.
class ModalityFollower final : public QObject {
public:
    ModalityFollower(QMessageBox& box, QWidget& modal) : QObject(&box), box_(box) { modal.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
            watched->removeEventFilter(this);
            if (box_.isVisible() && box_.isModal()) {
                box_.hide();
                setModality(box_, Qt::NonModal);
                box_.show();
                box_.raise();
            }
        }
        return false;
    }

private:
    QMessageBox& box_;
};

// Where a box of `size` stands clear of `avoid` inside `area`: beside it (right, left,
// below, above), else in the corner of the area where it covers least of it; the `k`-th
// box moved together with others a few steps further in, so none stands on another.
QPoint clearPlace(const QRect& avoid, const QRect& area, const QSize& size, int k) {
    constexpr int kGap = 8;
    constexpr int kStep = 24;
    const auto inside = [&](int x, int y) {
        return QPoint(std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - size.width())),
                      std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    };
    const auto stepIn = [&](const QPoint& at) {
        const int dx = at.x() + size.width() / 2 > area.center().x() ? -k * kStep : k * kStep;
        const int dy = at.y() + size.height() / 2 > area.center().y() ? -k * kStep : k * kStep;
        return inside(at.x() + dx, at.y() + dy);
    };
    const QPoint candidates[] = {
        stepIn(inside(avoid.right() + 1 + kGap, avoid.top())),
        stepIn(inside(avoid.left() - kGap - size.width(), avoid.top())),
        stepIn(inside(avoid.left(), avoid.bottom() + 1 + kGap)),
        stepIn(inside(avoid.left(), avoid.top() - kGap - size.height())),
        stepIn(inside(area.right(), area.bottom())),
        stepIn(inside(area.left(), area.bottom())),
        stepIn(inside(area.right(), area.top())),
        stepIn(inside(area.left(), area.top())),
    };
    const auto covered = [&](const QPoint& at) {
        const QRect common = QRect(at, size).intersected(avoid);
        return common.isEmpty() ? 0LL : static_cast<long long>(common.width()) * common.height();
    };
    QPoint best = candidates[0];
    for (const QPoint& at : candidates)
        if (covered(at) < covered(best)) best = at;
    return best;
}

}  // namespace

// Sees every top-level window of the application shown, hidden, moved or resized.
class BoxKeeper final : public QObject {
public:
    explicit BoxKeeper(QtDialogs& dialogs) : QObject(QCoreApplication::instance()), dialogs_(dialogs) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // It sees the dispatcher's calls posted from other threads before the dispatcher
        // takes them.
        eventTaken(event);
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::Move:
            case QEvent::Resize:
                if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
                    dialogs_.windowChanged(*static_cast<QWidget*>(watched), event->type());
                break;
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
                if (watched->isWidgetType())
                    if (QMessageBox* box = dialogs_.openedBoxOf(*static_cast<QWidget*>(watched)))
                        return dialogs_.keyForBox(*box, *static_cast<QWidget*>(watched),
                                                  *static_cast<QKeyEvent*>(event));
                break;
            default:
                break;
        }
        return false;
    }

private:
    QtDialogs& dialogs_;
};

void QtDialogs::watchWindows() {
    if (keeper_ || !QCoreApplication::instance()) return;
    keeper_ = new BoxKeeper(*this);
    // A modal window already up when the first box opens.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->windowModality() == Qt::ApplicationModal)
        modals_.emplace_back(modal);
}

bool QtDialogs::isOpenedBox(const QWidget& window) const {
    return std::any_of(opened_.begin(), opened_.end(), [&](const QPointer<QMessageBox>& b) { return b == &window; });
}

QMessageBox* QtDialogs::openedBoxOf(const QWidget& widget) const {
    const QWidget* window = widget.window();
    for (const auto& b : opened_)
        if (b == window) return b.data();
    return nullptr;
}

bool QtDialogs::keyForBox(QMessageBox& box, const QWidget& receiver, const QKeyEvent& key) {
    if (isModifier(key.key())) return false;
    const auto opened = std::chrono::nanoseconds(box.property(kOpenedAt).toLongLong());
    const bool early = clock_->steadyNow().time_since_epoch() - opened < kKeyGuard;
    // A key held down from before repeats: no answer either.
    const bool taken = early || (key.type() == QEvent::KeyPress && key.isAutoRepeat());
    if (key.type() == QEvent::KeyRelease) return taken;
    // Noted once, where the key arrives first (a key the box passes on goes up to it).
    const QWidget* first = box.focusWidget() ? box.focusWidget() : &box;
    const bool answers = key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Space ||
                         key.key() == Qt::Key_Escape;
    // After its first second the box's own keys answer it; any other text typed into it
    // is lost to the field all the same, and noted.
    const QString name = keyName(key);
    if (&receiver == first && !name.isEmpty() && (taken || !answers)) {
        QStringList typed = box.property(kTyped).toStringList();
        // Text typed one key after another reads as one word; a named key stands apart.
        const bool word = key.text() == name;
        if (word && box.property(kInWord).toBool() && !typed.isEmpty())
            typed.back() += name;
        else
            typed << name;
        box.setProperty(kInWord, word);
        box.setProperty(kTyped, typed);
        box.setInformativeText(
            QString::fromUtf8("<b>Stlačené klávesy prišli do tohto okna, nie do poľa, v ktorom ste písali: „%1“.</b><br>"
                              "Okno sa nimi nezatvorilo: prečítajte hlásenie a zatvorte ho tlačidlom OK.")
                .arg(typed.join(QLatin1Char(' ')).toHtmlEscaped()));
    }
    return taken;
}

void QtDialogs::windowChanged(QWidget& window, QEvent::Type type) {
    const auto at = std::find(modals_.begin(), modals_.end(), &window);
    const bool tracked = at != modals_.end();
    if (type == QEvent::Show) {
        // The Show event comes before the window is mapped and Qt judges what it blocks:
        // the boxes' transient parents set now are those it judges by.
        if (tracked || window.windowModality() != Qt::ApplicationModal) return;
        modals_.emplace_back(&window);
        followModalWindows();
        // Placed once its own Show has run (a window may place itself there).
        if (!isOpenedBox(window))
            QTimer::singleShot(0, keeper_.data(), [this, modal = QPointer<QWidget>(&window)] {
                if (modal && modal->isVisible()) keepClearOf(*modal);
            });
    } else if (type == QEvent::Hide) {
        if (!tracked) return;
        modals_.erase(at);
        followModalWindows();
    } else if (tracked && !isOpenedBox(window) && window.isVisible()) {
        keepClearOf(window);
    }
}

void QtDialogs::followModalWindows() {
    std::erase_if(modals_, [](const QPointer<QWidget>& m) { return m.isNull(); });
    for (const auto& box : opened_) {
        if (!box || !box->windowHandle()) continue;
        // A modal box follows only the modal windows older than itself, so the chain of
        // transient parents never turns back on itself.
        auto newest = std::find(modals_.begin(), modals_.end(), box.data());
        QWindow* parent = nullptr;
        for (auto it = std::make_reverse_iterator(newest); it != modals_.rend(); ++it)
            if ((*it)->windowHandle()) {
                parent = (*it)->windowHandle();
                break;
            }
        if (box->windowHandle()->transientParent() != parent) box->windowHandle()->setTransientParent(parent);
    }
}

void QtDialogs::keepClearOf(const QWidget& modal) {
    QScreen* screen = modal.screen() ? modal.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect avoid = modal.frameGeometry();
    int k = 0;
    for (const auto& box : opened_) {
        if (!box || !box->isVisible() || box->isModal() || !box->frameGeometry().intersects(avoid)) continue;
        box->move(clearPlace(avoid, screen->availableGeometry(), box->frameGeometry().size(), k++));
    }
}

// Centred on the screen of the main window (on the primary one without it), `step`
// steps lower and to the right, and wholly inside the screen's free area.
void QtDialogs::place(QMessageBox& mb, int step) const {
    QWidget* main = mainWindow_ ? mainWindow_() : nullptr;
    QScreen* screen = main && main->screen() ? main->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    mb.adjustSize();
    const QRect area = screen->availableGeometry();
    constexpr int kStep = 24;
    const int room = std::max(1, std::min(area.width() - mb.width(), area.height() - mb.height()) / 2 / kStep);
    const int shift = (step % room) * kStep;
    const int x = area.left() + (area.width() - mb.width()) / 2 + shift;
    const int y = area.top() + (area.height() - mb.height()) / 2 + shift;
    mb.move(std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - mb.width())),
            std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - mb.height())));
}

QtDialogs::~QtDialogs() {
    // A widget cannot be deleted once the application has gone (the fallback service
    // is a static that outlives it): then the boxes are left to the process's end.
    if (!QApplication::instance()) return;
    delete keeper_.data();
    for (const auto& b : opened_)
        if (b) delete b.data();
}

Dialogs::Button QtDialogs::show(const Box& box) {
    QMessageBox mb;
    fill(mb, box);
    setModality(mb, Qt::ApplicationModal);
    place(mb, 0);
    int answer = mb.exec();
    for (Button b : box.buttons)
        if (answer == qtButton(b)) return b;
    // Closed without a button: the escape answer.
    for (Button b : {Button::Cancel, Button::No, Button::Ok})
        if (std::find(box.buttons.begin(), box.buttons.end(), b) != box.buttons.end()) return b;
    return Button::Ok;
}

void QtDialogs::open(const Box& box) {
    watchWindows();
    auto* mb = new QMessageBox;
    fill(*mb, box);
    mb->setProperty(kOpenedAt, static_cast<qlonglong>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                          clock_->steadyNow().time_since_epoch())
                                                          .count()));
    // Modal to nothing, unless a modal window is up (see ModalityFollower).
    QWidget* modal = QApplication::activeModalWidget();
    setModality(*mb, modal ? Qt::ApplicationModal : Qt::NonModal);
    if (modal) new ModalityFollower(*mb, *modal);
    mb->setAttribute(Qt::WA_DeleteOnClose);
    // A button press ends the box as a close does.
    QObject::connect(mb, &QDialog::finished, mb, &QObject::deleteLater);
    // The first step no box still open stands on.
    std::erase_if(opened_, [](const QPointer<QMessageBox>& b) { return b.isNull() || !b->isVisible(); });
    int step = 0;
    while (std::any_of(opened_.begin(), opened_.end(),
                       [step](const QPointer<QMessageBox>& b) { return b->property(kStep).toInt() == step; }))
        ++step;
    mb->setProperty(kStep, step);
    place(*mb, step);
    opened_.emplace_back(mb);
    mb->show();
    mb->raise();
    mb->activateWindow();
}

std::vector<QMessageBox*> QtDialogs::openBoxes() const {
    std::vector<QMessageBox*> boxes;
    for (const auto& b : opened_)
        if (b && b->isVisible()) boxes.push_back(b.data());
    return boxes;
}

}  // namespace orvik::zk7300::gui
