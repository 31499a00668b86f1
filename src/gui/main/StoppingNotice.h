#pragma once
// The stop's notice: the program's stop waits for its workers (a device command or a
// connection attempt in a printer's time-out, a bill, a sending), and the tray icon is
// gone by then. A stop that takes more than a moment shows a small window saying that
// the program is stopping, until the stop has ended. The stop's waits pump the main
// thread, which shows and paints the window meanwhile.
#include <QTimer>

#include <chrono>
#include <memory>

class QLabel;
class QWidget;

namespace orvik::zk7300::gui {

class StoppingNotice {
public:
    // What counts as a moment: a quicker stop shows nothing.
    static constexpr std::chrono::milliseconds kMoment{700};

    // Main thread, as the stop begins.
    explicit StoppingNotice(std::chrono::milliseconds after = kMoment);
    ~StoppingNotice();
    StoppingNotice(const StoppingNotice&) = delete;
    StoppingNotice& operator=(const StoppingNotice&) = delete;

    // The window, once shown (null before).
    QWidget* window() const { return window_.get(); }

private:
    void show();

    QTimer timer_;
    std::unique_ptr<QWidget> window_;
};

}  // namespace orvik::zk7300::gui
