#include "app/ProgramFolder.h"

#include "app/ConsoleLog.h"

#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "delivery/ExternalMailClient.h"
#include "foundation/CodePage.h"
#include "foundation/FileReplace.h"
#include "foundation/Files.h"
#include "foundation/Languages.h"
#include "foundation/Log.h"
#include "foundation/OwnEntry.h"
#include "foundation/TrustedPrograms.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orvik::zk7300::app {

namespace {

void note(int16_t code, const std::string& text) { LogLocator::get()->log(code, text); }

// The firmware update: flashes the CHDU, then shows its status; both outputs go to
// fwupd.log beside the script.
const char* const kFirmwareScript = R"SH(#!/bin/sh
# CHDU7300 Firmware update SW
# usage: CHDU7300_FWUPD.bat PORT BAUD FIRMWARE_FILE
# Napalenie firmware CHDU7300: flashes the firmware file, then reads the CHDU status.
dir=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
service="$dir/CHDU7300_fwupd"
log="$dir/fwupd.log"
comport="$1"
paramBaud="$2"
chdu_fw="$3"
if [ "$#" -lt 3 ]; then
  echo "usage: $0 PORT BAUD FIRMWARE_FILE" >>"$log"
  exit 2
fi
if [ ! -x "$service" ]; then
  echo "Program CHDU7300_fwupd neexistuje, ukoncujem napalovanie" >>"$log"
  exit 1
fi
if [ ! -f "$chdu_fw" ]; then
  echo "subor $chdu_fw: Subor neexistuje, prerusujem napalovanie" >>"$log"
  exit 1
fi
"$service" --chdu-port "$comport" --chdu-baud-rate "$paramBaud" unit-sfw-upgrade "$chdu_fw" >>"$log" 2>&1
status=$?
echo "Vycitane udaje z CHDU" >>"$log"
"$service" --chdu-port "$comport" --chdu-baud-rate "$paramBaud" unit-status >>"$log" 2>&1
exit $status
)SH";

}  // namespace

void tellStartRefusal(const std::string& folder, const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    // Into the folder's errorLog.txt only when that is a plain file of this user (or
    // made now): a refused folder may be another account's, and its entries may lead
    // anywhere.
    const std::string path = (std::filesystem::path(folder) / "errorLog.txt").string();
    const int fd = openOwnFile(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) return;
    const std::string line = FileLog::formatLine(static_cast<long long>(::time(nullptr)), -1104, pathToAnsi(text));
    (void)writeAllAt(fd, line, 0);  // O_APPEND: at the end whatever the offset
    ::close(fd);
}

namespace {

// The start refused on a folder it must not write into: told on stderr and, for a
// box, in `refusal`; nothing is written into the folder.
std::string refuseFolder(const std::string& text, std::string* refusal) {
    std::fprintf(stderr, "%s\n", text.c_str());
    if (refusal) *refusal = text;
    return {};
}

std::string notReachedSafely(const std::string& folder, const std::string& why) {
    return "The data folder " + folder + " is not reached safely: " + why +
           "; the program does not start on it. Use a folder whose path only this user (uid " +
           std::to_string(::geteuid()) + ") or root can change.";
}

// The missing levels of the data folder `dataFolder`, made one at a time (0700 under
// the program's umask), each relative to the one before (mkdirat, then openat with
// O_NOFOLLOW), beginning at the deepest folder that is there, reached and judged by
// the trust rule: nothing is made where another account could turn the way, and a
// link that appears meanwhile at a missing name is never followed. Why a level could
// not be made safely; empty when they were made or none was missing (a failure to
// make one is left to the look at the folder that follows).
std::string makeMissingLevels(const std::string& dataFolder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path given = fs::absolute(dataFolder, ec);
    if (ec) return {};
    std::vector<fs::path> names;
    for (const fs::path& name : given.relative_path())
        if (!name.empty() && name != ".") names.push_back(name);
    // The deepest folder that is there, as its name is spelled (no ".." taken away).
    size_t there = names.size();
    auto prefix = [&](size_t count) {
        fs::path p = given.root_path();
        for (size_t i = 0; i < count; ++i) p /= names[i];
        return p;
    };
    while (there > 0 && !fs::exists(fs::symlink_status(prefix(there), ec))) --there;
    if (there == names.size()) return {};
    for (size_t i = there; i < names.size(); ++i)
        if (names[i] == "..") return {};  // not made: the look that follows says it is missing
    trust::ReachedFolder folder(prefix(there).string(), trust::FolderEnd::judged);
    if (!folder.reached()) return folder.why();
    int current = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    for (size_t i = there; i < names.size() && current >= 0; ++i) {
        const std::string name = names[i].string();
        if (::mkdirat(current, name.c_str(), 0777) != 0 && errno != EEXIST) break;
        const int next = ::openat(current, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        std::string why;
        if (next < 0)
            why = (prefix(i + 1)).string() + " could not be made as a folder: " + std::strerror(errno);
        else if (::fstat(next, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)))
            why = "the folder " + prefix(i + 1).string() + " appeared meanwhile and is not this user's alone";
        ::close(current);
        current = next;
        if (!why.empty()) {
            if (current >= 0) ::close(current);
            return why;
        }
    }
    if (current >= 0) ::close(current);
    return {};
}

// The data folder named by --data or EKASA_DATA_DIR; otherwise it is the program's own.
bool dataFolderNamed(const std::string& dataFolder) {
    const char* env = std::getenv("EKASA_DATA_DIR");
    return !dataFolder.empty() || (env && *env);
}

}  // namespace

std::string openDataFolder(const std::string& dataFolder, std::string* refusal, bool* narrowed) {
    namespace fs = std::filesystem;
    if (narrowed) *narrowed = false;
    // Everything the program makes from here on is its user's alone: the sales
    // database, the exchanged XML, the raw bills with customers' addresses, the logs
    // and the outbox are no business of the machine's other accounts.
    ::umask(077);
    if (!dataFolder.empty()) {
        if (const std::string why = makeMissingLevels(dataFolder); !why.empty())
            return refuseFolder(notReachedSafely(dataFolder, why), refusal);
        setApplicationDirectory(dataFolder);
    }
    std::string folder = applicationDirectory();
    // The folder is resolved once, one name at a time with no link followed by the
    // kernel (foundation/TrustedPrograms.h): the way to it (links and folders up to the
    // root this user's or root's, none open to others unless sticky) is judged on what
    // that resolution reached, and so are its owner, its mode and the narrowing below.
    // The program opens its files by name, so nobody else may turn a link or swap a
    // folder on the way to another folder; a name that no longer leads to the folder
    // judged is refused, never followed.
    const trust::ReachedFolder reached(folder, trust::FolderEnd::leftToCaller);
    if (!reached.reached() && reached.error() == ENOENT) {
        std::fprintf(stderr, "The data folder %s does not exist and cannot be made.\n", folder.c_str());
        return {};
    }
    if (!reached.reached()) return refuseFolder(notReachedSafely(folder, reached.why()), refusal);
    const struct stat& st = reached.status();
    // Nothing is changed or written before the folder's owner and its path have
    // passed: a refused folder may be another account's, or reached through a way
    // another account can turn to a folder of its choice.
    //
    // The settings (the printer's address, the eKasa server, the accounts' password
    // hashes), the lock and the logs are trusted as this user's own: a folder another
    // account owns could hand the program any of them.
    if (st.st_uid != ::geteuid()) {
        return refuseFolder("The data folder " + folder + " belongs to another user (uid " +
                                std::to_string(st.st_uid) +
                                "); the program does not start on it: that user could put settings, a lock or "
                                "programs there. Use a folder of this user (uid " + std::to_string(::geteuid()) + ").",
                            refusal);
    }
    // The program's own folder (no data folder named) is shared with whatever else was
    // installed beside it: it is never narrowed nor filled while others may use it.
    if ((st.st_mode & 077) != 0 && !dataFolderNamed(dataFolder)) {
        return refuseFolder("The program's folder " + folder + " can be used by other users (mode " +
                                modeText(st.st_mode) +
                                "); the program does not keep its data there. Name a data folder of this user: "
                                "--data DIR or EKASA_DATA_DIR.",
                            refusal);
    }
    // A folder an earlier version left open to others is made this user's alone; what
    // it holds is then out of their reach too. The mode is changed on the folder judged
    // (a descriptor opened from the resolution's own), whatever its name leads to now.
    std::string narrowing;
    int16_t narrowingCode = 0;
    bool open = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if ((st.st_mode & 077) != 0) {
        const std::string mode = modeText(st.st_mode);
        const int fd = ::openat(reached.fd(), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool done = fd >= 0 && ::fchmod(fd, 0700) == 0;
        const int error = errno;
        if (fd >= 0) ::close(fd);
        narrowingCode = done ? 0 : -1104;
        narrowing = done ? "The data folder " + folder + " could be used by other users (mode " + mode +
                               "); it is now its owner's alone (0700)"
                         : "The data folder " + folder + " could be used by other users (mode " + mode +
                               ") and could not be narrowed: " + std::strerror(error);
        if (done) open = false;
        if (done && narrowed) *narrowed = true;
    }
    if (open && !(st.st_mode & S_ISVTX))
        return refuseFolder(notReachedSafely(folder, "other users may write into the folder " + folder), refusal);
    if (const std::string why = reached.nameLeadsHere(folder); !why.empty())
        return refuseFolder(notReachedSafely(folder, why), refusal);
    if (!narrowing.empty())
        ConsoleLog((fs::path(folder) / "errorLog.txt").string()).log(narrowingCode, pathToAnsi(narrowing));
    return folder;
}

namespace {

// The folder of a file a setting names (the journal, the input file).
std::string folderOfFile(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

// The folders the settings name, each judged once at the start: one that another
// account could turn is named with what to change (nothing is then written or deleted
// there: each write judges it again).
void judgeSettingFolders(const AppConfig& cfg) {
    const std::pair<const char*, std::string> folders[] = {{"infoPath", cfg.paths.infoPath},
                                                           {"outPath", folderOfFile(cfg.paths.outPath)},
                                                           {"inputPath", folderOfFile(cfg.paths.inputPath)}};
    for (const auto& [setting, folder] : folders) {
        const trust::ReachedFolder reached(folder, trust::FolderEnd::shared);
        if (!reached.reached() && reached.error() == ENOENT) continue;  // the start's probe tells it
        const std::string why = reached.reached() ? reached.nameLeadsHere(folder) : reached.why();
        if (!why.empty()) note(-1104, trust::sharedFolderRefusal(setting, folder, why));
    }
}

}  // namespace

bool loadProgramSettings(const std::string& folder) {
    ConfigLocator::get(std::make_shared<FileConfigStorage>((std::filesystem::path(folder) / "config.ini").string()));
    bool loaded = ConfigLocator::load();
    auto cfg = ConfigLocator::get();
    judgeSettingFolders(*cfg);
    if (cfg->billDelete) deleteStaleInputFile(cfg->paths.inputPath);
    Lang::setLanguage(cfg->lang);
    return loaded;
}

bool writeFirmwareScript(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return true;
    // Made here or not at all: never through a link or over a file that appeared
    // meanwhile. Runnable by this user only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return false;
    const std::string_view text(kFirmwareScript);
    const bool written = writeAllAt(fd, text, 0) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) ::unlink(path.c_str());
    return written;
}

void prepareProgramFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    for (const char* name : {"mail", "CHDU7300_FW", "CERT"}) {
        std::string why;
        if (!makeOwnFolder((fs::path(folder) / name).string(), &why)) note(-1104, "Folder " + why);
    }
    if (!dal::prepareMailDelivery(folder)) note(-1104, "Folder mail or sendEmail.bat in " + folder);
    std::string script = (fs::path(folder) / "CHDU7300_FW" / "CHDU7300_FWUPD.bat").string();
    if (!writeFirmwareScript(script)) note(-1104, "The firmware script " + script + " could not be written");
}

std::string runStartScript(const std::string& folder, std::chrono::seconds limit) {
    std::string path = (std::filesystem::path(folder) / "startApp.bat").string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};  // none: nothing to run
    const trust::TrustedFile script(path);
    if (!script.trusted()) {
        // The site counts on what the script does at the start: its refusal is an error.
        const std::string refusal = "startApp.bat was not run: " + script.why();
        note(-999, refusal);
        return refusal;
    }
    // The script checked is the one run: the shell reads it from the descriptor.
    const pid_t pid = trust::startTrustedScript(script, {});
    if (pid < 0) {
        note(-999, std::string("startApp.bat could not be started: ") + std::strerror(-pid));
        return {};
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            note(-999, std::string("startApp.bat: ") + std::strerror(errno));
            return {};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            note(-999, "startApp.bat did not end within " + std::to_string(limit.count()) + " s and was stopped");
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status))
        note(0, "startApp.bat ended with status " + std::to_string(WEXITSTATUS(status)));
    else
        note(0, "startApp.bat ended by signal " + std::to_string(WTERMSIG(status)));
    return {};
}

void deleteStaleInputFile(const std::string& path) {
    std::error_code ec;
    auto st = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(st)) return;
    // Deleted only where no other account can turn the way to it, and in the folder
    // reached and judged (relative to it, never by name after the check).
    const std::string folder = folderOfFile(path);
    const trust::ReachedFolder reached(folder, trust::FolderEnd::shared);
    if (const std::string why = reached.reached() ? reached.nameLeadsHere(folder) : reached.why(); !why.empty()) {
        note(-999, "The input file " + path + " is left alone: " + trust::sharedFolderRefusal("inputPath", folder, why));
        return;
    }
    const std::string name = std::filesystem::path(path).filename().string();
    struct stat there {};
    if (::fstatat(reached.fd(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISREG(there.st_mode)) {
        note(0, "The input file " + path + " is not a regular file; it is left alone");
        return;
    }
    if (::unlinkat(reached.fd(), name.c_str(), 0) == 0)
        note(0, "The input file left from before was deleted: " + path);
    else if (errno != ENOENT)
        note(-999, "The input file " + path + " could not be deleted: " + std::strerror(errno));
}

}  // namespace orvik::zk7300::app
