#pragma once
// The tray's external programs (EXT_PROG "0" to "2"): each one started as a program of
// its own, never through a shell, without arguments, so that a path holding blanks,
// ";" or quotes is one file name and nothing else.
#include <QString>

#include <string>

namespace orvik::zk7300::gui {

struct ExternalStart {
    bool started = false;
    // The cashier's message when nothing was started.
    QString message;
};

// Starts the program at `path` detached, without arguments, when it is an absolute
// path of a regular executable file that passes the trust rule
// (foundation/TrustedPrograms.h); it is started from the descriptor that was checked.
// `caption` names the menu item in the message of an empty path. Every start and
// refusal is logged.
ExternalStart startExternalProgram(const std::string& path, const QString& caption);

}  // namespace orvik::zk7300::gui
