#pragma once
// The printer link over TCP: POSIX sockets, buffered reads each waited for at most the
// read time-out. The link is lazy: writes and most reads connect first. Connecting
// tries every 500 ms until the connect time-out; a use of the printer (a bill, a status
// read) waits that time once: once it has run out, the rest of the use finds the link
// down at once, and the next use tries again.
#include "devices/Printer.h"
#include "devices/detail/BufferedFd.h"

#include <atomic>
#include <chrono>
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
    void abandonLink() override;
    bool givenUp() override { return gaveUp && !connected; }
    bool isConnected() override;
    void setReadTimeout(int milliseconds) override { readTimeout = milliseconds; }
    int getReadTimeout() override { return readTimeout; }
    // (connect time-out, read time-out) in milliseconds.
    virtual void setTimeouts(std::pair<int, int> timeouts);

    // The pause between two connect tries.
    static constexpr std::chrono::milliseconds kConnectPause{500};

protected:
    void useBoundary() override { gaveUp = false; }

private:
    // Opens one connection within the time given; false when it cannot be made.
    bool connectOnce(std::chrono::milliseconds within);
    // connect(), then whether the link is up, looking at the socket once.
    bool linkUp();
    std::pair<bool, std::string> lineAnswer();
    void closeSocket();

    std::string host;
    int port;
    std::atomic<int> connectTimeout{5000};
    std::atomic<int> readTimeout{5000};
    bool connected = false;
    // This use of the printer spent its connect time-out or lost the link's step:
    // it does not wait for the link again (cleared as a use begins and ends).
    std::atomic<bool> gaveUp{false};
    detail::BufferedFd socket;
};

}  // namespace orvik::zk7300::dal
