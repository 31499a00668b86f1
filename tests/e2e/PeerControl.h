#pragma once
// The end-to-end scenarios' hold on the two peers run as processes: a client of their
// control ports (one line out, the answer up to a line "." back) with the faults of
// the device simulator and the answer modes of the eKasa double by name.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

// Sends one control line and returns the answer without its closing "." line; empty
// when the peer cannot be reached or does not answer within 30 s.
inline std::string controlLine(uint16_t port, const std::string& line) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return {};
    }
    const std::string out = line + "\n";
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    std::string got;
    while (got.size() < 3 || got.compare(got.size() - 3, 3, "\n.\n") != 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) break;
        char buf[8192];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return got.size() >= 3 && got.compare(got.size() - 3, 3, "\n.\n") == 0 ? got.substr(0, got.size() - 3)
                                                                          : std::string();
}

// The lines of an answer after its "OK" line.
inline std::vector<std::string> answerLines(const std::string& answer) {
    std::vector<std::string> lines;
    std::istringstream in(answer);
    std::string line;
    std::getline(in, line);  // OK
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

inline std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// tools/devsim started with --control.
struct SimulatorControl {
    uint16_t port = 0;
    struct Slip {
        std::string command, id, data;
    };

    bool ok(const std::string& line) const { return controlLine(port, line).rfind("OK", 0) == 0; }
    // The next `count` frames of the command (two letters) refused with the code.
    bool nak(const std::string& command, int count, const std::string& code = "EN") const {
        return ok("nak " + command + " " + std::to_string(count) + " " + code);
    }
    // The next `count` frames of the command held `ms` milliseconds before they are taken.
    // `after`: that many frames of the command go through before the holds begin.
    bool hold(const std::string& command, int count, int ms, int after = 0) const {
        return ok("hold " + command + " " + std::to_string(count) + " " + std::to_string(ms) +
                  (after > 0 ? " " + std::to_string(after) : std::string()));
    }
    // The device takes every byte and answers nothing from now on (a hung printer).
    bool freeze() const { return ok("freeze"); }
    bool freeCapacity(uint64_t bytes) const { return ok("capacity " + std::to_string(bytes)); }
    bool processDate(const std::string& yyyymmdd) const { return ok("processdate " + yyyymmdd); }
    // An error receipt (YYYYMMDDhhmmNNNNNN) with the stored data in the file (none: no data).
    bool errorReceipt(const std::string& id, const std::string& dataFile = {}) const {
        return ok("errorreceipt " + id + (dataFile.empty() ? "" : " " + dataFile));
    }
    bool requestResend() const { return ok("resend"); }
    // The request to send the offline receipts in front of the answers of the next
    // `count` frames of the command: where the program awaits those answers.
    bool requestBefore(const std::string& command, int count) const {
        return ok("resend " + command + " " + std::to_string(count));
    }
    bool clearFaults() const { return ok("clearfaults"); }
    int frames() const {
        const std::string a = controlLine(port, "frames");
        return a.rfind("OK ", 0) == 0 ? std::stoi(a.substr(3)) : -1;
    }
    std::vector<Slip> slips() const {
        std::vector<Slip> out;
        for (const auto& line : answerLines(controlLine(port, "slips"))) {
            std::istringstream in(line);
            Slip s;
            std::string hex;
            in >> s.command >> s.id >> hex;
            s.data = fromHex(hex);
            out.push_back(s);
        }
        return out;
    }
    // CHDU records by key ("XO:YYYYMMDDhhmmNNNNNN", "UI", ...).
    std::vector<std::pair<std::string, std::string>> records() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& line : answerLines(controlLine(port, "records"))) {
            auto space = line.find(' ');
            out.emplace_back(line.substr(0, space), space == std::string::npos ? "" : fromHex(line.substr(space + 1)));
        }
        return out;
    }
};

// tools/ekasa_double started with --control.
struct ServiceControl {
    uint16_t port = 0;
    struct Request {
        std::string kind, verdict, answerId, receiptNumber, sendingCount, createDate;
    };

    bool ok(const std::string& line) const { return controlLine(port, line).rfind("OK", 0) == 0; }
    bool refuse(int code) const { return ok("refuse " + std::to_string(code)); }
    bool status5xx(int status) const { return ok("status5xx " + std::to_string(status)); }
    bool notXml() const { return ok("notxml"); }
    bool slow(int ms) const { return ok("slow " + std::to_string(ms)); }
    bool release() const { return ok("release"); }
    // The next request gets no answer: "close", "reset", "status" (the request taken, then
    // its connection closed, reset or closed inside the status line) or "idle" (the
    // connection closed as the request came, the request not taken).
    bool cut(const std::string& how) const { return ok("cut " + how); }
    // Drops the queued answer modes.
    bool clear() const { return ok("clear"); }
    // From now on a SendingCount the double has seen for the same receipt or location is
    // refused (true) or only checked to follow the one before (false, the start).
    bool refuseSeenCounts(bool on) const { return ok(std::string("seencounts ") + (on ? "refuse" : "accept")); }
    bool forgetRefusedCounts(bool on) const { return ok(std::string("refusedcounts ") + (on ? "forget" : "keep")); }
    bool down() const { return ok("down"); }
    bool up() const { return ok("up"); }
    // The date probes (OPTIONS requests) the double answered; -1 when unreachable.
    int probes() const {
        const std::string a = controlLine(port, "probes");
        return a.rfind("OK ", 0) == 0 ? std::stoi(a.substr(3)) : -1;
    }
    // The TLS connections the double accepted; -1 when unreachable.
    int connections() const {
        const std::string a = controlLine(port, "connections");
        return a.rfind("OK ", 0) == 0 ? std::stoi(a.substr(3)) : -1;
    }
    // Microseconds the double spent answering registrations; -1 when unreachable.
    long long busyMicros() const {
        const std::string a = controlLine(port, "busy");
        return a.rfind("OK ", 0) == 0 ? std::stoll(a.substr(3)) : -1;
    }
    // The double closes the connections open now, without a word to the client.
    bool hangUp() const { return ok("hangup"); }
    // Every request the double saw, in order, with its verdict.
    std::vector<Request> requests() const {
        std::vector<Request> out;
        for (const auto& line : answerLines(controlLine(port, "requests"))) {
            std::istringstream in(line);
            Request r;
            in >> r.kind >> r.verdict >> r.answerId >> r.receiptNumber >> r.sendingCount >> r.createDate;
            out.push_back(r);
        }
        return out;
    }
};

// The port of a "control PORT" line among a peer's output lines; 0 when none.
inline uint16_t controlPortOf(const std::vector<std::string>& lines) {
    for (const auto& l : lines)
        if (l.rfind("control ", 0) == 0) return static_cast<uint16_t>(std::stoi(l.substr(8)));
    return 0;
}

}  // namespace e2e
