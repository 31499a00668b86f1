#pragma once
// The program's style around the chosen one: an unticked check box keeps a frame that
// reads on the window. Fusion draws the box in shades of the window colour, about 1.2:1
// on a dark grey and under 2:1 on a light one, so an empty box all but vanishes.
#include <QProxyStyle>

namespace orvik::zk7300::gui {

class ReadableChecksStyle final : public QProxyStyle {
public:
    // Takes ownership of `base` (nullptr: the application's default style).
    explicit ReadableChecksStyle(QStyle* base = nullptr) : QProxyStyle(base) {}
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

}  // namespace orvik::zk7300::gui
