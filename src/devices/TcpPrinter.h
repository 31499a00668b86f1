#pragma once
// The printer link over TCP: POSIX sockets, a connect time-out with retries every
// 500 ms, buffered reads each waited for at most the read time-out. The link is lazy:
// writes and most reads connect first.
#include "devices/Printer.h"
#include "devices/detail/BufferedFd.h"

#include <atomic>
#include <string>
#include <utility>

namespace orvik::zk7300::dal {

class TcpPrinter : public IPrinter {
public:
    TcpPrinter(std::string host, int port, Clock* clock = nullptr);
    ~TcpPrinter() override;

    using IPrinter::write;
    void write(const char* data, int length) override;
    void writeByte(char byte) override;
    std::pair<bool, std::string> readAnswer(int count) override;
    int read(char* buffer, int count) override;
    std::pair<bool, std::string> readAckAnswer(bool raw) override;
    std::vector<unsigned char> readAvailable(int count) override;
    char readByte() override;
    std::vector<unsigned char> readBytes(int count) override;
    void disconnect() override;
    void connect() override;
    bool isConnected() override;
    void setReadTimeout(int milliseconds) override { readTimeout = milliseconds; }
    int getReadTimeout() override { return readTimeout; }
    // (connect time-out, read time-out) in milliseconds.
    virtual void setTimeouts(std::pair<int, int> timeouts);

private:
    // Opens one connection within the connect time-out; false when it cannot be made.
    bool connectOnce();
    // connect(), then whether the link is up, looking at the socket once.
    bool linkUp();
    std::pair<bool, std::string> lineAnswer();
    void closeSocket();

    std::string host;
    int port;
    std::atomic<int> connectTimeout{5000};
    std::atomic<int> readTimeout{5000};
    bool connected = false;
    detail::BufferedFd socket;
};

}  // namespace orvik::zk7300::dal
