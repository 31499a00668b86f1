#pragma once
// What both programs set up once the data folder is theirs (its lock taken), in this
// order, and take down in the reverse order when the run ends: the log file of the
// folder, the folder's own files (and, for the windowed program, the site's start-up
// script), the clock every wait goes through, and the settings of config.ini. The
// session outlives everything the run makes after it, so whatever logs or waits
// while the windows, the model and the QR module go still reaches the log and the
// clock. The shared start of both `main`s (stop signals, command line) is here too.
#include "app/ConsoleLog.h"
#include "app/StoppableClock.h"
#include "app/WindowlessProgram.h"

#include <cstdint>
#include <functional>
#include <string>

namespace orvik::zk7300::app {

struct SessionOptions {
    // How the start line names the program ("without windows", "with windows").
    std::string kind;
    // The site's start-up script of the folder runs after the folder is prepared.
    bool runStartScript = false;
    // --month-last-receipt: the current month's last receipt number as the operator
    // read it (0: none), noted in the sales database so numbering goes on after it.
    uint32_t monthLastReceipt = 0;
};

class ProgramSession {
public:
    ProgramSession(std::string folder, const SessionOptions& options);
    ~ProgramSession();
    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    const std::string& folder() const noexcept { return folder_; }
    StoppableClock& clock() noexcept { return clock_; }
    // Whether config.ini was there and read (loadProgramSettings).
    bool settingsLoaded() const noexcept { return settingsLoaded_; }
    // Why the site's start-up script was refused (runStartScript); empty when it ran,
    // is missing or was not to be run.
    const std::string& startScriptRefusal() const noexcept { return startScriptRefusal_; }

private:
    void noteMonthLastReceipt(uint32_t number);

    std::string folder_;
    ConsoleLog log_;
    StoppableClock clock_;
    bool settingsLoaded_ = false;
    std::string startScriptRefusal_;
};

// The `main` of both programs: the stop signals blocked before any thread starts,
// the command line parsed (a bad one: the reason and the usage on stderr, 64; --help:
// the usage, 0), then `run` with it.
int programMain(int argc, char** argv, const std::function<int(const CommandLine&)>& run);

}  // namespace orvik::zk7300::app
