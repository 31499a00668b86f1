#pragma once
// Faults in a running program's system calls, where the real processes give no other
// way to make them (a full disk, an I/O error, a stop at one exact call): strace
// attached to all of the program's threads, tampering with the calls it names
// (`-e inject=...:error=ENOSPC`, `:signal=SIGKILL`, `:when=N`), limited to the files
// given with `-P`. The program runs on untouched once the fault is detached again.
// `-P` matches a rename(2) by its first path only; the program replaces files with
// renameat(2), which strace matches by either path, so a replacement is faulted by the
// file it replaces (info.json, pendingSales.dat, an outbox entry).
#include "E2eFixture.h"

#include <unistd.h>

namespace e2e {

inline const char* const kStrace = "/usr/bin/strace";

// Why faults cannot be injected on this machine; empty when they can.
inline std::string syscallFaultsMissing() {
    if (::access(kStrace, X_OK) != 0) return std::string(kStrace) + " is missing (scripts/install-deps.sh installs it)";
    return {};
}

// A path as the kernel names an open file (symbolic links resolved), which is what
// `-P` is matched against for calls on a descriptor.
inline std::string kernelPath(const std::filesystem::path& p) {
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(p, ec);
    return ec ? p.string() : resolved.string();
}

class SyscallFaults {
public:
    // `paths`: the files the faulted calls touch (by name or descriptor); `inject`:
    // strace's tampering expressions, each given as `-e inject=<expression>`.
    // `trace`: the calls written to "<out>.trace" (all on the paths when empty).
    SyscallFaults(pid_t pid, const std::vector<std::filesystem::path>& paths, const std::vector<std::string>& inject,
                  const std::filesystem::path& out, const std::string& trace = {})
        : out_(out) {
        std::vector<std::string> argv{kStrace, "-f", "-y", "-o", out.string() + ".trace", "-p", std::to_string(pid)};
        for (const auto& p : paths) argv.insert(argv.end(), {"-P", kernelPath(p)});
        if (!trace.empty()) argv.insert(argv.end(), {"-e", "trace=" + trace});
        for (const auto& i : inject) argv.insert(argv.end(), {"-e", "inject=" + i});
        process_ = std::make_unique<Process>(argv, out);
    }
    ~SyscallFaults() { detach(); }
    // Attached to every thread (the faults are in place), waited for.
    bool attached(std::chrono::seconds within = 30s) {
        return process_->started() && waitText(out_, "attached", within);
    }
    // The calls strace wrote so far ("<thread> <call>(<arguments>) = <result>"), or
    // only those it tampered with.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::istringstream in(readText(out_.string() + ".trace"));
        for (std::string line; std::getline(in, line);)
            if (line.find('(') != std::string::npos && line.find(" +++") == std::string::npos &&
                line.find(" --- ") == std::string::npos)
                out.push_back(line);
        return out;
    }
    std::vector<std::string> injected() const {
        std::vector<std::string> out;
        for (const auto& line : calls())
            if (line.find("(INJECTED)") != std::string::npos) out.push_back(line);
        return out;
    }
    void detach() {
        if (!process_ || done_) return;
        done_ = true;
        process_->signal(SIGINT);
        process_->waitExit(30s);
    }

private:
    std::filesystem::path out_;
    std::unique_ptr<Process> process_;
    bool done_ = false;
};

}  // namespace e2e
