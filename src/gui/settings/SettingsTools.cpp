/*
 * Carries out two actions for the settings window: a mail server test and the start of the
 * printer's firmware update script. The update passes a fixed series of checks, from folder and
 * script to firmware file, port and printer status, and a failed check ends it with a message and
 * its own result code. Only then is the printer disconnected and the script started as a detached
 * process. The hooks in FirmwareUpdatePorts replace the real port list and process start when they
 * are set.
 */
#include "gui/settings/SettingsTools.h"

#include "config/BusinessEntities.h"
#include "delivery/SmtpEmail.h"
#include "foundation/Log.h"
#include "foundation/SerialLine.h"
#include "foundation/TrustedPrograms.h"
#include "gui/common/Dialogs.h"
#include "gui/common/TextBridge.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>

namespace orvik::zk7300::gui {

namespace {

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

const QString kFirmwareCaption = QStringLiteral("Napálenie firmware");

// stat follows symbolic links, so a link to a regular file counts as one; an empty path does not.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Shows the message and returns the result unchanged, so a failed check can be a single return
// statement.
FirmwareUpdateResult stop(FirmwareUpdateResult result, const QString& text,
                          Dialogs::Icon icon = Dialogs::Icon::Warning) {
    Dialogs::Box box;
    box.caption = kFirmwareCaption;
    box.text = text;
    box.icon = icon;
    Dialogs::get().show(box);
    return result;
}

// True means only that the process was started. It runs detached, so its exit code is not seen
// here.
bool startWithQProcess(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& workingFolder) {
    QStringList args;
    for (const std::string& a : arguments) args << q(a);
    return QProcess::startDetached(q(program), args, q(workingFolder));
}

}  // namespace

// With an external mail client no connection is tried and the result is true. Otherwise a missing
// sender, a failed test and an exception all give false, and only the exception is logged. One
// dialog is shown in either case.
bool testMailServer(const EmailSettings& settings, const EmailFactory& makeSender) {
    bool ok = false;
    // The sender reads the external-client switch from the settings in memory, which
    // the test leaves alone: the switch on the page decides here, as it will once saved.
    if (settings.externClient) ok = true;
    else try {
        std::unique_ptr<dal::IEmail> sender =
            makeSender ? makeSender(settings) : std::make_unique<dal::SmtpEmail>(settings);
        ok = sender && sender->testConnection();
    } catch (const std::exception& e) {
        LogLocator::get()->log(-999, std::string("Mail server test: ") + e.what());
    }
    if (ok)
        Dialogs::get().information(QStringLiteral("E-mail"), QStringLiteral("Connection to mail server OK."));
    else
        Dialogs::get().warning(QStringLiteral("E-mail"), QStringLiteral("Connection to mail server FAILED."));
    return ok;
}

FirmwareUpdateResult runFirmwareUpdate(const FirmwareUpdateRequest& request, const FirmwareUpdatePorts& ports) {
    using R = FirmwareUpdateResult;
    const std::string folder = request.programFolder + "/" + kFirmwareFolder;
    const std::string script = folder + "/" + kFirmwareScript;
    if (!isFolder(folder)) return stop(R::NoFolder, QStringLiteral("Cannot find directory ") + q(folder));
    struct stat st {};
    // lstat looks at the entry itself, so even a link whose target is gone passes here and is left
    // to the file check below.
    if (::lstat(script.c_str(), &st) != 0)
        return stop(R::NoScript,
                    QStringLiteral("Program CHDU7300_FWUPD.bat nie je nainštalovaný v adresari CHDU7300_FW"),
                    Dialogs::Icon::Error);
    // The script, the flasher it runs and their folders: only files no other user can
    // have put there or changed. The script is started from the descriptor checked.
    const trust::TrustedFile checked(script, {request.programFolder});
    // The script runs the flasher by its name: it and every folder on its way are
    // checked here and again right before the start (the operator's answer may take
    // long); nobody but this user or root can then change what that name finds.
    auto distrustOf = [&]() -> std::string {
        // An empty text means no objection. The first reason found is kept and the later checks
        // are skipped; the flasher and the folder path are looked at anew on each call.
        std::string why = checked.why();
        struct stat flasherStat {};
        if (const std::string flasher = folder + "/" + kFirmwareFlasher;
            why.empty() && ::lstat(flasher.c_str(), &flasherStat) == 0)
            why = trust::TrustedFile(flasher).why();
        if (why.empty()) why = trust::pathDistrust(folder);
        return why;
    };
    auto refuse = [&](const std::string& distrust) {
        // Both texts go into one arg() call, so a path that itself contains %2 is not filled in a
        // second time.
        return stop(R::UntrustedScript,
                    QStringLiteral("Program %1 sa nespustí: nie je to obyčajný súbor tohto používateľa alebo "
                                   "správcu, alebo doň môžu zapisovať iní (%2).")
                        .arg(q(script), q(distrust)),
                    Dialogs::Icon::Error);
    };
    if (const std::string distrust = distrustOf(); !distrust.empty()) return refuse(distrust);
    if (request.firmwareFile.empty())
        return stop(R::NoFirmwareFile, QStringLiteral("Vyberte súbor s firmware CHDU7300."));
    if (!isRegularFile(request.firmwareFile))
        return stop(R::NoFirmwareFile, QStringLiteral("Súbor s firmware %1 neexistuje.").arg(q(request.firmwareFile)));
    std::vector<std::string> known;
    if (ports.serialPorts)
        known = ports.serialPorts();
    else
        listSerialPorts(&known);
    // The name must equal a listed one exactly, so an empty list refuses every port. It is later
    // passed to the script.
    if (std::find(known.begin(), known.end(), request.comPort) == known.end())
        return stop(R::UnknownPort,
                    QStringLiteral("Port tlačiarne %1 nie je sériový port tohto počítača.").arg(q(request.comPort)));

    try {
        const int status = ports.prepareChdu ? ports.prepareChdu() : 16;
        if (status != be::printerStatusReady) {
            const auto& texts = be::printerStatusTexts();
            auto text = texts.find(status);
            // A status without a text ends the update without asking, as there is nothing to show
            // the operator; a known one leaves the decision to them.
            if (text == texts.end())
                return stop(R::NoStatusText,
                            QStringLiteral("Neznámy stav tlačiarne %1: firmware sa nenapáli.").arg(status));
            if (!Dialogs::get().confirm(kFirmwareCaption, QStringLiteral("CHDU7300 nenájdené.\r\n") + fromAnsi(text->second) +
                                                              QStringLiteral(".\r\n\nPokračovať v napalovaní firmware?")))
                return R::Declined;
        }
    } catch (const std::exception& e) {
        // A status that could not be read is shown and does not stop the update.
        Dialogs::get().warning(kFirmwareCaption, fromAnsi(e.what()));
    }
    try {
        // Comes after the question, so an operator who declines keeps the printer connected. The
        // script needs the port free.
        if (ports.disconnectPrinter) ports.disconnectPrinter();
    } catch (...) {  // the script then reports the busy port itself
    }

    if (const std::string distrust = distrustOf(); !distrust.empty()) return refuse(distrust);
    const int inherited = checked.inheritableCopy();
    const std::vector<std::string> arguments = trust::shellScriptArguments(
        inherited, script, {request.comPort, std::to_string(request.baud), request.firmwareFile});
    // A negative descriptor skips the start altogether. The firmware folder becomes the script's
    // working folder.
    const bool started = inherited >= 0 && (ports.startDetached ? ports.startDetached("/bin/sh", arguments, folder)
                                                                 : startWithQProcess("/bin/sh", arguments, folder));
    // The started process has its own copy by now; closing this one before the start would leave
    // it nothing to read.
    if (inherited >= 0) ::close(inherited);
    LogLocator::get()->log(started ? 0 : -999, std::string("Firmware update ") + (started ? "started: " : "not started: ") +
                                                   script + " " + request.comPort + " " +
                                                   std::to_string(request.baud) + " " + request.firmwareFile);
    if (!started)
        return stop(R::NotStarted,
                    QStringLiteral("Program CHDU7300_FWUPD.bat nie je nainštalovaný v adresari CHDU7300_FW"),
                    Dialogs::Icon::Error);
    // Reports the start, not the end of the flashing, which goes on in the other process.
    Dialogs::get().information(kFirmwareCaption,
                               QStringLiteral("Po napálení firmware CHDU zatvorte a spustite aplikáciu QK7300WS."));
    return R::Started;
}

}  // namespace orvik::zk7300::gui
