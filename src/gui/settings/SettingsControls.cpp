/*
 * Draws the on/off switch from the widget's size, palette and checked state, and builds an edit
 * with a label stacked above it.
 */
#include "gui/settings/SettingsControls.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace orvik::zk7300::gui {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
}

QSize ToggleSwitch::sizeHint() const { return {44, 22}; }

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    QColor on = palette().color(QPalette::Highlight);
    QColor off = palette().color(QPalette::Mid);
    if (!isEnabled()) {
        on = on.lighter(150);
        off = off.lighter(120);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? on : off);
    p.drawRoundedRect(track, radius, radius);
    // At the size hint of 44 by 22 the track is 42 by 20 and the knob 16 wide; x is 3 when off and
    // 43 - 16 - 2 = 25 when on.
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
    p.setBrush(palette().color(QPalette::Base));
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

LabeledEdit::LabeledEdit(const QString& name, QWidget* parent)
    : QWidget(parent), label_(new QLabel(name, this)), edit_(new QLineEdit(this)) {
    setObjectName(name + QStringLiteral("Box"));
    // The plain name goes to the edit and the suffixed ones to box and label, so a lookup by name
    // finds the edit.
    edit_->setObjectName(name);
    label_->setObjectName(name + QStringLiteral("Label"));
    label_->setBuddy(edit_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(label_);
    layout->addWidget(edit_);
}

}  // namespace orvik::zk7300::gui
