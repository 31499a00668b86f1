// The cost of one use guard on a polling printer (pause and resume of its poller), and
// the CPU time a polling printer spends while nothing happens. The printer is a TCP
// link to a local peer that accepts the connection and stays silent.
#include "KeepHeap.h"

#include "devices/Printer.h"
#include "devices/TcpPrinter.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

using orvik::zk7300::dal::IPrinter;
using orvik::zk7300::dal::PrinterGuard;
using orvik::zk7300::dal::TcpPrinter;

// Accepts one connection on 127.0.0.1 and keeps it open until destroyed.
class SilentPeer {
public:
    SilentPeer() {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listenFd_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{listenFd_, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) {
                    int fd = ::accept(listenFd_, nullptr, nullptr);
                    if (fd >= 0) conn_ = fd;
                }
            }
        });
    }
    ~SilentPeer() {
        stop_ = true;
        thread_.join();
        if (conn_ >= 0) ::close(conn_);
        ::close(listenFd_);
    }
    int port() const { return port_; }

private:
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> conn_{-1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::unique_ptr<TcpPrinter> pollingPrinter(const SilentPeer& peer) {
    auto p = std::make_unique<TcpPrinter>("127.0.0.1", peer.port());
    p->setTimeouts({1000, 300});
    p->connect();
    p->getListener().start();
    return p;
}

double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_GuardOnPollingPrinter(benchmark::State& state) {
    SilentPeer peer;
    auto printer = pollingPrinter(peer);
    for (auto _ : state) {
        PrinterGuard guard(printer.get());
        benchmark::DoNotOptimize(&guard);
    }
    state.counters["polling"] = printer->getListener().isRunning() ? 1 : 0;
}
BENCHMARK(BM_GuardOnPollingPrinter)->Unit(benchmark::kMicrosecond);

// One second of an idle polling printer: the CPU time its poller used, in percent of
// one core, and the polling cycles it made.
void BM_IdlePollingCpu(benchmark::State& state) {
    SilentPeer peer;
    auto printer = pollingPrinter(peer);
    double cpu = 0;
    long cycles = 0;
    for (auto _ : state) {
        long c0 = printer->getListener().cycles();
        double before = processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        cpu += processCpuSeconds() - before;
        cycles += printer->getListener().cycles() - c0;
    }
    state.counters["cpu_percent"] = 100.0 * cpu / static_cast<double>(state.iterations());
    state.counters["cycles_per_s"] = static_cast<double>(cycles) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdlePollingCpu)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
