// The windowed receipt manager. See GuiProgram.h.
#include "gui/main/GuiProgram.h"

#include <cstdio>

int main(int argc, char** argv) {
    using namespace orvik::zk7300;
    app::blockStopSignals();
    std::string error;
    auto commandLine = app::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!commandLine) {
        std::fprintf(stderr, "%s\n%s", error.c_str(), app::usageText());
        return 64;
    }
    if (commandLine->help) {
        std::fputs(app::usageText(), stdout);
        return 0;
    }
    return gui::runWindowedProgram(*commandLine, argc, argv);
}
