#include "gui/common/Dialogs.h"

#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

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

Dialogs::Button QtDialogs::show(const Box& box) {
    QMessageBox mb(qtIcon(box.icon), box.caption, box.text);
    QMessageBox::StandardButtons buttons;
    for (Button b : box.buttons) buttons |= qtButton(b);
    mb.setStandardButtons(buttons);
    for (Button b : box.buttons)
        if (QAbstractButton* button = mb.button(qtButton(b))) button->setText(standardButtonCaption(b));
    mb.setDefaultButton(qtButton(box.defaultButton));
    mb.setWindowModality(Qt::ApplicationModal);
    mb.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Centred on the screen of the main window (on the primary one without it).
    QWidget* main = mainWindow_ ? mainWindow_() : nullptr;
    QScreen* screen = main && main->screen() ? main->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        mb.adjustSize();
        QRect area = screen->geometry();
        mb.move(area.left() + (area.width() - mb.width()) / 2, area.top() + (area.height() - mb.height()) / 2);
    }
    int answer = mb.exec();
    for (Button b : box.buttons)
        if (answer == qtButton(b)) return b;
    // Closed without a button: the escape answer.
    for (Button b : {Button::Cancel, Button::No, Button::Ok})
        if (std::find(box.buttons.begin(), box.buttons.end(), b) != box.buttons.end()) return b;
    return Button::Ok;
}

}  // namespace orvik::zk7300::gui
