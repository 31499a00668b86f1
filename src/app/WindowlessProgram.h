#pragma once
// The program without windows: parses the command line, takes the data folder for
// this process alone, sets up log, settings and language, runs the start-up of the
// main window's loader on a thread of its own (model, printer and device
// information, certificate check, unsent receipts, readiness) while the main thread
// runs the event loop, and stops cleanly on SIGTERM or SIGINT: the running bill
// ends, the model is torn down (the settings are not written), and the exit status
// is 0. The start-up and stop steps are the app units both programs share
// (ProgramFolder, StartUpLoader, ProgramStop, StopSignals).
//
// Exit statuses: 0 stopped by a signal; 1 refused (second instance, unusable data
// folder); 2 a fatal error (a missing library, the terminate file); 64 a bad
// command line.
#include "app/StopSignals.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvik::zk7300::app {

struct CommandLine {
    std::string dataFolder;  // --data DIR; empty: EKASA_DATA_DIR, else the program's folder
    std::string ask = "3";   // --ask yes|no|N
    uint32_t monthLastReceipt = 0;  // --month-last-receipt N (1 to 131069); 0: not given
    bool help = false;
};

// nullopt and a message for an unusable command line.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args, std::string& error);

const char* usageText();

int runWindowlessProgram(const CommandLine& commandLine);

}  // namespace orvik::zk7300::app
