#pragma once
// The control port of a test peer run as a process: one TCP listener on 127.0.0.1,
// one command per line, one answer per command. The answer is the handler's text
// followed by a line "." so a client reads until it. Tests that run a peer in-process
// call its API instead.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace peercontrol {

class LineControl {
public:
    using Handler = std::function<std::string(const std::string& line)>;
    explicit LineControl(Handler handler);
    ~LineControl();
    LineControl(const LineControl&) = delete;
    LineControl& operator=(const LineControl&) = delete;

    // Listens on 127.0.0.1 (0: any free port); returns the port.
    int listen(int port = 0);
    void stop();

private:
    void serve();
    void serveClient(int fd);

    Handler handler_;
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A TCP listener on 127.0.0.1 (port 0: any free one): the listening socket and its
// port. Throws std::runtime_error naming `what` when it cannot listen.
struct LoopbackListener {
    int fd = -1;
    int port = 0;
};
LoopbackListener listenLoopback(int port, const char* what);
// Accepts one connection at a time until `stop` is set and hands it to `serve`, which
// owns the descriptor only while it runs (it is closed afterwards).
void acceptLoop(int listenFd, const std::atomic<bool>& stop, const std::function<void(int fd)>& serve);

// Splits a command line at spaces (no quoting; empty fields dropped).
std::vector<std::string> words(const std::string& line);
// Lowercase hex of the bytes, and back (empty on bad input).
std::string toHex(const std::string& bytes);
std::string fromHex(const std::string& hex);

}  // namespace peercontrol
