#pragma once
// The windowed program (ekasa-gui): the same command line and data folder rules as
// ekasa; one instance per data folder (a second start asks the first to show its
// main window, says so and exits 1); the visual style; log, settings and language;
// the QR data module; the main and progress windows; the event loop; the stop on the
// close command, a fatal code (status 2) or SIGTERM/SIGINT.
#include "app/WindowlessProgram.h"

namespace orvik::zk7300::gui {

int runWindowedProgram(const app::CommandLine& commandLine, int& argc, char** argv);

}  // namespace orvik::zk7300::gui
