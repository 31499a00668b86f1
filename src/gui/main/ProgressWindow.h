#pragma once
// The progress window: a small window on top in the top-right corner of the screen
// with a title, a state text, a step counter, a bar, a busy indicator and a cancel
// button; the program's ProgressNotifier. Workers call it; every change runs on the
// main thread while the caller waits. One operation at a time: a second start while
// one runs is ignored and shares the open window. While it is shown the other
// windows are locked through the callback the main window installs (WindowLock).
#include "foundation/MainThread.h"
#include "foundation/UserInterface.h"

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

namespace Ui {
class ProgressWindow;
}

namespace orvik::zk7300::gui {

class ProgressWindow final : public QWidget, public ProgressNotifier {
    Q_OBJECT
public:
    explicit ProgressWindow(MainThread& mainThread, QWidget* parent = nullptr);
    ~ProgressWindow() override;

    void start(const std::string& title, const std::string& text, int maximum) override;
    void progressMade(const std::string& text, int position) override;
    // The text is accepted and not shown.
    void end(const std::string& text) override;
    // True once the cancel button was pressed in the current or the last operation.
    bool isCancelled() override { return cancelled_.load(); }

    // Main thread; called with false when the window shows and true when it hides.
    void setEnableFormsCallback(std::function<void(bool)> callback);
    // The program is stopping: a running operation sees the cancel request.
    void cancel() { cancelled_ = true; }

    // The cancel button's handler (main thread).
    void btnSuspendClick();

    Ui::ProgressWindow& form() { return *ui_; }

private:
    // Runs on the main thread and waits; once the program stops, nothing is shown.
    void onMain(const std::function<void()>& step);
    void enableForms(bool enabled);

    MainThread& mainThread_;
    std::unique_ptr<Ui::ProgressWindow> ui_;
    std::atomic<int> maximum_{0};
    std::atomic<bool> active_{false};
    std::atomic<bool> cancelled_{false};
    std::function<void(bool)> enableFormsCallback_;
};

}  // namespace orvik::zk7300::gui
