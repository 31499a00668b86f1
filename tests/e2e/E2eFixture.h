#pragma once
// The whole system on loopback for the end-to-end suite: the device simulator as a
// CHDU-line printer over TCP with a test identity in its CHDU, the eKasa service
// double with its test CA, and the windowless program on a temporary data folder,
// talked to as a POS does.
#include "PeerControl.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e {

using namespace std::chrono_literals;

inline const std::string kBin = std::string(ORVIK_BINARY_DIR) + "/bin/";
// The maker's web pages of the windowed program at a closed loopback port: its hide
// step asks for the information page, and no test run reaches beyond this machine.
inline const std::string kNoWebPages = "ORVIK_WEB_PAGES_BASE=https://127.0.0.1:9";
inline const std::vector<std::string> kOffscreen{"QT_QPA_PLATFORM=offscreen", kNoWebPages};

// Whether this build has the windowed program (ORVIK_GUI).
inline bool windowedProgramBuilt() {
#ifdef ORVIK_E2E_GUI
    return true;
#else
    return false;
#endif
}

// A program started with its output in files; killed when still running at the end.
// `env`: "NAME=value" entries that replace or add to the test's environment.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::filesystem::path& out,
            const std::vector<std::string>& env = {}) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> entries(env);
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('=') + 1);
            if (std::none_of(env.begin(), env.end(), [&](const std::string& o) { return o.rfind(name, 0) == 0; }))
                entries.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int s) { ::kill(pid_, s); }
    // The exit status when the process ends within the time; -1 when killed by a signal.
    std::optional<int> waitExit(std::chrono::milliseconds within) {
        auto end = std::chrono::steady_clock::now() + within;
        while (!status_) {
            int raw = 0;
            pid_t r = ::waitpid(pid_, &raw, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(10ms);
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

inline std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The exchanges the outbox in `data` keeps (waiting or set aside); the spare file a
// removed entry leaves is none.
inline size_t outboxEntries(const std::filesystem::path& data) {
    size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(data / "ekasaOutbox", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".exchange" || it->path().extension() == ".setaside") ++n;
    return n;
}

// The first `n` lines of a file that a peer is writing, waited for.
inline std::vector<std::string> waitLines(const std::filesystem::path& p, size_t n, std::chrono::seconds within) {
    auto end = std::chrono::steady_clock::now() + within;
    for (;;) {
        std::vector<std::string> lines;
        std::istringstream text(readText(p));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        if (lines.size() >= n || std::chrono::steady_clock::now() > end) return lines;
        std::this_thread::sleep_for(20ms);
    }
}

// Binds a loopback socket to `port` (0: any) and closes it again: the port it got, or
// 0 when the port is held.
inline uint16_t bindLoopbackOnce(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    uint16_t got = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        got = ntohs(a.sin_port);
    ::close(fd);
    return got;
}

// A port for the program's POS listener, which binds it only seconds later. A port
// from the kernel's ephemeral range could meanwhile be handed to another process that
// binds port 0 (the peers of a scenario running beside this one do), so the port is
// drawn at random from below that range and taken only if nothing holds it now.
inline uint16_t freePort() {
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    if (low > 3072) {
        std::mt19937 pick(std::random_device{}());
        std::uniform_int_distribution<int> below(std::max(2048, low - 12000), low - 1);
        for (int i = 0; i < 200; ++i)
            if (const auto port = bindLoopbackOnce(static_cast<uint16_t>(below(pick)))) return port;
    }
    return bindLoopbackOnce(0);
}

// Connects as the POS (retrying while the program starts) and returns the greeting.
inline std::string greeting(uint16_t port, std::chrono::seconds within) {
    auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            std::string got;
            pollfd p{fd, POLLIN, 0};
            while (got.size() < 8 && ::poll(&p, 1, 5000) > 0) {
                char buf[64];
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
            ::close(fd);
            return got;
        }
        ::close(fd);
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

// Waits until the file (a program's output) holds the text.
inline bool waitText(const std::filesystem::path& file, const std::string& text, std::chrono::seconds within) {
    auto end = std::chrono::steady_clock::now() + within;
    while (readText(file).find(text) == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    return readText(file).find(text) != std::string::npos;
}

// Waits until the program whose output is `log` takes bills on TCP (its start-up
// device read done).
inline bool waitProgramReady(const std::filesystem::path& log, std::chrono::seconds within = 300s) {
    return waitText(log, "Ready: bills are taken on TCP", within);
}

// Whether the program logged an error once it took bills. The start-up device read is
// left out: on a loaded machine the secure store's session can miss its read time
// there, and the program still becomes ready and takes bills.
inline bool errorOnceReady(const std::string& log) {
    const auto ready = log.find("Ready: bills are taken");
    return ready != std::string::npos && log.find("ErrNo: -", ready) != std::string::npos;
}

// Two items at the second and the exempt rate, paid in cash.
inline const char* const kCashSale = "\x1B" "b^t\r\n"
                                     "^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n"
                                     "^DKniha^k^Q1^k\x1B" "3NNN 5.00\r\n"
                                     "\x1B" "k 6.20\r\n"
                                     "\x1B" "P1 6.20\r\n"
                                     "\x1B" "e";

// The two peers on loopback and a data folder whose config.ini points at them.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(data / "CERT");
        service = std::make_unique<Process>(
            std::vector<std::string>{kBin + "ekasa_double", (data / "CERT" / "ca.pem").string(), "--identity",
                                     (dir / "identity").string(), "--serve", "--control"},
            dir / "ekasa_double.out");
        ASSERT_TRUE(service->started());
        auto serviceLines = waitLines(dir / "ekasa_double.out", 3, 60s);
        ASSERT_GE(serviceLines.size(), 3u) << readText(dir / "ekasa_double.out");
        serviceControl.port = controlPortOf(serviceLines);
        ASSERT_NE(serviceControl.port, 0) << readText(dir / "ekasa_double.out");
        const std::string url = serviceLines[0];

        printerOptions = {"--chdu-model", "CHDU7301", "--chdu-version", "1.3.4",
                          "--record", "UI=" + (dir / "identity" / "identity.xml").string(), "--record",
                          "UC=" + (dir / "identity" / "auth.b64").string(), "--record",
                          "UA=" + (dir / "identity" / "auth.xml").string(), "--control"};
        if (printerKeepsItsState) {
            printerOptions.insert(printerOptions.end(), {"--chdu-file", (dir / "chdu.state").string(), "--store-key",
                                                         (dir / "store.key").string()});
        }
        printerOptions.insert(printerOptions.end(), extraPrinterOptions.begin(), extraPrinterOptions.end());
        std::vector<std::string> printerLines;
        ASSERT_NO_FATAL_FAILURE(startPrinter("0", "devsim.out", printerLines));

        posPort = freePort();
        // No scenario tests the device's read time-out: a generous one, so that the
        // secure store's session opens also on a loaded machine (the store's answers
        // wait for RSA work under the sanitizers).
        std::ofstream(data / "config.ini") << "[GENERAL]\nappDelay=0\n"
                                           << "[PRINTER]\ntype=1\ntcpHost=127.0.0.1\ntcpPort=" << printerLines[0]
                                           << "\ntcpConTime=2000\ntcpReadTime=15000\n"
                                           << "[LISTENER]\ntype=1\ntcpPort=" << posPort << "\ntcpWelcomeMsg=1\n"
                                           << "[EET]\ntest=1\nserverPath=" << url << "\nserverTestPath=" << url
                                           << "\ncaBundle=" << (data / "CERT" / "ca.pem").string() << "\n";
    }

    // The simulator on the port ("0": any); its output lines (the port, the control port).
    void startPrinter(const std::string& port, const std::string& out, std::vector<std::string>& lines) {
        std::vector<std::string> argv{kBin + "devsim", "tcp", port};
        argv.insert(argv.end(), printerOptions.begin(), printerOptions.end());
        printer = std::make_unique<Process>(argv, dir / out);
        ASSERT_TRUE(printer->started());
        lines = waitLines(dir / out, 2, 30s);
        ASSERT_GE(lines.size(), 2u) << readText(dir / out);
        simulatorControl.port = controlPortOf(lines);
        ASSERT_NE(simulatorControl.port, 0) << readText(dir / out);
        printerPort = lines[0];
    }
    // The printer gone (killed) and back on its port: with `printerKeepsItsState` the
    // same device with the same receipts.
    void killPrinter() {
        printer->signal(SIGKILL);
        printer->waitExit(30s);
    }
    void startPrinterAgain(const std::string& out) {
        std::vector<std::string> lines;
        ASSERT_NO_FATAL_FAILURE(startPrinter(printerPort, out, lines));
        ASSERT_EQ(lines[0], printerPort) << readText(dir / out);
    }

    std::unique_ptr<Process> startProgram(const std::string& out) { return startProgramNamed("ekasa", out); }
    // "ekasa" or the windowed "ekasa-gui" (on Qt's offscreen platform: no display is
    // needed, and nothing shows).
    std::unique_ptr<Process> startProgramNamed(const std::string& program, const std::string& out) {
        return std::make_unique<Process>(std::vector<std::string>{kBin + program, "--data", data.string()}, dir / out,
                                         program == "ekasa-gui" ? kOffscreen : std::vector<std::string>{});
    }
    // The program with more command-line options ("--ask", "no").
    std::unique_ptr<Process> startProgramWithOptions(const std::string& out, const std::vector<std::string>& options) {
        std::vector<std::string> argv{kBin + "ekasa", "--data", data.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        return std::make_unique<Process>(argv, dir / out);
    }
    std::string programLog() { return readText(dir / "program.out"); }
    // A stop waits for the one device read in flight (the link is not cut mid-answer),
    // and the start-up device read begins with a read that waits the whole read time:
    // a short read time keeps a stop during start-up inside a test's bound on a loaded
    // machine.
    void shortenDeviceReadTime() {
        std::string config = readText(data / "config.ini");
        const std::string readTime = "tcpReadTime=15000\n";
        ASSERT_NE(config.find(readTime), std::string::npos) << config;
        config.replace(config.find(readTime), readTime.size(), "tcpReadTime=1000\n");
        std::ofstream(data / "config.ini", std::ios::binary | std::ios::trunc) << config;
    }
    // Waits until the program takes bills on TCP (its start-up device read done).
    bool waitReady(std::chrono::seconds within = 300s) { return waitProgramReady(dir / "program.out", within); }

    testsupport::TempDir dir;
    std::filesystem::path data = dir / "data";
    std::unique_ptr<Process> service, printer;
    // Set before SetUp: the simulator keeps its CHDU and its secure store's key in files,
    // so it can be stopped and started again as the same device.
    bool printerKeepsItsState = false;
    std::vector<std::string> printerOptions;
    // Set before SetUp: further simulator options ("--paper", FILE).
    std::vector<std::string> extraPrinterOptions;
    std::string printerPort;
    SimulatorControl simulatorControl;
    ServiceControl serviceControl;
    uint16_t posPort = 0;
};


}  // namespace e2e
