/*
 * Runs the Python SMTP script as a child process for one test and reads back what it stored. The
 * constructor makes a temporary directory, spawns the script with pipes on its stdin and stdout,
 * and returns once the port line has arrived. The accessors then read files under `out` in that
 * directory, so they reflect what the child has written so far. The destructor closes the child's
 * stdin, waits for it to exit and removes the directory.
 */
#include "delivery/SmtpPeer.h"

#include "support/TempDir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace deliverytest {

namespace fs = std::filesystem;

SmtpPeer::SmtpPeer(const SmtpPeerOptions& o) {
    char tmpl[] = "/tmp/orvik-smtp-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    std::vector<std::string> args{"/usr/bin/python3", std::string(ORVIK_SOURCE_DIR) + "/tools/smtp_peer/smtp_peer.py",
                                  "--out", (dir_ / "out").string(), "--mechs", o.mechanisms, "--stall", o.stall};
    if (!o.certPem.empty()) {
        testsupport::writeFile(dir_ / "cert.pem", o.certPem);
        testsupport::writeFile(dir_ / "key.pem", o.keyPem);
        args.insert(args.end(), {"--cert", (dir_ / "cert.pem").string(), "--key", (dir_ / "key.pem").string()});
    }
    if (!o.user.empty()) args.insert(args.end(), {"--user", o.user, "--password", o.password});
    if (o.requireAuth) args.push_back("--require-auth");

    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 copies on 0 and 1
    // survive the exec. If the child inherited in[1], it could not see end of file on its own
    // stdin.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, (dir_ / "peer.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // These pointers refer into the strings of args, so args must not change until the spawn is
    // done.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdinFd_ = in[1];
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start the SMTP peer");
    }
    // "PORT <n>\n", within a generous bound.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[64];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        // End of file here means that the child has closed its stdout, so an early exit ends the
        // wait before the deadline.
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("SMTP peer did not start: " + line);
    // For "PORT 2525\n" the text from index 5 is "2525\n", and stoi stops at the newline.
    port_ = std::stoi(line.substr(5));
}

SmtpPeer::~SmtpPeer() {
    ::close(stdinFd_);
    int st = 0;
    // Up to 100 polls 50 ms apart give the child about five seconds; pid_ becomes -1 once it is
    // reaped, which skips the kill below.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

fs::path SmtpPeer::message(int n) const { return dir_ / "out" / ("msg-" + std::to_string(n)); }

// Counts upwards from msg-1 and stops at the first gap.
int SmtpPeer::messageCount() const {
    int n = 0;
    while (fs::exists(message(n + 1))) ++n;
    return n;
}

std::string SmtpPeer::sessionsLog() const { return testsupport::readFile(dir_ / "out" / "sessions.log"); }

std::string SmtpPeer::read(int n, const std::string& file) const { return testsupport::readFile(message(n) / file); }

std::string runCommand(const std::string& command, int* status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = ::pclose(p);
    // A command ended by a signal has no exit code and is reported as -1.
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string quoted(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) {
        // Inside single quotes the shell has no escape, so the quote is closed, an escaped one
        // added and a new one opened: a'b becomes 'a'\''b'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace deliverytest
