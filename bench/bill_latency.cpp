// Bill latency of the whole system on loopback: the device simulator, the eKasa service
// double and the built program, started by the end-to-end fixture, and a POS on TCP
// sending small receipts (three items, cash) one after the other on one connection.
//
// A bill's latency runs from the POS's last byte to the moment the answer the POS reads
// is there. A receipt gets no TCP answer of its own; its answer is the bill result the
// program writes whole to info.json at the end of the receipt, so the end is the rename
// of info.json into the data folder (inotify) with a new, successful bill result. The
// program's own time is the latency less what the bill worker waited on the printer
// link, on the service and in fixed pauses (the device dialogue's), which the program
// writes per bill to the file named by EKASA_BILL_TIMES. The program's own work inside
// its exchanges with the service (TLS handshakes, encryption, reading the answers: the
// bill worker's CPU time in them) is not a wait: it counts in the own time, and is
// printed apart as the client work, beside the connections the program opened to the
// service per receipt (the double's count).
// A second run puts a delaying proxy between the program and the service (30 ms each
// way, on loopback) and sets the latency against its floor: the device's time and
// pauses, the service's own time, and one round trip per request.
// The program runs on its own CPUs, apart from the peers and the POS (half the CPUs
// each, when there are two or more): a peer woken on the program's CPU would run in
// the program's place, and its work would count as the program's own time.
// In the same run: the floor (bench/BillFloor.h), the program's RSS growth and its
// descriptor count growth from the middle of the run to its end.
//
// ORVIK_BENCH_BILLS: bills measured (default 2000; CI runs fewer), after 10 not measured;
// ORVIK_BENCH_DELAYED_BILLS: bills of the delayed run (default 30).
#include "BillFloor.h"
#include "KeepHeap.h"
#include "e2e/E2eFixture.h"

#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/inotify.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <regex>

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int kWarmUpBills = 10;

int billsFrom(const char* variable, int fallback) {
    const char* v = std::getenv(variable);
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

constexpr auto kOneWayDelay = 30ms;

// A TCP proxy on loopback that holds every chunk it forwards for a fixed time in each
// direction: a link to the service as far away as the delay says.
class DelayedLink {
public:
    DelayedLink(uint16_t target, std::chrono::milliseconds oneWay) : target_(target), delay_(oneWay) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        socklen_t length = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~DelayedLink() {
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
        for (auto& t : threads_) t.join();
        for (int fd : sockets_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    uint16_t port() const { return port_; }
    int connections() const { return accepted_.load(); }

private:
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    void acceptLoop() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int service = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = loopback(target_);
            if (service < 0 || ::connect(service, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(client);
                if (service >= 0) ::close(service);
                continue;
            }
            int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(service, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ++accepted_;
            sockets_.push_back(client);
            sockets_.push_back(service);
            threads_.emplace_back([this, client, service] { pump(client, service); });
            threads_.emplace_back([this, client, service] { pump(service, client); });
        }
    }
    // Forwards from one socket to the other, each chunk once it is delay_ old; passes
    // the end of the stream on the same way.
    void pump(int from, int to) {
        using Steady = std::chrono::steady_clock;
        std::deque<std::pair<Steady::time_point, std::string>> held;
        bool ended = false;
        while (!stop_) {
            const auto now = Steady::now();
            while (!held.empty() && held.front().first <= now) {
                const std::string& chunk = held.front().second;
                if (chunk.empty()) {
                    ::shutdown(to, SHUT_WR);
                    return;
                }
                if (::send(to, chunk.data(), chunk.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(chunk.size())) {
                    ::shutdown(from, SHUT_RDWR);
                    return;
                }
                held.pop_front();
            }
            int wait = 100;
            if (!held.empty())
                wait = static_cast<int>(std::max<long long>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(held.front().first - now).count() + 1));
            pollfd p{from, static_cast<short>(ended ? 0 : POLLIN), 0};
            if (::poll(&p, 1, wait) <= 0 || ended) continue;
            char buf[16384];
            const ssize_t n = ::recv(from, buf, sizeof buf, 0);
            if (n <= 0) ended = true;
            held.emplace_back(Steady::now() + delay_, n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string());
        }
    }

    uint16_t target_;
    std::chrono::milliseconds delay_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::vector<int> sockets_;          // the accept thread's until it ends
    std::vector<std::thread> threads_;  // likewise
};

// Three items at two VAT levels, paid in cash, as the POS sends it.
const std::string kBill = "\x1B" "b^t\r\n"
                          "^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n"
                          "^DKniha^k^Q1^k\x1B" "3NNN 5.00\r\n"
                          "^DChlieb^k^Q1^k\x1B" "2NNN 0.80\r\n"
                          "\x1B" "k 7.00\r\n"
                          "\x1B" "P1 7.00\r\n"
                          "\x1B" "e";

// The CPUs this process may run on, split in two halves: the program's and the
// others'. Both empty when there are fewer than two.
struct CpuSplit {
    cpu_set_t program, others;
    bool split = false;
};

CpuSplit splitCpus() {
    CpuSplit s;
    CPU_ZERO(&s.program);
    CPU_ZERO(&s.others);
    cpu_set_t all;
    if (::sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) return s;
    const int half = CPU_COUNT(&all) / 2;
    for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &all)) continue;
        CPU_SET(cpu, seen++ < half ? &s.program : &s.others);
    }
    s.split = true;
    return s;
}

// Processes started from this thread run where it may run (posix_spawn keeps it).
void runOn(const cpu_set_t& cpus) { ::sched_setaffinity(0, sizeof cpus, &cpus); }

// The end-to-end fixture's system, started once for the run.
class LoopbackSystem : public e2e::EndToEnd {
public:
    void TestBody() override {}

    // Empty when the peers and the program are up; otherwise what failed. With a
    // delay, the program reaches the service through a DelayedLink.
    std::string start(std::chrono::milliseconds linkDelay = 0ms) {
        const CpuSplit cpus = splitCpus();
        if (cpus.split) runOn(cpus.others);
        SetUp();
        if (HasFatalFailure()) return "the simulator or the service double did not start";
        if (linkDelay > 0ms) {
            std::string config = e2e::readText(data / "config.ini");
            const std::string at = "serverPath=https://127.0.0.1:";
            const auto from = config.find(at);
            if (from == std::string::npos) return "no service address in config.ini";
            const std::string port = config.substr(from + at.size(), config.find('/', from + at.size()) - from - at.size());
            link = std::make_unique<DelayedLink>(static_cast<uint16_t>(std::stoi(port)), linkDelay);
            if (link->port() == 0) return "the delaying link did not start";
            const std::string old = ":" + port + "/", now = ":" + std::to_string(link->port()) + "/";
            for (auto p = config.find(old); p != std::string::npos; p = config.find(old, p + now.size()))
                config.replace(p, old.size(), now);
            std::ofstream(data / "config.ini", std::ios::binary | std::ios::trunc) << config;
        }
        // A CHDU with room to spare: no low-capacity notice with every bill.
        if (!simulatorControl.freeCapacity(1ull << 30)) return "the simulator took no control command";
        ::setenv("EKASA_BILL_TIMES", billTimes().c_str(), 1);
        if (cpus.split) runOn(cpus.program);
        program = startProgram("program.out");
        if (cpus.split) runOn(cpus.others);
        cpusApart = cpus.split;
        if (!program->started() || !waitReady(300s)) return "the program did not get ready:\n" + programLog();
        return {};
    }
    void stop() {
        if (!program) return;
        program->signal(SIGTERM);
        program->waitExit(30s);
    }
    const std::filesystem::path& dataFolder() const { return data; }
    std::filesystem::path billTimes() const { return dir / "billTimes.txt"; }
    uint16_t pos() const { return posPort; }
    pid_t programPid() const { return program ? program->pid() : -1; }
    std::string log() { return programLog(); }
    // The double's counts: connections accepted, requests (probes and registrations)
    // and its own time answering, in microseconds.
    struct ServiceCounts {
        long long connections = 0, requests = 0, busyMicros = 0;
    };
    ServiceCounts serviceCounts() {
        return {serviceControl.connections(),
                static_cast<long long>(serviceControl.probes()) + static_cast<long long>(serviceControl.requests().size()),
                serviceControl.busyMicros()};
    }
    bool cpusApart = false;  // the program on CPUs of its own

private:
    std::unique_ptr<e2e::Process> program;
    std::unique_ptr<DelayedLink> link;
};

// The POS's connection: sends a bill whole; reconnects when the program dropped it.
class Pos {
public:
    explicit Pos(uint16_t port) : port_(port) {}
    ~Pos() { close(); }
    bool send(const std::string& bill) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0 && !connect()) return false;
            if (::send(fd_, bill.data(), bill.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bill.size())) return true;
            close();
        }
        return false;
    }
    // Reads whatever the program sent meanwhile (the greeting), so nothing piles up.
    void drain() {
        char buf[4096];
        while (fd_ >= 0 && ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }

private:
    bool connect() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close();
            return false;
        }
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, 1000);  // the greeting
        drain();
        return true;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    uint16_t port_;
    int fd_ = -1;
};

// Waits for info.json to be renamed into the data folder.
class InfoJsonWatch {
public:
    explicit InfoJsonWatch(const std::filesystem::path& folder) : folder_(folder) {
        fd_ = ::inotify_init1(IN_CLOEXEC);
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~InfoJsonWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // The time info.json was last replaced, or nothing within the time.
    std::optional<Steady::time_point> next(std::chrono::milliseconds within) {
        const auto end = Steady::now() + within;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            const auto at = Steady::now();
            alignas(inotify_event) char buf[8192];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            bool replaced = false;
            for (ssize_t i = 0; i < n;) {
                auto* e = reinterpret_cast<inotify_event*>(buf + i);
                if (e->len > 0 && std::string(e->name) == "info.json") replaced = true;
                i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
            if (replaced) return at;
        }
    }

private:
    std::filesystem::path folder_;
    int fd_ = -1;
};

long procStatusKb(pid_t pid, const std::string& key) {
    std::istringstream in(e2e::readText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

long openDescriptors(pid_t pid) {
    std::error_code ec;
    long n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return ec ? -1 : n;
}

struct Waits {
    long long bill = 0, device = 0, service = 0, pauses = 0;  // microseconds
    long long clientWork = 0;  // the program's own work in its exchanges with the service
};

// The program's records of its bills' times, in order.
std::vector<Waits> billRecords(const std::filesystem::path& billTimes) {
    static const std::regex record(
        "bill ([0-9]+) us, device ([0-9]+) us, eKasa ([0-9]+) us, pauses ([0-9]+) us(, eKasa client work ([0-9]+) us)?");
    std::vector<Waits> out;
    const std::string text = e2e::readText(billTimes);
    for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it)
        out.push_back({std::stoll((*it)[1]), std::stoll((*it)[2]), std::stoll((*it)[3]), std::stoll((*it)[4]),
                       (*it)[6].matched ? std::stoll((*it)[6]) : 0});
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t rank = static_cast<size_t>(std::max(1.0, std::ceil(p / 100.0 * static_cast<double>(v.size()))));
    return v[std::min(rank, v.size()) - 1];
}

// The floor's median over a hundred bills, in microseconds, its durable writes each
// after a pause as in a bill (a bill waits on the service or the CHDU before each).
constexpr auto kFloorPause = std::chrono::milliseconds(20);
double floorMicros() {
    std::vector<double> times;
    billfloor::oneBill(0);
    for (long n = 1; n <= 100; ++n) times.push_back(billfloor::oneBillAfterPauses(n, kFloorPause));
    return percentile(times, 50);
}

// One run of the system, bills one after the other; with a link delay, through a
// DelayedLink. Fills the state's counters and prints the figures.
void runBills(benchmark::State& state, int bills, std::chrono::milliseconds linkDelay) {
    const bool delayed = linkDelay > 0ms;
    LoopbackSystem system;
    if (std::string failed = system.start(linkDelay); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        for (auto _ : state) {
        }
        return;
    }
    InfoJsonWatch watch(system.dataFolder());
    Pos pos(system.pos());
    std::vector<double> latency;  // microseconds, one per measured bill
    long rssMiddle = 0, fdMiddle = 0, rssEnd = 0, fdEnd = 0;
    LoopbackSystem::ServiceCounts serviceBefore, serviceAfter;
    std::string lastResult, failure;

    // One bill: sent whole, then its bill result awaited. The latency, or a failure.
    auto runBill = [&]() -> std::optional<double> {
        pos.drain();
        if (!pos.send(kBill)) {
            failure = "the POS could not send the bill";
            return std::nullopt;
        }
        const auto sent = Steady::now();
        for (;;) {
            auto at = watch.next(60s);
            if (!at) {
                failure = "no bill result within 60 s:\n" + system.log();
                return std::nullopt;
            }
            const std::string info = e2e::readText(system.dataFolder() / "info.json");
            if (info.find("\"errCode\":1,") == std::string::npos) {
                failure = "the bill failed: " + info + "\n" + system.log();
                return std::nullopt;
            }
            if (info == lastResult) continue;  // the last bill's result written again
            lastResult = info;
            return std::chrono::duration<double, std::micro>(*at - sent).count();
        }
    };

    // The records of the first n bills, awaited: the bill worker is then done with them.
    auto awaitRecords = [&](size_t n) {
        std::vector<Waits> records;
        const auto until = Steady::now() + 30s;
        for (;;) {
            records = billRecords(system.billTimes());
            if (records.size() >= n || Steady::now() > until) return records;
            std::this_thread::sleep_for(5ms);
        }
    };
    // The program's RSS and descriptors, taken with the bill worker idle.
    auto sample = [&](long& rss, long& fds, size_t billsDone) {
        awaitRecords(billsDone);
        rss = procStatusKb(system.programPid(), "VmRSS");
        fds = openDescriptors(system.programPid());
    };

    if (!watch.ok()) failure = "inotify is not available";
    for (int i = 0; i < kWarmUpBills && failure.empty(); ++i) runBill();
    if (failure.empty()) {
        awaitRecords(kWarmUpBills);
        serviceBefore = system.serviceCounts();
    }
    for (auto _ : state) {
        for (int i = 0; i < bills && failure.empty(); ++i) {
            if (i == bills / 2) sample(rssMiddle, fdMiddle, static_cast<size_t>(kWarmUpBills + i));
            if (auto t = runBill()) latency.push_back(*t);
        }
        if (failure.empty()) {
            sample(rssEnd, fdEnd, static_cast<size_t>(kWarmUpBills + bills));
            serviceAfter = system.serviceCounts();
        }
        state.SetIterationTime(std::accumulate(latency.begin(), latency.end(), 0.0) / 1e6);
    }
    const std::vector<Waits> records = failure.empty() ? awaitRecords(kWarmUpBills + bills) : std::vector<Waits>();
    system.stop();
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    if (records.size() != static_cast<size_t>(kWarmUpBills + bills)) {
        state.SkipWithError(("the program recorded the times of " + std::to_string(records.size()) + " bills").c_str());
        return;
    }
    const double measured = static_cast<double>(latency.size());
    const double connectionsPerBill = static_cast<double>(serviceAfter.connections - serviceBefore.connections) / measured;
    const double requestsPerBill = static_cast<double>(serviceAfter.requests - serviceBefore.requests) / measured;
    // The service's own time per bill: the double's time answering, on average.
    const double serviceOwn = static_cast<double>(serviceAfter.busyMicros - serviceBefore.busyMicros) / measured;
    const double roundTrip = 2.0 * std::chrono::duration<double, std::micro>(linkDelay).count();
    std::vector<double> own, peers, serviceWait, clientWork, pauses, worker, floors;
    for (size_t i = 0; i < latency.size(); ++i) {
        const Waits& w = records[kWarmUpBills + i];
        // The client work is no wait: it stays in the own time.
        own.push_back(latency[i] - static_cast<double>(w.device + w.service + w.pauses));
        peers.push_back(static_cast<double>(w.device + w.service));
        serviceWait.push_back(static_cast<double>(w.service));
        clientWork.push_back(static_cast<double>(w.clientWork));
        pauses.push_back(static_cast<double>(w.pauses));
        worker.push_back(static_cast<double>(w.bill));
        floors.push_back(static_cast<double>(w.device + w.pauses) + serviceOwn + requestsPerBill * roundTrip);
    }
    const double ownP50 = percentile(own, 50), ownP99 = percentile(own, 99), totalP99 = percentile(latency, 99);
    state.counters["bills"] = measured;
    state.counters["p50_us"] = percentile(latency, 50);
    state.counters["p95_us"] = percentile(latency, 95);
    state.counters["p99_us"] = totalP99;
    state.counters["own_p50_us"] = ownP50;
    state.counters["own_p95_us"] = percentile(own, 95);
    state.counters["own_p99_us"] = ownP99;
    state.counters["client_work_p50_us"] = percentile(clientWork, 50);
    state.counters["service_wait_p50_us"] = percentile(serviceWait, 50);
    state.counters["service_own_us"] = serviceOwn;
    state.counters["connections_per_bill"] = connectionsPerBill;
    state.counters["requests_per_bill"] = requestsPerBill;
    state.counters["peer_wait_p50_us"] = percentile(peers, 50);
    state.counters["pause_p50_us"] = percentile(pauses, 50);
    state.counters["worker_p50_us"] = percentile(worker, 50);
    std::printf("%s over %zu bills: p50 %.0f us, p95 %.0f us, p99 %.0f us\n"
                "of it at p50: the bill worker %.0f us, waiting on the simulator and the service %.0f us, "
                "in fixed pauses %.0f us\n"
                "the service at p50: waited %.0f us (its own time answering %.0f us per bill), the program's client "
                "work in the exchanges %.0f us (counted in the own time); %lld connections opened to the service "
                "(%.2f per receipt), %.2f requests per receipt\n",
                delayed ? "bill latency over a link of 2 x 30 ms" : "bill latency", latency.size(),
                percentile(latency, 50), percentile(latency, 95), totalP99, percentile(worker, 50),
                percentile(peers, 50), percentile(pauses, 50), percentile(serviceWait, 50), serviceOwn,
                percentile(clientWork, 50), serviceAfter.connections - serviceBefore.connections, connectionsPerBill,
                requestsPerBill);
    if (delayed) {
        const double floorP50 = percentile(floors, 50), latencyP50 = percentile(latency, 50);
        state.counters["floor_p50_us"] = floorP50;
        state.counters["over_floor_p50_us"] = latencyP50 - floorP50;
        std::printf("floor (the device's time and pauses, the service's own time, one round trip of %.0f us per "
                    "request): p50 %.0f us; latency p50 %.0f us = floor + %.0f us; own time p50 %.0f us\n",
                    roundTrip, floorP50, latencyP50, latencyP50 - floorP50, ownP50);
        return;
    }
    const double floor = floorMicros();
    state.counters["floor_us"] = floor;
    state.counters["own_per_floor"] = ownP50 / floor;
    state.counters["rss_growth_kB"] = static_cast<double>(rssEnd - rssMiddle);
    state.counters["fd_growth"] = static_cast<double>(fdEnd - fdMiddle);
    std::printf("goal p99 < 100000 us: %s\n"
                "own time: p50 %.0f us, p95 %.0f us, p99 %.0f us (goal p50 <= 5000 us: %s, p99 <= 10000 us: %s); "
                "floor %.0f us (its syncs each after a 20 ms pause, as a bill's); own p50 = %.2f x floor (goal <= 3: %s)%s\n"
                "program from bill %d to %d: RSS %+ld kB (goal < 2048: %s), descriptors %+ld (goal 0: %s)\n",
                totalP99 < 100000 ? "met" : "MISSED", ownP50, percentile(own, 95), ownP99,
                ownP50 <= 5000 ? "met" : "MISSED", ownP99 <= 10000 ? "met" : "MISSED", floor, ownP50 / floor,
                ownP50 <= 3 * floor ? "met" : "MISSED",
                system.cpusApart ? "" : " (the program shared its CPU with the peers)", bills / 2, bills, rssEnd - rssMiddle,
                rssEnd - rssMiddle < 2048 ? "met" : "MISSED", fdEnd - fdMiddle, fdEnd == fdMiddle ? "met" : "MISSED");
}

void BM_BillLatency(benchmark::State& state) { runBills(state, billsFrom("ORVIK_BENCH_BILLS", 2000), 0ms); }
BENCHMARK(BM_BillLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same over a link 30 ms long each way.
void BM_BillLatency_DelayedLink(benchmark::State& state) {
    runBills(state, billsFrom("ORVIK_BENCH_DELAYED_BILLS", 30), kOneWayDelay);
}
BENCHMARK(BM_BillLatency_DelayedLink)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
