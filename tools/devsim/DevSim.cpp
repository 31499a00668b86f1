/*
 * Runs a simulated device on background threads: a TCP listener or a pseudo-terminal supplies a
 * descriptor, serveFd() wraps it in a SimIo, and the personality chosen at construction talks over
 * it. Device contents, faults and the transcript belong to the Simulator, so they outlive a
 * connection and a stop() followed by listenTcp(). Tests reach the contents through with(), under
 * the mutex in state_.
 */
#include "devsim/DevSim.h"

#include "LineControl.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace devsim {

Simulator::Simulator(Line line, int readTimeoutMs) : store_(state_), readTimeoutMs_(readTimeoutMs) {
    if (line == Line::Zk7300)
        personality_ = std::make_unique<Zk7300Personality>(state_);
    else
        personality_ = std::make_unique<ChduPersonality>(state_, store_);
}

// Only queues the bytes; flushPush() takes them out under the same lock and writes them.
void Simulator::push(const std::string& bytes) {
    std::lock_guard<std::mutex> l(state_.m);
    state_.push += bytes;
}

Simulator::~Simulator() { stop(); }

// The flag is set first and the threads are joined before a descriptor is closed, since they may
// still be polling it. Resetting to -1 lets the destructor call this again after an explicit
// stop().
void Simulator::stop() {
    stop_ = true;
    if (tcpThread_.joinable()) tcpThread_.join();
    if (ptyThread_.joinable()) ptyThread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (ptyMaster_ >= 0) ::close(ptyMaster_);
    if (ptySlave_ >= 0) ::close(ptySlave_);
    listenFd_ = ptyMaster_ = ptySlave_ = -1;
}

// fn must not call with() or push(): the mutex is not recursive.
void Simulator::with(const std::function<void(SimState&)>& fn) {
    std::lock_guard<std::mutex> l(state_.m);
    fn(state_);
}

int Simulator::listenTcp(int port) {
    // Listening again after stop(): the device back on its port, with its contents.
    stop_ = false;
    auto listener = peercontrol::listenLoopback(port, "simulator");
    listenFd_ = listener.fd;
    tcpThread_ = std::thread([this] { serveTcp(); });
    return listener.port;
}

void Simulator::serveTcp() {
    peercontrol::acceptLoop(listenFd_, stop_, [this](int fd) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        serveFd(fd);
    });
}

std::string Simulator::openPty() {
    ptyMaster_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ptyMaster_ < 0 || ::grantpt(ptyMaster_) != 0 || ::unlockpt(ptyMaster_) != 0)
        throw std::runtime_error("pty failed");
    char name[128];
    if (::ptsname_r(ptyMaster_, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
    // Keep one slave descriptor open so the master never sees a hang-up between
    // clients, and make the line raw (no echo, no line editing, 8 bits).
    ptySlave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (ptySlave_ >= 0 && ::tcgetattr(ptySlave_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(ptySlave_, TCSANOW, &t);
    }
    ptyThread_ = std::thread([this] { serveFd(ptyMaster_); });
    return name;
}

void Simulator::serveFd(int fd) {
    SimIo io(fd, transcript_, stop_, readTimeoutMs_);
    personality_->serve(io, stop_);
}

}  // namespace devsim
