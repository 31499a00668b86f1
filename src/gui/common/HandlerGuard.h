#pragma once
// Every Qt handler of the windows runs through one guard: an exception that leaves a
// handler is logged and shown in a plain box with its message, and the program goes
// on. GuardedApplication catches what escapes elsewhere in event delivery the same way.
#include <QApplication>

#include <functional>

namespace orvik::zk7300::gui {

// Logs and shows the exception being handled (call inside a catch block).
void reportHandlerFailure(const char* where) noexcept;

// Runs the handler; an exception is reported, never passed on.
void guarded(const char* where, const std::function<void()>& handler) noexcept;

class GuardedApplication final : public QApplication {
public:
    GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace orvik::zk7300::gui
