#pragma once
// A window that is hidden and opened again opens where it was. A window manager gives
// a hidden window back a position moved by its frame, so without this each opening
// would put it a little lower and further right than the one before.
class QWidget;

namespace orvik::zk7300::gui {

// From now on, each time the window is shown again after the program hid it, it is
// put back where it stood when it hid (also when something moved it while hidden).
// For windows that do not place themselves at each opening; main thread.
void keepPlaceWhenReopened(QWidget& window);

}  // namespace orvik::zk7300::gui
