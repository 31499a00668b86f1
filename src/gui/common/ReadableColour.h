#pragma once
// Text colours that stay readable on the palette a window really has. The windows
// name colours for a light desktop (red, green, blue, "the window colour"); on a dark
// palette some of them vanish into the background. A named colour is kept when it
// already reads well and otherwise moved towards black or white, keeping its hue.
#include <QColor>

namespace orvik::zk7300::gui {

// The contrast ratio of two colours by relative luminance (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);

// The wanted colour, or the nearest shade of it with at least the contrast given
// against the background (4.5:1 is the usual floor for normal text).
QColor readableOn(const QColor& wanted, const QColor& background, double minimum = 4.5);

}  // namespace orvik::zk7300::gui
