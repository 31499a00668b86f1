/*
 * Keeps exceptions from unwinding through Qt: guarded wraps a single handler, GuardedApplication
 * wraps event delivery, and both end in reportHandlerFailure.
 */
#include "gui/common/HandlerGuard.h"

#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "gui/common/Dialogs.h"
#include "gui/common/TextBridge.h"

namespace orvik::zk7300::gui {

void reportHandlerFailure(const char* where) noexcept {
    try {
        std::string message;
        int16_t code = -999;
        try {
            // Rethrows the exception in flight to learn its type, so a catch block must be active:
            // with none, the program would terminate. An FmException is logged with its own code,
            // everything else with -999.
            throw;
        } catch (const FmException& e) {
            code = static_cast<int16_t>(e.code());
            message = e.what();
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
            message = "unknown exception";
        }
        LogLocator::get()->log(code, std::string(where) + ": " + message);
        Dialogs::get().error(QStringLiteral("QK7300WS"), fromAnsi(message));
    } catch (...) {
        // Nothing more can be done about a failure while reporting a failure.
    }
}

void guarded(const char* where, const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (...) {
        reportHandlerFailure(where);
    }
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportHandlerFailure("Event handler");
        // False tells Qt that the receiver did not handle the event.
        return false;
    }
}

}  // namespace orvik::zk7300::gui
