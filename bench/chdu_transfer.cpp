// CHDU transfers over loopback TCP and a pty: a 65535-byte read answer and a
// 28000-byte write. The counters show the system calls per transfer, which grow with
// the chunks the kernel hands over, not with the bytes.
#include "KeepHeap.h"

#include "devices/ChduHandler.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// A stream read may return fewer bytes than asked for, so p moves on and n shrinks until nothing
// is left. End of stream and any read error both give false, which ends the loop in device(). With
// n at 0 it returns true without a system call.
bool readFull(int fd, char* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Continues after a partial write and retries at once on EAGAIN or EINTR. Any other error ends it
// without a report, so device() learns of a lost peer only at its next readFull.
void writeFull(int fd, const std::string& s) {
    const char* p = s.data();
    std::size_t n = s.size();
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// A minimal device: acknowledges every frame; reads get 65533 data bytes and their CRC.
void device(int fd, std::atomic<bool>& stop) {
    std::string data(65533, 'r');
    uint16_t crc = CHDU::crc16(data);
    // 0xFFFF is 65535, the size of body: 65533 data bytes plus the two CRC bytes, high byte first.
    std::string answer = std::string("\x06\xFF\xFF", 3);
    std::string body = data + static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xFF);
    char h[22];
    // stop is looked at only between frames. A thread already blocked in readFull is woken by
    // run() closing the host end, which makes the read fail.
    while (!stop && readFull(fd, h, sizeof h)) {
        // Big-endian length from bytes 16 to 19: 00 00 6D 60 gives 28000. The uint8_t casts keep a
        // byte above 0x7F from being sign-extended where char is signed.
        uint32_t len = uint32_t(uint8_t(h[16])) << 24 | uint32_t(uint8_t(h[17])) << 16 | uint32_t(uint8_t(h[18])) << 8 | uint8_t(h[19]);
        if (h[2] == 'R') {
            writeFull(fd, answer);
            // The body is held back until the host has sent three more bytes. Their values are not
            // examined.
            char go[3];
            if (!readFull(fd, go, 3)) return;
            writeFull(fd, body);
        } else {
            // The explicit length 3 is needed because a plain C string would end at the first zero
            // byte.
            writeFull(fd, std::string("\x06\x00\x00", 3));
            std::string payload(len, '\0');
            if (!readFull(fd, payload.data(), len)) return;
            writeFull(fd, std::string("\x06\x00\x00", 3));
        }
    }
}

// Carries the driver's traffic over a descriptor and counts the read and write system calls. It
// does not own the descriptor: run() closes it after the last exchange.
class Link final : public CHDU::ILink {
public:
    explicit Link(int fd) : fd_(fd) {}
    long reads = 0, writes = 0;
    int getPrinterType(bool) override { return 2; }
    void write(const char* d, int n) override {
        while (n > 0) {
            // Counted before the call, so attempts repeated after EAGAIN or EINTR are in the
            // figure too.
            ++writes;
            ssize_t w = ::write(fd_, d, static_cast<std::size_t>(n));
            if (w < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return;
            }
            d += w;
            n -= static_cast<int>(w);
        }
    }
    void writeByte(char b) override { write(&b, 1); }
    // Collects up to count bytes. The 1000 ms limit applies to each wait, not to the whole
    // transfer, so it starts again after every chunk. A timeout, end of stream or error returns
    // the bytes gathered so far. Only ::read is counted, not ::poll.
    int read(char* buf, int count) override {
        int got = 0;
        while (got < count) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) break;
            ++reads;
            ssize_t n = ::read(fd_, buf + got, static_cast<std::size_t>(count - got));
            if (n <= 0) break;
            got += static_cast<int>(n);
        }
        return got;
    }
    // The buffer is sized for the full count, then cut to what arrived; the flag is true only when
    // nothing is missing.
    std::pair<bool, std::string> readAnswer(int count) override {
        std::string s(static_cast<std::size_t>(count), '\0');
        s.resize(static_cast<std::size_t>(read(s.data(), count)));
        return {static_cast<int>(s.size()) == count, s};
    }
    std::vector<unsigned char> readBytes(int count) override { return readAvailable(count); }
    std::vector<unsigned char> readAvailable(int count) override {
        auto s = readAnswer(count).second;
        return {s.begin(), s.end()};
    }
    std::string initSequence() override { return {}; }

private:
    int fd_;
};

struct Pair {
    int host = -1, dev = -1;
};

// Port 0 lets the kernel choose a free port, and getsockname reads it back for connect. One thread
// can connect and then accept because the listen backlog completes the connection.
Pair tcpPair() {
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(l, 1);
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    Pair p;
    p.host = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(p.host, reinterpret_cast<sockaddr*>(&a), sizeof a);
    p.dev = ::accept(l, nullptr, nullptr);
    ::close(l);
    // Without TCP_NODELAY, Nagle's algorithm could hold back the short acknowledgements and
    // distort the timing.
    int one = 1;
    ::setsockopt(p.host, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(p.dev, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return p;
}

// The device gets the master side and the host the slave. grantpt and unlockpt must come before
// the slave is opened. Raw mode stops the terminal layer from echoing, translating line ends or
// acting on control bytes in the binary frames.
Pair ptyPair() {
    Pair p;
    p.dev = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(p.dev);
    ::unlockpt(p.dev);
    p.host = ::open(::ptsname(p.dev), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(p.host, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(p.host, TCSANOW, &t);
    return p;
}

// The frame is built once before the loop, so the loop times exchange() alone. The call counters
// are divided by the n exchanges to give averages per transfer.
void run(benchmark::State& state, Pair (*make)(), bool read) {
    Pair p = make();
    std::atomic<bool> stop{false};
    std::thread dev(device, p.dev, std::ref(stop));
    Link link(p.host);
    orvik::zk7300::dal::PrinterChdu chdu(&link);
    auto r = CHDU::makeRequest(read ? std::string() : std::string(28000, 'w'));
    if (read) r->setRead(); else r->setWrite();
    r->setCommand("IV");
    CHDU::Frame f = r->build();
    long n = 0;
    for (auto _ : state) {
        CHDU::Response a = chdu.exchange(f, 0);
        if (!a.isAck()) state.SkipWithError("no ACK");
        ++n;
    }
    state.counters["read_calls"] = static_cast<double>(link.reads) / static_cast<double>(n);
    state.counters["write_calls"] = static_cast<double>(link.writes) / static_cast<double>(n);
    state.SetBytesProcessed(n * (read ? 65535 : 28000));
    // The order matters: stop is set first, closing the host end then wakes the device thread, and
    // p.dev is closed only after join because the thread uses it until then.
    stop = true;
    ::shutdown(p.host, SHUT_RDWR);
    ::close(p.host);
    dev.join();
    ::close(p.dev);
}

void BM_ChduRead65535Tcp(benchmark::State& s) { run(s, tcpPair, true); }
void BM_ChduWrite28000Tcp(benchmark::State& s) { run(s, tcpPair, false); }
void BM_ChduRead65535Pty(benchmark::State& s) { run(s, ptyPair, true); }
void BM_ChduWrite28000Pty(benchmark::State& s) { run(s, ptyPair, false); }

}  // namespace

// The CRC-16 of a whole read answer alone: the share of the read figures that is
// not the transfer.
static void BM_ChduCrc16Of65533(benchmark::State& state) {
    const std::string data(65533, 'r');
    for (auto _ : state) benchmark::DoNotOptimize(CHDU::crc16(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65533);
}
BENCHMARK(BM_ChduCrc16Of65533);

BENCHMARK(BM_ChduRead65535Tcp);
BENCHMARK(BM_ChduWrite28000Tcp);
BENCHMARK(BM_ChduRead65535Pty);
BENCHMARK(BM_ChduWrite28000Pty);
