/*
 * Works out the customer display's rectangle, font size and second line from plain values, leaving
 * text measuring to the caller's function.
 */
#include "gui/qr/CustomerDisplayLayout.h"

namespace orvik::zk7300::gui {

QRect customerDisplayGeometry(const std::vector<QRect>& screens, const DisplayPlacement& placement) {
    QPoint origin;
    if (!screens.empty()) {
        const bool known = placement.screen >= 0 && static_cast<size_t>(placement.screen) < screens.size();
        // With screens starting at x 0 and 1920, screen 1 and a left offset of 10 give x 1930;
        // screen 2 falls back to the first and gives 10.
        origin = screens[known ? static_cast<size_t>(placement.screen) : 0].topLeft();
    }
    return QRect(origin.x() + placement.left, origin.y() + placement.top, placement.width, placement.height);
}

std::optional<int> fittedFontSize(const QString& caption, int availableWidth, int availableHeight,
                                  const std::function<QSize(int size)>& measure) {
    if (caption.isEmpty()) return std::nullopt;
    int current = 5;
    while (current <= 100) {
        // The next size is measured before it is taken: if 6 and 7 fit and 8 is too wide, 7 is
        // returned.
        const QSize needed = measure(current + 1);
        if (needed.width() > availableWidth || needed.height() > availableHeight) break;
        ++current;
    }
    return current;
}

QString trimmedDisplayLine(const QString& line) {
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && line.at(begin).unicode() <= 32) ++begin;
    while (end > begin && line.at(end - 1).unicode() <= 32) --end;
    return line.mid(begin, end - begin);
}

}  // namespace orvik::zk7300::gui
