#include "app/ProgramFolder.h"

#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "delivery/ExternalMailClient.h"
#include "foundation/Files.h"
#include "foundation/Languages.h"
#include "foundation/Log.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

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

std::string openDataFolder(const std::string& dataFolder) {
    if (!dataFolder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dataFolder, ec);
        setApplicationDirectory(dataFolder);
    }
    std::string folder = applicationDirectory();
    if (!isDirectory(folder)) {
        std::fprintf(stderr, "The data folder %s does not exist and cannot be made.\n", folder.c_str());
        return {};
    }
    return folder;
}

bool loadProgramSettings(const std::string& folder) {
    ConfigLocator::get(std::make_shared<FileConfigStorage>((std::filesystem::path(folder) / "config.ini").string()));
    bool loaded = ConfigLocator::load();
    auto cfg = ConfigLocator::get();
    if (cfg->billDelete) deleteStaleInputFile(cfg->paths.inputPath);
    Lang::setLanguage(cfg->lang);
    return loaded;
}

bool writeFirmwareScript(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return true;
    std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << kFirmwareScript;
        if (!out.flush()) return false;
    }
    ::chmod(temporary.c_str(), 0755);
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

void prepareProgramFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    for (const char* name : {"mail", "CHDU7300_FW", "CERT"}) {
        std::error_code ec;
        fs::create_directories(fs::path(folder) / name, ec);
        if (ec) note(-1104, "Folder " + (fs::path(folder) / name).string() + ": " + ec.message());
    }
    if (!dal::prepareMailDelivery(folder)) note(-1104, "Folder mail or sendEmail.bat in " + folder);
    std::string script = (fs::path(folder) / "CHDU7300_FW" / "CHDU7300_FWUPD.bat").string();
    if (!writeFirmwareScript(script)) note(-1104, "The firmware script " + script + " could not be written");
}

bool isTrustedScript(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == ::getuid() || st.st_uid == 0) &&
           !(st.st_mode & (S_IWGRP | S_IWOTH));
}

void runStartScript(const std::string& folder, std::chrono::seconds limit) {
    std::string path = (std::filesystem::path(folder) / "startApp.bat").string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;  // none: nothing to run
    if (!isTrustedScript(path)) {
        note(0, "startApp.bat skipped: not a regular file of this user or root, or writable by others");
        return;
    }
    char sh[] = "/bin/sh";
    std::string arg = path;
    char* argv[] = {sh, arg.data(), nullptr};
    pid_t pid = 0;
    if (int rc = ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ); rc != 0) {
        note(-999, std::string("startApp.bat could not be started: ") + std::strerror(rc));
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            note(-999, std::string("startApp.bat: ") + std::strerror(errno));
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            note(-999, "startApp.bat did not end within " + std::to_string(limit.count()) + " s and was stopped");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status))
        note(0, "startApp.bat ended with status " + std::to_string(WEXITSTATUS(status)));
    else
        note(0, "startApp.bat ended by signal " + std::to_string(WTERMSIG(status)));
}

void deleteStaleInputFile(const std::string& path) {
    std::error_code ec;
    auto st = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(st)) return;
    if (!std::filesystem::is_regular_file(st)) {
        note(0, "The input file " + path + " is not a regular file; it is left alone");
        return;
    }
    if (std::filesystem::remove(path, ec))
        note(0, "The input file left from before was deleted: " + path);
    else if (ec)
        note(-999, "The input file " + path + " could not be deleted: " + ec.message());
}

}  // namespace orvik::zk7300::app
