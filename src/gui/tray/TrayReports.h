#pragma once
// The texts of three tray commands, built from their sources alone so that each
// layout is checked without a device: the fiscal printer's CHDU status document, the
// printer's real-time status document and the remote-session data of the program's
// login session.
#include <QString>

#include <optional>
#include <string>

namespace orvik::zk7300::gui {

// The Slovak CHDU report of the fiscal printer's status document (JSON); a text that
// is no JSON, or a key that is missing, leaves its value empty.
QString chduStatusReport(const std::string& document);

// The printer status report of the real-time status document; `warning` when the
// printer is offline or busy.
struct PrinterStatusReport {
    QString text;
    bool warning = false;
};
PrinterStatusReport printerStatusReport(const std::string& document);

// What the session says about itself; a source that is missing is empty (nullopt for
// the environment variables).
struct RemoteSessionSources {
    std::optional<std::string> sshConnection;  // SSH_CONNECTION
    std::optional<std::string> sshClient;      // SSH_CLIENT
    std::optional<std::string> sessionId;      // XDG_SESSION_ID
    std::string domain;
    std::string userName;
    std::string workingDirectory;
    std::string program;
};
// The sources of this process.
RemoteSessionSources currentRemoteSession();
// "TS Client Info", the client's address, the session's address and the client record.
QString remoteSessionText(const RemoteSessionSources& sources);

}  // namespace orvik::zk7300::gui
