// The windowless receipt manager. See WindowlessProgram.h.
#include "app/ProgramSession.h"
#include "app/WindowlessProgram.h"

int main(int argc, char** argv) {
    using namespace orvik::zk7300::app;
    return programMain(argc, argv, [](const CommandLine& commandLine) { return runWindowlessProgram(commandLine); });
}
