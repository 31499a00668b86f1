#pragma once
// The serial customer display: a termios line (8N1, RTS/CTS handshake, no XON/XOFF)
// and the one writer that owns it. One-shot commands and the repeating display job
// go through the same object, so two writers never share the port: a new job or a
// command first stops the running job and joins its thread; the destructor does the
// same. Every write and every wait for the line to drain is bounded, so a display
// that never becomes ready ends the job instead of hanging it.
#include "foundation/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qr {

// The line rate for a configured rate: 9600, 19200, 38400 and 57600 as they are,
// anything else 115200.
int32_t displayBaud(int32_t configured) noexcept;

// The device path of a port name: a path as given, else under /dev.
std::string displayDevicePath(const std::string& portName);

// One open serial line. Not thread-safe; SerialDisplay serialises its users.
class DisplayPort {
public:
    DisplayPort() = default;
    ~DisplayPort() { close(); }
    DisplayPort(DisplayPort&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DisplayPort& operator=(DisplayPort&& other) noexcept;
    DisplayPort(const DisplayPort&) = delete;
    DisplayPort& operator=(const DisplayPort&) = delete;

    // Opens and sets up the line; the reason when it fails, else empty.
    std::string open(const std::string& portName, int32_t baud);
    bool isOpen() const noexcept { return fd_ >= 0; }
    // Writes all bytes, waiting for the line at most `bound` in all; false on an
    // error or when the bound passed.
    bool write(std::string_view bytes, std::chrono::milliseconds bound);
    // Waits until the line has sent everything, at most `bound`.
    bool drain(std::chrono::milliseconds bound);
    void close() noexcept;

private:
    int fd_ = -1;
};

class SerialDisplay {
public:
    // stopFlag: the module's flag that ends a job after its current pass.
    SerialDisplay(Clock& clock, const std::atomic<bool>& stopFlag,
                  std::chrono::milliseconds writeBound = std::chrono::milliseconds{3000});
    ~SerialDisplay();
    SerialDisplay(const SerialDisplay&) = delete;
    SerialDisplay& operator=(const SerialDisplay&) = delete;

    // Writes the bytes (zero bytes included) and waits for them to be sent. The
    // reason when the port could not be opened, else empty (a failed write is not
    // told: the port did open).
    std::string sendCommand(const std::string& portName, int32_t baud, std::string_view bytes);

    // Starts the display job: opens the port now (the reason when it cannot, and no
    // job runs), then on the writer thread the clear byte and passes of the text (up
    // to its first zero byte) and the QR bytes until the time is up, the stop flag is
    // seen after a pass, or the job is stopped. Any running job is stopped first.
    std::string startJob(const std::string& portName, int32_t baud, std::string text, std::string qrBytes,
                         std::chrono::milliseconds time);
    // Stops the running job (after the write in progress) and joins its thread.
    void stopJob();
    bool jobRunning() const { return running_.load(); }

private:
    void stopJobLocked();
    void run(DisplayPort port, Clock::SteadyTime deadline, std::string text, std::string qrBytes);

    Clock& clock_;
    const std::atomic<bool>& stopFlag_;
    std::chrono::milliseconds writeBound_;
    std::mutex m_;  // one user of the port at a time (commands and job starts)
    SleepInterrupt interrupt_;
    std::thread writer_;
    std::atomic<bool> running_{false};
};

// The test text of the display page: both rows, the QR prefix and a web address.
std::string displayTestText();

}  // namespace qr
