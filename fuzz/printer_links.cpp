// Arbitrary printer answers through the real links: the TCP link over a loopback
// connection and the COM link over a pseudo-terminal, each reading from its buffered
// descriptor reader. The first byte picks the link and the order of the answer
// readers (the line answer, counted answers, the ACK frame, single bytes after a
// frame sent, which first looks through what came unasked, whatever is available);
// the rest is what the printer sent. Only the system's own error may come out.
#include "JumpClock.h"

#include "devices/ComPrinter.h"
#include "devices/TcpPrinter.h"
#include "foundation/FmException.h"
#include "LineControl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

using namespace orvik::zk7300::dal;

namespace {

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) return;
        done += static_cast<std::size_t>(w);
    }
}

// Runs the readers the op bits name until the answer is used up or a reader fails.
void readAnswers(IPrinter& p, uint8_t ops) {
    for (int step = 0; step < 8; ++step) {
        switch ((ops >> (step % 4) * 2) & 3) {
            case 0: (void)p.readAnswer(0); break;  // a line ended by CR LF
            case 1: (void)p.readAckAnswer(step % 2 == 0); break;
            case 2: {
                (void)p.readAnswer(step + 1);
                char b[4];
                (void)p.read(b, 4);
                break;
            }
            default:
                // A frame sent: what the printer sent unasked is looked through for its
                // own request first (the peer may be gone by now).
                p.writeByte('\x1b');
                (void)p.readBytes(3);
                (void)p.readAvailable(2);
                (void)p.readByte();
                break;
        }
    }
}

// A listening loopback socket on a port of its own. The printer side closes first, so
// each run leaves its port in TIME_WAIT for a minute; the kernel's own choice of port
// (binding port 0) skips such ports even with SO_REUSEADDR, and at fuzzing rates the
// ephemeral range runs out within minutes. So the ports are taken in turn from a band
// below that range, where the peers' listener, binding a given port with SO_REUSEADDR,
// may take one that only finished connections still hold; one in use is skipped.
int listenOnLoopback(uint16_t& port) {
    constexpr int kFirstPort = 20000;
    constexpr int kPortCount = 8000;
    static int next = 0;
    for (int tries = 0; tries < kPortCount; ++tries) {
        const int candidate = kFirstPort + next;
        next = (next + 1) % kPortCount;
        try {
            const auto listener = peercontrol::listenLoopback(candidate, "printer");
            port = static_cast<uint16_t>(listener.port);
            return listener.fd;
        } catch (const std::runtime_error&) {
        }
    }
    std::fputs("no loopback port to listen on\n", stderr);
    std::abort();
}

// A TCP printer on a loopback port of its own: it sends the answer and closes, and
// the port is closed before the link reads, so no reconnection finds a peer.
void overTcp(const std::string& answer, uint8_t ops) {
    uint16_t port = 0;
    int listener = listenOnLoopback(port);
    fuzzing::JumpClock clock{std::chrono::milliseconds(1), std::chrono::seconds(0)};
    TcpPrinter printer("127.0.0.1", port, &clock);
    printer.setTimeouts({500, 20});  // the peer closes: reads end without waiting
    printer.connect();
    int peer;
    while ((peer = ::accept(listener, nullptr, nullptr)) < 0 && errno == EINTR) {
        // libFuzzer's timeout alarm interrupts without SA_RESTART: the peer is still there
    }
    ::close(listener);
    if (peer < 0) {
        std::perror("accept");
        std::abort();
    }
    writeAll(peer, answer);
    ::close(peer);
    try {
        readAnswers(printer, ops);
    } catch (const FmException&) {
    }
}

// A COM printer on a pseudo-terminal: the answer is written to the other side and
// waits in the line until the link has read it all; then every read takes only what
// is there, so the end of the answer costs no time-out.
void overPty(const std::string& answer, uint8_t ops) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::abort();
    const std::string path = ::ptsname(master);
    fuzzing::JumpClock clock{std::chrono::milliseconds(1), std::chrono::seconds(0)};
    ComPrinterConfig config;
    config.portName = path;
    config.baud = 115200;
    config.timeouts.readConstant = 0;  // every byte is there before the reading starts
    try {
        ComPrinter printer(config, &clock);
        // The line is raw only now; bytes sent before would have been cooked. The
        // terminal hands them over asynchronously: wait until the line holds them all.
        writeAll(master, answer);
        int line = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        int queued = 0;
        for (int i = 0; i < 2000 && line >= 0 && ::ioctl(line, FIONREAD, &queued) == 0 &&
                        queued < static_cast<int>(answer.size());
             ++i)
            ::usleep(20);
        if (line >= 0) ::close(line);
        readAnswers(printer, ops);
    } catch (const FmException&) {
    }
    ::close(master);
}

}  // namespace

// The printer's side writes with write(2): a link that closed first must not end the
// run with SIGPIPE (the links themselves send with MSG_NOSIGNAL).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string answer(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (data[0] & 1)
        overPty(answer.substr(0, 2048), data[1]);
    else
        overTcp(answer, data[1]);
    return 0;
}
