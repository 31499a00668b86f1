// The windowed receipt manager. See GuiProgram.h.
#include "app/ProgramSession.h"
#include "gui/main/GuiProgram.h"

int main(int argc, char** argv) {
    using namespace orvik::zk7300;
    // argc is captured by reference because Qt's application object keeps referring to it while it
    // lives.
    return app::programMain(argc, argv, [&argc, argv](const app::CommandLine& commandLine) {
        return gui::runWindowedProgram(commandLine, argc, argv);
    });
}
