#pragma once
// The printer link over a serial line (termios on the device path of the settings):
// 8N1 at the configured rate, RTS/CTS when configured, reads each waited for at most
// the read time-out. The DTR/DSR handshake of other systems is not available here; a
// port configured for it runs without hardware handshake.
#include "devices/Printer.h"
#include "devices/detail/BufferedFd.h"

#include <atomic>
#include <string>

namespace orvik::zk7300::dal {

class ComPrinter : public IPrinter {
public:
    // Opens the port; FmException -1010 when it cannot be opened.
    explicit ComPrinter(const ComPrinterConfig& settings, Clock* clock = nullptr);
    ~ComPrinter() override;

    // The device path of a configured port name: a path as given, else under /dev.
    static std::string devicePath(const std::string& portName);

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
    bool isConnected() override { return port.isOpen(); }
    void setReadTimeout(int milliseconds) override { readTimeout = milliseconds; }
    int getReadTimeout() override { return readTimeout; }

private:
    // Opens and sets up the line; the reason when it fails, else empty.
    std::string open();
    // Writes everything; the reason when it fails, else empty.
    std::string writeAll(const char* data, std::size_t length);
    bool nextByte(char& c);

    std::string path;
    int baud;
    int handshake;
    bool usb;
    std::atomic<int> readTimeout;
    detail::BufferedFd port;
};

}  // namespace orvik::zk7300::dal
