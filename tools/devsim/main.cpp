// devsim: runs the device simulator until interrupted.
//   devsim tcp [port]   listens on 127.0.0.1 and prints the port
//   devsim pty          opens a pseudo-terminal and prints the slave's path
#include "devsim/DevSim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "tcp") != 0 && std::strcmp(argv[1], "pty") != 0)) {
        std::fprintf(stderr, "usage: devsim tcp [port] | devsim pty\n");
        return 2;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    devsim::Simulator sim;
    if (std::strcmp(argv[1], "tcp") == 0) {
        int port = argc > 2 ? std::atoi(argv[2]) : 0;
        std::printf("%d\n", sim.listenTcp(port));
    } else {
        std::printf("%s\n", sim.openPty().c_str());
    }
    std::fflush(stdout);
    while (!stopRequested) ::pause();
    sim.stop();
    return 0;
}
