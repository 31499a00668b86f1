#pragma once
// A pseudo-terminal standing in for the serial customer display: the code under test
// opens the slave by its path, the test reads what arrives at the master. The test
// keeps a slave descriptor open itself, so the master never sees the line hang up
// between two users of the port.
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <unistd.h>

namespace qrtest {

class PtyPort {
public:
    PtyPort() {
        char name[128] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) == 0) {
            path_ = name;
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~PtyPort() {
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& path() const { return path_; }

    // What the master holds right now.
    std::string drain() {
        std::string out;
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return out;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Reads until the bytes read so far hold `needle` (generous real-time bound).
    std::string readUntil(const std::string& needle, std::chrono::seconds bound = std::chrono::seconds{20}) {
        std::string out;
        auto until = std::chrono::steady_clock::now() + bound;
        while (out.find(needle) == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 50);
            out += drain();
        }
        return out;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

}  // namespace qrtest
