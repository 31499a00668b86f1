#pragma once
// The two rules of the customer display window that need no window: where it goes
// among the screens, and the largest font size at which a line still fits its label.
// Pure, so the tests run them over screen lists and measuring functions of their own.
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace orvik::zk7300::gui {

// [DSPSCREEN]: the monitor's index and the window's offset and size on it.
struct DisplayPlacement {
    int screen = 0;
    int left = 0;
    int top = 0;
    int width = 400;
    int height = 270;
};

// The window's rectangle on the virtual desktop: the chosen screen's top-left plus
// LEFT, TOP, sized WIDTH x HEIGH. A screen index that is negative or not below the
// number of screens chooses screen 0; no screen at all places it at the origin.
QRect customerDisplayGeometry(const std::vector<QRect>& screens, const DisplayPlacement& placement);

// The font size at which the caption fits the available room: the largest of 6..101
// whose measured text is neither wider nor higher than the room (the search stops at
// the first size that does not fit), or 5 when even 6 does not fit. An empty caption
// gives nullopt: the label keeps its font and height.
std::optional<int> fittedFontSize(const QString& caption, int availableWidth, int availableHeight,
                                  const std::function<QSize(int size)>& measure);

// The second line as shown: blanks and control characters (codes 0-32) cut from
// both ends.
QString trimmedDisplayLine(const QString& line);

}  // namespace orvik::zk7300::gui
