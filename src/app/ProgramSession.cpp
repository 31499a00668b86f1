#include "app/ProgramSession.h"

#include "app/ProgramFolder.h"
#include "app/StopSignals.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/Log.h"
#include "app/ProgramNotes.h"
#include "foundation/Version.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace orvik::zk7300::app {

ProgramSession::ProgramSession(std::string folder, const SessionOptions& options)
    : folder_(std::move(folder)), log_((std::filesystem::path(folder_) / "errorLog.txt").string()) {
    LogLocator::set(&log_);
    // The folders, the mail client and the firmware script.
    prepareProgramFolder(folder_);
    if (options.runStartScript) startScriptRefusal_ = runStartScript(folder_);
    ClockLocator::set(&clock_);
    settingsLoaded_ = loadProgramSettings(folder_);
    LogLocator::get()->log(0, std::string(kProgramName) + " " + kProgramVersion + " " + options.kind +
                                  "; data folder " + pathToAnsi(folder_));
}

ProgramSession::~ProgramSession() {
    ClockLocator::set(nullptr);
    LogLocator::set(nullptr);
}

int programMain(int argc, char** argv, const std::function<int(const CommandLine&)>& run) {
    blockStopSignals();
    std::string error;
    auto commandLine = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!commandLine) {
        std::fprintf(stderr, "%s\n%s", error.c_str(), usageText());
        return 64;
    }
    if (commandLine->help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    return run(*commandLine);
}

}  // namespace orvik::zk7300::app
