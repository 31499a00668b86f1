#pragma once
// The device simulator: a printer with its CHDU and secure store, reached over a TCP
// listener on 127.0.0.1 or over a pseudo-terminal. Tests run it in-process; the
// devsim program wraps it for manual use.
#include "devsim/ChduPersonality.h"
#include "devsim/Zk7300Personality.h"
#include "devsim/SecureStore.h"
#include "devsim/SimIo.h"
#include "devsim/SimState.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace devsim {

enum class Line { Chdu, Zk7300 };

class Simulator {
public:
    explicit Simulator(Line line = Line::Chdu, int readTimeoutMs = 2000);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Listens on 127.0.0.1 (port 0: any free port); returns the port.
    int listenTcp(int port = 0);
    // Opens a pseudo-terminal; returns the slave's path.
    std::string openPty();
    void stop();

    // Runs fn with the device's contents and faults under the lock.
    void with(const std::function<void(SimState&)>& fn);
    // Sends bytes to the host unasked (the printer's own requests, stray bytes).
    void push(const std::string& bytes);
    Transcript& transcript() { return transcript_; }
    SecureStore& store() { return store_; }

private:
    void serveTcp();
    void servePty();
    void serveFd(int fd);

    SimState state_;
    SecureStore store_;
    std::unique_ptr<Personality> personality_;
    Transcript transcript_;
    std::atomic<bool> stop_{false};
    int readTimeoutMs_;
    int listenFd_ = -1;
    int ptyMaster_ = -1, ptySlave_ = -1;
    std::thread tcpThread_, ptyThread_;
};

}  // namespace devsim
