// The windowless receipt manager. See WindowlessProgram.h.
#include "app/WindowlessProgram.h"

#include <cstdio>

int main(int argc, char** argv) {
    using namespace orvik::zk7300::app;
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
    return runWindowlessProgram(*commandLine);
}
