#pragma once
// Printers for the device tests: a real link (TCP or pty) to the simulator, a
// scripted printer without any link, and a user interface that records notices.
#include "devices/ComPrinter.h"
#include "devices/Printer.h"
#include "devices/TcpPrinter.h"
#include "devices/support/LinkWait.h"
#include "devsim/DevSim.h"
#include "foundation/UserInterface.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace chdutest {

enum class Transport { Tcp, Pty };

inline const char* name(Transport t) { return t == Transport::Tcp ? "Tcp" : "Pty"; }

// The link of the transport to a simulator that already listens there.
inline std::unique_ptr<orvik::zk7300::dal::IPrinter> makeLink(Transport t, devsim::Simulator& sim, Clock* clock,
                                                               int readTimeoutMs = kLinkReadMs) {
    using namespace orvik::zk7300::dal;
    if (t == Transport::Tcp) {
        TcpPrinterConfig c;
        c.host = "127.0.0.1";
        c.port = sim.listenTcp();
        c.connectTimeout = 1000;
        c.readTimeout = readTimeoutMs;
        auto p = std::make_unique<TcpPrinter>(c.host, c.port, clock);
        p->setTimeouts({c.connectTimeout, c.readTimeout});
        p->setConfig(c.clone());
        return p;
    }
    ComPrinterConfig c;
    c.portName = sim.openPty();
    c.baud = 115200;
    c.handshake = 2;
    c.timeouts.readConstant = readTimeoutMs;
    auto p = std::make_unique<ComPrinter>(c, clock);
    p->setConfig(c.clone());
    return p;
}

// Waits in real time (for a real peer or thread) until the condition holds.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class RecordingUi final : public UserInterface {
public:
    RecordingUi() { UiLocator::set(this); }
    ~RecordingUi() override { UiLocator::set(nullptr); }
    void asyncNotify(const std::string& m) override { notify(m); }
    void notify(const std::string& m) override {
        std::lock_guard<std::mutex> l(mutex);
        notices.push_back(m);
    }
    bool ask(const std::string&) override { return false; }
    void error(const FmException&) override {}
    bool start() override { return true; }
    void end() override {}
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> l(mutex);
        return notices;
    }

private:
    std::mutex mutex;
    std::vector<std::string> notices;
};

}  // namespace chdutest
