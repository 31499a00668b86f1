// Arbitrary byte streams from a POS through the TCP bill server's connection loop
// over loopback: connect, send the stream in segments, close the sending side. Every
// bill that the pure framing finds in the whole stream (up to a bill over the cap,
// which drops the POS) is handed over, in order and unchanged, and nothing else is,
// except that a query the server reads after it saw the sending side closed is not
// run (nobody reads its answer), so queries may be missing; the server closes the
// connection once it has read to the end. Never a crash.
#include "config/PrinterConfig.h"
#include "foundation/MainThread.h"
#include "intake/BillFraming.h"
#include "intake/BillLoader.h"
#include "intake/QueryBill.h"
#include "intake/TcpBillListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace std::chrono_literals;
using orvik::zk7300::dal::BillFraming;
using orvik::zk7300::dal::ListenerServices;
using orvik::zk7300::dal::TcpBillListener;

namespace {

constexpr size_t kMaxBill = 2048;

// The bills that are run whether or not the POS is still connected.
std::vector<std::string> withoutQueries(const std::vector<std::string>& bills) {
    std::vector<std::string> out;
    for (const auto& bill : bills)
        if (!orvik::zk7300::dal::isQueryBill(bill)) out.push_back(bill);
    return out;
}

// True when `part` is `whole` with some of its bills left out, in the same order.
bool isSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    size_t at = 0;
    for (const auto& bill : whole)
        if (at < part.size() && part[at] == bill) ++at;
    return at == part.size();
}

struct Server {
    HeadlessMainThread main;
    std::unique_ptr<TcpBillListener> listener;
    std::vector<std::string> bills;
    Server() {
        TcpListenerConfig config;
        config.setPort(0);
        config.setDisconnectTime(0);
        config.setReadTimeout(2000);
        TcpBillListener::Limits limits;
        limits.maxBill = kMaxBill;
        limits.byteTimeout = 5000ms;  // the stream is sent at once; a loaded machine must not cut it
        limits.pause = 1ms;
        listener = std::make_unique<TcpBillListener>(config, ListenerServices{&main, nullptr}, limits);
        listener->onBill = [this](std::unique_ptr<IBillLoader> loader) {
            bills.push_back(loader->hasText() ? loader->text() : std::string());
            return true;
        };
        listener->start();
    }
};

Server& server() {
    static Server* s = new Server();  // lives to the end: its threads may still run at exit
    return *s;
}

// The bills of the whole stream by the pure framing, up to a bill over the cap.
std::vector<std::string> expected(std::string_view stream) {
    BillFraming framing(kMaxBill);
    std::vector<std::string> out;
    while (!stream.empty()) {
        const BillFraming::Step step = framing.feed(stream);
        stream.remove_prefix(step.consumed);
        if (step.event == BillFraming::Event::Bill) out.push_back(framing.takeBill());
        if (step.event == BillFraming::Event::TooLarge) break;
        if (step.consumed == 0) break;
    }
    return out;
}

// A connection to the server on loopback. libFuzzer's timeout alarm (SIGALRM without
// SA_RESTART) can interrupt a connect that waits, as when the client's new port meets
// the server's side of an earlier connection still in TIME_WAIT and the SYN is sent
// again: the connection then goes on in the background, so wait for its outcome.
int connectTo(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        int err = errno;
        if (err == EINTR) {
            pollfd p{fd, POLLOUT, 0};
            int r;
            while ((r = ::poll(&p, 1, 10000)) < 0 && errno == EINTR) {
            }
            socklen_t len = sizeof err;
            if (r == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) return fd;
        }
        std::fprintf(stderr, "connect to the bill server: %s\n", std::strerror(err));
        ::close(fd);
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Server& s = server();
    const size_t segment = 1 + data[0] % 64;
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> want = expected(stream);
    const std::vector<std::string> wantRun = withoutQueries(want);

    s.bills.clear();
    const int fd = connectTo(s.listener->boundPort());
    // The server may drop a POS over the cap while it still sends: its writes then fail.
    for (size_t at = 0; at < stream.size();) {
        const ssize_t n = ::send(fd, stream.data() + at, std::min(segment, stream.size() - at), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;  // the timeout alarm, as above
        if (n < 0) break;
        at += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    // Each bill is answered and the server takes bills again; done once the server has
    // closed the connection and the bills it read are handed over.
    bool closed = false;
    size_t answered = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    s.main.waitWhilePumping([&] {
        while (answered < s.bills.size()) {
            ++answered;
            s.listener->reply("ok");
            s.listener->start();
        }
        char buffer[256];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed = true;
            if (n <= 0) break;
        }
        return (closed && withoutQueries(s.bills).size() >= wantRun.size()) ||
               std::chrono::steady_clock::now() >= deadline;
    });
    ::close(fd);
    if (!closed) {
        std::fprintf(stderr, "the server did not close the connection\n");
        std::abort();
    }
    if (withoutQueries(s.bills) != wantRun || !isSubsequence(s.bills, want)) {
        std::fprintf(stderr, "handed over %zu bills, the framing finds %zu\n", s.bills.size(), want.size());
        std::abort();
    }
    return 0;
}
