// devsim: runs the device simulator until interrupted.
//   devsim tcp [port] [options]   listens on 127.0.0.1 and prints the port
//   devsim pty [options]          opens a pseudo-terminal and prints the slave's path
// Options:
//   --line chdu|7300       the printer line (default chdu)
//   --chdu-model M         the CHDU model of the information record
//   --chdu-version V       the CHDU firmware version of the information record
//   --record KEY=FILE      a CHDU record preloaded from a file (UI identity XML,
//                          UC authentication data, UA, UT)
//   --free-capacity N      free capacity of the CHDU in bytes
//   --receipt-digits 5|6   digits of the number in the CHDU's last-receipt text (default 6;
//                          5 gives the 11 characters a device reports: YYMMDD and 5 digits)
//   --chdu-file FILE       the CHDU's contents kept in FILE after every record write and
//                          read back at start when FILE exists (they then win over the
//                          options above), so the simulator started again keeps its receipts
//   --process-date D       the CHDU's last processing date YYYYMMDD
//   --error-receipt ID[=FILE]  an error receipt with the data kept for it
//   --paper FILE           every print the CHDU takes appended to FILE as it arrives
//                          (the printer's own bytes: code page 852 with its commands)
//   --control              a control port on 127.0.0.1 (printed as "control PORT"
//                          on the second line); commands in SimControl.h
#include "devsim/ChduFile.h"
#include "devsim/DevSim.h"
#include "devsim/SimControl.h"
#include "LineControl.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

int usage() {
    std::fprintf(stderr,
                 "usage: devsim tcp [port] [options] | devsim pty [options]\n"
                 "options: --line chdu|7300  --chdu-model M  --chdu-version V  --record KEY=FILE\n"
                 "         --free-capacity N  --process-date YYYYMMDD  --error-receipt ID[=FILE]  --paper FILE\n"
                 "         --receipt-digits 5|6  --chdu-file FILE  --store-key FILE  --control\n"
                 "--store-key keeps the secure store's key in FILE (made at the first start) and\n"
                 "--chdu-file the CHDU's receipts and records, so a simulator started again is the\n"
                 "same device to the program\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "tcp") != 0 && std::strcmp(argv[1], "pty") != 0)) return usage();
    const bool tcp = std::strcmp(argv[1], "tcp") == 0;
    int port = 0;
    devsim::Line line = devsim::Line::Chdu;
    std::string model, version;
    std::map<std::string, std::string> records;
    std::string freeCapacity, processDate, errorReceipt, paper, chduFile;
    std::size_t receiptDigits = 6;
    bool control = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--line" && i + 1 < argc) {
            std::string v = argv[++i];
            if (v == "7300")
                line = devsim::Line::Zk7300;
            else if (v != "chdu")
                return usage();
        } else if (a == "--chdu-model" && i + 1 < argc) {
            model = argv[++i];
        } else if (a == "--chdu-version" && i + 1 < argc) {
            version = argv[++i];
        } else if (a == "--record" && i + 1 < argc) {
            std::string v = argv[++i];
            auto eq = v.find('=');
            if (eq == std::string::npos) return usage();
            std::ifstream in(v.substr(eq + 1), std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "devsim: cannot read %s\n", v.substr(eq + 1).c_str());
                return 2;
            }
            records[v.substr(0, eq)] = std::string((std::istreambuf_iterator<char>(in)), {});
        } else if (a == "--free-capacity" && i + 1 < argc) {
            freeCapacity = argv[++i];
        } else if (a == "--receipt-digits" && i + 1 < argc) {
            std::string v = argv[++i];
            if (v != "5" && v != "6") return usage();
            receiptDigits = v == "5" ? 5 : 6;
        } else if (a == "--chdu-file" && i + 1 < argc) {
            chduFile = argv[++i];
        } else if (a == "--process-date" && i + 1 < argc) {
            processDate = argv[++i];
        } else if (a == "--error-receipt" && i + 1 < argc) {
            errorReceipt = argv[++i];
        } else if (a == "--store-key" && i + 1 < argc) {
            ::setenv("DEVSIM_STORE_KEY_FILE", argv[++i], 1);
        } else if (a == "--paper" && i + 1 < argc) {
            paper = argv[++i];
        } else if (a == "--control") {
            control = true;
        } else if (tcp && i == 2 && a.rfind("--", 0) != 0) {
            port = std::atoi(a.c_str());
        } else {
            return usage();
        }
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    devsim::Simulator sim(line);
    sim.with([&](devsim::SimState& s) {
        if (!model.empty()) s.chdu.model = model;
        if (!version.empty()) s.chdu.version = version;
        for (const auto& [key, data] : records) s.chdu.records[key] = data;
    });
    auto applied = [&](const std::string& line) {
        if (devsim::answer(sim, line).rfind("OK", 0) == 0) return true;
        std::fprintf(stderr, "devsim: %s refused\n", line.c_str());
        return false;
    };
    if (!freeCapacity.empty() && !applied("capacity " + freeCapacity)) return 2;
    if (!processDate.empty() && !applied("processdate " + processDate)) return 2;
    if (!errorReceipt.empty()) {
        auto eq = errorReceipt.find('=');
        std::string line = "errorreceipt " + errorReceipt.substr(0, eq);
        if (eq != std::string::npos) line += " " + errorReceipt.substr(eq + 1);
        if (!applied(line)) return 2;
    }
    bool loaded = true;
    std::string loadError;
    sim.with([&](devsim::SimState& s) {
        auto& c = s.chdu;
        c.receiptDigits = receiptDigits;
        if (c.lastReceipt.size() == 12 && receiptDigits == 5) c.lastReceipt.erase(6, 1);
        if (!chduFile.empty() && std::ifstream(chduFile)) loaded = devsim::loadChdu(c, chduFile, loadError);
        c.file = chduFile;
    });
    if (!loaded) {
        std::fprintf(stderr, "devsim: %s\n", loadError.c_str());
        return 2;
    }
    if (tcp)
        std::printf("%d\n", sim.listenTcp(port));
    else
        std::printf("%s\n", sim.openPty().c_str());
    peercontrol::LineControl controlPort([&sim](const std::string& line) { return devsim::answer(sim, line); });
    if (control) std::printf("control %d\n", controlPort.listen());
    std::fflush(stdout);
    if (paper.empty()) {
        while (!stopRequested) ::pause();
    } else {
        // The paper roll: each print after a cut line. A print can still grow (a
        // receipt's print data comes in parts), so the roll is the whole text so far
        // and only what is new is appended.
        std::size_t written = 0;
        while (!stopRequested) {
            std::string roll;
            for (const auto& slip : devsim::slips(sim))
                roll += "\r\n---------------- " + slip.command + " " + slip.id + " ----------------\r\n" + slip.data;
            if (roll.size() > written) {
                std::ofstream(paper, std::ios::binary | std::ios::app).write(roll.data() + written,
                                                                           static_cast<std::streamsize>(roll.size() - written));
                written = roll.size();
            }
            ::usleep(200000);
        }
    }
    controlPort.stop();
    sim.stop();
    return 0;
}
