// pos_client: plays the POS on the TCP bill channel. Connects to 127.0.0.1 (or the
// given host), prints the greeting, sends the bill file as it is, and prints the
// answer bytes: printable ASCII as they are, other bytes as <hh>.
//   pos_client [--host H] --port N [--wait SECONDS] [--data DIR] FILE
// A receipt (a sale ESC b, a deposit ESC V, a withdrawal ESC v, an invoice payment ESC B)
// and a location bill (ESC G) are not answered on the channel: their result goes to
// info.json of the program's data folder. With --data DIR the client ends as soon as DIR/info.json holds
// this bill's result and prints it; without, it keeps the connection for the wait (the
// bill is taken meanwhile) and says so. --wait: the longest wait, 10 s by default (60 s
// for a receipt's info.json).
// This bill's result is the first info.json written after the bill was sent that is its
// own by the rules of PosResult.h: another bill's result, or a device read's record, is
// shown as skipped.
// A connection the program turns away (greeted "busy" or "access denied", or closed
// before any greeting) takes no bill: the client sends nothing, says so and ends with 4;
// the bill is to be sent again later. With --data, a DIR/info.json that is not a file
// (a folder stands there) is reported before anything is sent: no result could be read.
// Exit status: 0 an answer came, or a receipt's result (with --data) or its wait ended;
// 3 nothing within the wait to a bill that expects it; 4 turned away, nothing sent;
// 2 usage or I/O error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PosResult.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

int usage() {
    std::fprintf(stderr, "usage: pos_client [--host H] --port N [--wait SECONDS] [--data DIR] FILE\n");
    return 2;
}

std::string shown(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        }
    }
    return out;
}

// What arrives until `quiet` passes without a byte (or `total` passes); `closed` tells
// whether the program ended the connection meanwhile.
std::string receive(int fd, int quietMs, int totalMs, bool* closed = nullptr) {
    std::string got;
    if (closed) *closed = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        int wait = got.empty() ? static_cast<int>(left) : std::min<int>(quietMs, static_cast<int>(left));
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, wait) <= 0) break;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// The greetings of a program that takes no bill on the connection (it closes it).
bool turnedAway(const std::string& greeting) {
    return greeting == "QK7300 -1" || greeting.rfind("QK7300 Pristup", 0) == 0;
}

// Which file is at the path now: its inode and change time (the program replaces
// info.json whole through a rename, so a new one is a new file); none when missing.
std::optional<std::pair<ino_t, timespec>> fileVersion(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(st.st_ino, st.st_ctim);
}

bool sameVersion(const std::optional<std::pair<ino_t, timespec>>& a,
                 const std::optional<std::pair<ino_t, timespec>>& b) {
    if (!a || !b) return !a && !b;
    return a->first == b->first && a->second.tv_sec == b->second.tv_sec && a->second.tv_nsec == b->second.tv_nsec;
}

// The whole regular file; none, with the reason in `why`, when it cannot be read or
// is no regular file (a folder standing at the path).
std::optional<std::string> readWhole(const std::string& path, std::string* why = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    int err = fd < 0 ? errno : (::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : -1));
    std::string text;
    while (err == 0) {
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    if (fd >= 0) ::close(fd);
    if (err == 0) return text;
    if (why) *why = err < 0 ? (S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file") : std::strerror(err);
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", file, dataDir;
    int port = 0, waitSeconds = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--host" || a == "--port" || a == "--wait" || a == "--data") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--host") host = v;
            if (a == "--port") port = std::atoi(v.c_str());
            if (a == "--wait") waitSeconds = std::atoi(v.c_str());
            if (a == "--data") dataDir = v;
        } else if (file.empty() && a.rfind("--", 0) != 0) {
            file = a;
        } else {
            return usage();
        }
    }
    if (port <= 0 || port > 65535 || file.empty()) return usage();
    std::string why;
    const std::optional<std::string> billFile = readWhole(file, &why);
    if (!billFile) {
        std::fprintf(stderr, "pos_client: cannot read %s: %s\n", file.c_str(), why.c_str());
        return 2;
    }
    const std::string& bill = *billFile;
    // A receipt or a location bill: its result goes to info.json, nothing comes back here.
    const bool receipt = posclient::billKind(bill) != posclient::BillKind::Command;
    const bool awaitInfo = receipt && !dataDir.empty();
    if (waitSeconds < 0) waitSeconds = awaitInfo ? 60 : 10;
    const std::string infoJson = dataDir + "/info.json";
    // The result is read from there: a path that cannot hold it is told before the
    // bill goes out, not after the program took it.
    if (awaitInfo && fileVersion(infoJson) && !readWhole(infoJson, &why)) {
        std::fprintf(stderr, "pos_client: cannot read %s: %s; nothing was sent\n", infoJson.c_str(), why.c_str());
        return 2;
    }

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        std::fprintf(stderr, "pos_client: unknown host %s\n", host.c_str());
        return 2;
    }
    int fd = ::socket(found->ai_family, found->ai_socktype, 0);
    int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (fd < 0 || rc != 0) {
        std::fprintf(stderr, "pos_client: cannot connect to %s:%d: %s\n", host.c_str(), port, std::strerror(errno));
        return 2;
    }
    bool closed = false;
    std::string greeting = receive(fd, 200, 1000, &closed);
    if (!greeting.empty()) std::printf("greeting: %s\n", shown(greeting).c_str());
    // Turned away: the program reads nothing on this connection, so a bill sent there
    // would be lost, and a result written meanwhile would be another bill's.
    if (turnedAway(greeting) || closed) {
        ::close(fd);
        std::printf("turned away: %s; nothing was sent, send the bill later\n",
                    greeting.empty() ? "the program closed the connection before any greeting"
                                     : ("the program greeted " + shown(greeting) + " and takes no bill here").c_str());
        return 4;
    }
    auto before = awaitInfo ? fileVersion(infoJson) : std::nullopt;
    posclient::SentBill sent;
    sent.kind = posclient::billKind(bill);
    sent.type = posclient::billType(bill);
    if (before) {
        const std::string held = readWhole(infoJson).value_or(std::string());
        if (posclient::member(held, "errCode") == "1") sent.numberBefore = posclient::member(held, "billNumber");
    }
    sent.minute = posclient::minuteText(std::time(nullptr));
    sent.total = posclient::billTotal(bill);
    std::printf("sent:     %zu bytes from %s\n", bill.size(), file.c_str());
    if (awaitInfo) {
        std::printf("waiting:  up to %d s for %s to be written (a receipt is not answered here)\n", waitSeconds,
                    infoJson.c_str());
    } else if (receipt) {
        std::printf("waiting:  %d s with the connection open while the program takes the receipt; it is not "
                    "answered here, its result goes to info.json in the data folder (--data DIR waits for it)\n",
                    waitSeconds);
    }
    std::fflush(stdout);
    if (::send(fd, bill.data(), bill.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bill.size())) {
        std::fprintf(stderr, "pos_client: send failed: %s\n", std::strerror(errno));
        return 2;
    }
    if (awaitInfo) {
        // The connection stays open until the result is written: a POS that left
        // at once could have its bill dropped before it was taken.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
        for (;;) {
            while (sameVersion(fileVersion(infoJson), before)) {
                if (std::chrono::steady_clock::now() >= end) {
                    ::close(fd);
                    std::printf("result:   none for this bill in %s within %d s\n", infoJson.c_str(), waitSeconds);
                    return 3;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            before = fileVersion(infoJson);
            const std::optional<std::string> read = readWhole(infoJson, &why);
            if (!read) {
                std::printf("skipped:  %s cannot be read: %s\n", infoJson.c_str(), why.c_str());
                std::fflush(stdout);
                continue;
            }
            const std::string& json = *read;
            const std::string whyNot = posclient::notThisBill(json, sent);
            if (whyNot.empty()) {
                ::close(fd);
                std::printf("result:   %s\n", json.c_str());
                return 0;
            }
            std::printf("skipped:  %s (not this bill's result: %s)\n", json.c_str(), whyNot.c_str());
            std::fflush(stdout);
        }
    }
    std::string answer = receive(fd, 500, waitSeconds * 1000);
    ::close(fd);
    if (answer.empty()) {
        if (receipt) {
            std::printf("answer:   none (a receipt is not answered here); its result: info.json in the data folder\n");
            return 0;
        }
        std::printf("answer:   none within %d s\n", waitSeconds);
        return 3;
    }
    std::printf("answer:   %s\n", shown(answer).c_str());
    return 0;
}
