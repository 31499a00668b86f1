#include "gui/common/ReadableStyle.h"

#include "gui/common/ReadableColour.h"

#include <QPainter>
#include <QStyleOption>

namespace orvik::zk7300::gui {

void ReadableChecksStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                        const QWidget* widget) const {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox || option == nullptr) return;
    // The frame in the text colour, shaded until it reads on the window behind the box.
    const QPalette::ColorGroup group = option->state & State_Enabled ? QPalette::Active : QPalette::Disabled;
    const QColor behind = option->palette.color(group, QPalette::Window);
    // A disabled box keeps the floor for shapes (3:1), below an enabled one's.
    const QColor frame =
        readableOn(option->palette.color(group, QPalette::WindowText), behind, group == QPalette::Active ? 4.5 : 3.0);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(frame, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

}  // namespace orvik::zk7300::gui
