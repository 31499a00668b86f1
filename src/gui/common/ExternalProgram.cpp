#include "gui/common/ExternalProgram.h"

#include "foundation/Log.h"
#include "foundation/TrustedPrograms.h"
#include "gui/common/TextBridge.h"

#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

namespace orvik::zk7300::gui {

namespace {

void note(const std::string& text) {
    if (Log* log = LogLocator::get()) log->log(0, text);
}

}  // namespace

ExternalStart startExternalProgram(const std::string& path, const QString& caption) {
    if (path.empty()) {
        note("External program " + toAnsi(caption) + ": no path defined");
        return {false, QStringLiteral("There is no path defined for PROGRAM: ") + caption};
    }
    const QString file = fromAnsi(path);
    const QFileInfo info(file);
    if (!info.exists()) {
        note("External program: " + path + " does not exist");
        return {false, QStringLiteral("File: '") + file + QStringLiteral("' does not exist")};
    }
    // Only a program named by its full path: a relative name would be looked up in
    // the search path or the working folder, which the settings do not decide.
    if (!info.isAbsolute() || !info.isFile() || !info.isExecutable()) {
        note("External program: " + path + " is not an executable file given by its full path; not started");
        return {false, QStringLiteral("File: '") + file + QStringLiteral("' is not a program given by its full path")};
    }
    // Only a program no other user can have put there or changed, started from the
    // descriptor that was checked (a swap after the check starts nothing else).
    const trust::TrustedFile checked(path);
    if (!checked.trusted()) {
        note("External program: " + path + " not started: " + checked.why());
        return {false, QStringLiteral("File: '") + file + QStringLiteral("' is not trusted: ") + fromAnsi(checked.why())};
    }
    const int inherited = checked.inheritableCopy();
    qint64 pid = 0;
    const bool started =
        inherited >= 0 &&
        QProcess::startDetached(QString::fromStdString(trust::descriptorPath(inherited)), QStringList(), QString(), &pid);
    if (inherited >= 0) ::close(inherited);
    if (!started) {
        note("External program: " + path + " could not be started");
        return {false, QStringLiteral("File: '") + file + QStringLiteral("' could not be started")};
    }
    note("External program started: " + path + " (process " + std::to_string(pid) + ")");
    return {true, {}};
}

}  // namespace orvik::zk7300::gui
