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
// writes per bill to the file named by EKASA_BILL_TIMES.
// The program runs on its own CPUs, apart from the peers and the POS (half the CPUs
// each, when there are two or more): a peer woken on the program's CPU would run in
// the program's place, and its work would count as the program's own time.
// In the same run: the floor (bench/BillFloor.h), the program's RSS growth and its
// descriptor count growth from the middle of the run to its end.
//
// ORVIK_BENCH_BILLS: bills measured (default 2000; CI runs fewer), after 10 not measured.
#include "BillFloor.h"
#include "KeepHeap.h"
#include "e2e/E2eFixture.h"

#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/inotify.h>

#include <algorithm>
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

int measuredBills() {
    const char* v = std::getenv("ORVIK_BENCH_BILLS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 2000;
}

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

    // Empty when the peers and the program are up; otherwise what failed.
    std::string start() {
        const CpuSplit cpus = splitCpus();
        if (cpus.split) runOn(cpus.others);
        SetUp();
        if (HasFatalFailure()) return "the simulator or the service double did not start";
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
    bool cpusApart = false;  // the program on CPUs of its own

private:
    std::unique_ptr<e2e::Process> program;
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
};

// The program's records of its bills' times, in order.
std::vector<Waits> billRecords(const std::filesystem::path& billTimes) {
    static const std::regex record("bill ([0-9]+) us, device ([0-9]+) us, eKasa ([0-9]+) us, pauses ([0-9]+) us");
    std::vector<Waits> out;
    const std::string text = e2e::readText(billTimes);
    for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it)
        out.push_back({std::stoll((*it)[1]), std::stoll((*it)[2]), std::stoll((*it)[3]), std::stoll((*it)[4])});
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

void BM_BillLatency(benchmark::State& state) {
    const int bills = measuredBills();
    LoopbackSystem system;
    if (std::string failed = system.start(); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        for (auto _ : state) {
        }
        return;
    }
    InfoJsonWatch watch(system.dataFolder());
    Pos pos(system.pos());
    std::vector<double> latency;  // microseconds, one per measured bill
    long rssMiddle = 0, fdMiddle = 0, rssEnd = 0, fdEnd = 0;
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
    for (auto _ : state) {
        for (int i = 0; i < bills && failure.empty(); ++i) {
            if (i == bills / 2) sample(rssMiddle, fdMiddle, static_cast<size_t>(kWarmUpBills + i));
            if (auto t = runBill()) latency.push_back(*t);
        }
        if (failure.empty()) sample(rssEnd, fdEnd, static_cast<size_t>(kWarmUpBills + bills));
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
    std::vector<double> own, peers, pauses, worker;
    for (size_t i = 0; i < latency.size(); ++i) {
        const Waits& w = records[kWarmUpBills + i];
        own.push_back(latency[i] - static_cast<double>(w.device + w.service + w.pauses));
        peers.push_back(static_cast<double>(w.device + w.service));
        pauses.push_back(static_cast<double>(w.pauses));
        worker.push_back(static_cast<double>(w.bill));
    }
    const double floor = floorMicros();
    const double ownP50 = percentile(own, 50), ownP99 = percentile(own, 99), totalP99 = percentile(latency, 99);
    state.counters["bills"] = static_cast<double>(latency.size());
    state.counters["p50_us"] = percentile(latency, 50);
    state.counters["p95_us"] = percentile(latency, 95);
    state.counters["p99_us"] = totalP99;
    state.counters["own_p50_us"] = ownP50;
    state.counters["own_p95_us"] = percentile(own, 95);
    state.counters["own_p99_us"] = ownP99;
    state.counters["peer_wait_p50_us"] = percentile(peers, 50);
    state.counters["pause_p50_us"] = percentile(pauses, 50);
    state.counters["worker_p50_us"] = percentile(worker, 50);
    state.counters["floor_us"] = floor;
    state.counters["own_per_floor"] = ownP50 / floor;
    state.counters["rss_growth_kB"] = static_cast<double>(rssEnd - rssMiddle);
    state.counters["fd_growth"] = static_cast<double>(fdEnd - fdMiddle);
    std::printf("bill latency over %zu bills: p50 %.0f us, p95 %.0f us, p99 %.0f us (goal p99 < 100000 us: %s)\n"
                "of it at p50: the bill worker %.0f us, waiting on the simulator and the double %.0f us, "
                "in fixed pauses %.0f us\n"
                "own time: p50 %.0f us, p95 %.0f us, p99 %.0f us (goal p50 <= 5000 us: %s, p99 <= 10000 us: %s); "
                "floor %.0f us (its syncs each after a 20 ms pause, as a bill's); own p50 = %.2f x floor (goal <= 3: %s)%s\n"
                "program from bill %d to %d: RSS %+ld kB (goal < 2048: %s), descriptors %+ld (goal 0: %s)\n",
                latency.size(), percentile(latency, 50), percentile(latency, 95), totalP99,
                totalP99 < 100000 ? "met" : "MISSED", percentile(worker, 50), percentile(peers, 50),
                percentile(pauses, 50), ownP50, percentile(own, 95), ownP99, ownP50 <= 5000 ? "met" : "MISSED",
                ownP99 <= 10000 ? "met" : "MISSED", floor, ownP50 / floor, ownP50 <= 3 * floor ? "met" : "MISSED",
                system.cpusApart ? "" : " (the program shared its CPU with the peers)", bills / 2, bills, rssEnd - rssMiddle,
                rssEnd - rssMiddle < 2048 ? "met" : "MISSED", fdEnd - fdMiddle, fdEnd == fdMiddle ? "met" : "MISSED");
}
BENCHMARK(BM_BillLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
