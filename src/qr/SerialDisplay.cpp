/*
 * Drives the line from two sides: a command is written on the caller's thread, while a job repeats
 * its passes on a writer thread that owns the port moved into it. The mutex covers commands,
 * starts and stops, but the writer does not take it, so joining that thread under the lock cannot
 * deadlock. Time bounds on the line use the real steady clock, whereas a job's length and pauses
 * go through the injected Clock.
 */
#include "qr/SerialDisplay.h"

#include "qr/QrConstants.h"

#include "foundation/SerialLine.h"
#include "foundation/WriteAll.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace qr {

using namespace std::chrono;

int32_t displayBaud(int32_t configured) noexcept {
    switch (configured) {
        case 9600:
        case 19200:
        case 38400:
        case 57600: return configured;
        default: return 115200;
    }
}

std::string displayDevicePath(const std::string& portName) {
    if (!portName.empty() && portName.front() == '/') return portName;
    return "/dev/" + portName;
}

namespace {
speed_t speedOf(int32_t baud) {
    switch (displayBaud(baud)) {
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        default: return B115200;
    }
}
}  // namespace

DisplayPort& DisplayPort::operator=(DisplayPort&& other) noexcept {
    if (this != &other) {
        // The line held so far is closed first, or its descriptor would leak; the source is then
        // set to -1 so that one object alone closes the taken one.
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

std::string DisplayPort::open(const std::string& portName, int32_t baud) {
    close();
    if (portName.empty()) return "no port";
    const std::string path = displayDevicePath(portName);
    std::string why;
    int fd = openSerialLine(path, speedOf(baud), true, true, why);
    if (fd < 0) return why;
    fd_ = fd;
    return {};
}

bool DisplayPort::write(std::string_view bytes, milliseconds bound) {
    if (fd_ < 0) return false;
    return writeAllWithDeadline(fd_, bytes, bound, steady_clock::now() + bound) == WriteAllResult::Written;
}

bool DisplayPort::drain(milliseconds bound) {
    if (fd_ < 0) return false;
    const auto until = steady_clock::now() + bound;
    for (;;) {
        int queued = 0;
        // TIOCOUTQ gives the bytes still queued for output. A failed query counts as drained, so a
        // device without it does not use up the whole bound.
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return true;
        if (steady_clock::now() >= until) return false;
        ::usleep(2000);
    }
}

void DisplayPort::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

SerialDisplay::SerialDisplay(Clock& clock, const std::atomic<bool>& stopFlag, milliseconds writeBound)
    : clock_(clock), stopFlag_(stopFlag), writeBound_(writeBound) {}

SerialDisplay::~SerialDisplay() {
    std::lock_guard lock(m_);
    stopJobLocked();
}

void SerialDisplay::stopJob() {
    std::lock_guard lock(m_);
    stopJobLocked();
}

void SerialDisplay::stopJobLocked() {
    // A job that ended by itself is still joinable and passes this check. It has to be joined too,
    // since assigning a new thread to a joinable writer_ would terminate the program.
    if (!writer_.joinable()) return;
    interrupt_.stop();
    writer_.join();
    // Reset after the join; any earlier and the writer could miss the stop and run on to its
    // deadline.
    interrupt_.reset();
}

std::string SerialDisplay::sendCommand(const std::string& portName, int32_t baud, std::string_view bytes) {
    std::lock_guard lock(m_);
    stopJobLocked();
    DisplayPort port;
    std::string why = port.open(portName, baud);
    if (!why.empty()) return why;
    if (port.write(bytes, writeBound_)) port.drain(writeBound_);
    return {};
}

std::string SerialDisplay::startJob(const std::string& portName, int32_t baud, std::string text,
                                    std::string qrBytes, milliseconds time) {
    std::lock_guard lock(m_);
    stopJobLocked();
    // Taken after the old job has been joined, so that wait does not shorten the new job.
    const auto deadline = clock_.steadyNow() + time;
    DisplayPort port;
    std::string why = port.open(portName, baud);
    if (!why.empty()) return why;
    text.resize(std::strlen(text.c_str()));  // up to the first zero byte
    // Set before the thread exists: a writer that fails at once clears it, and setting it later
    // would leave it true for good.
    running_ = true;
    writer_ = std::thread(&SerialDisplay::run, this, std::move(port), deadline, std::move(text), std::move(qrBytes));
    return {};
}

void SerialDisplay::run(DisplayPort port, Clock::SteadyTime deadline, std::string text, std::string qrBytes) {
    auto pause = [&](milliseconds d) { return clock_.sleepFor(d, interrupt_); };
    if (port.write(dspCmdClear, writeBound_)) {
        // The deadline is checked between passes, so a started pass is finished. The pauses of a
        // pass with a QR code add up to 510 ms: a job of 1000 ms starts passes at about 0 and 510
        // ms and ends after 1020 ms or more. With a time of zero just the clear byte is sent.
        while (clock_.steadyNow() < deadline && !interrupt_.isStopped()) {
            if (!port.write(text, writeBound_) || !port.drain(writeBound_)) break;
            if (!pause(milliseconds{10})) break;
            if (!qrBytes.empty()) {
                if (!port.write(qrBytes, writeBound_)) break;
                if (!pause(milliseconds{200})) break;
            }
            if (!port.drain(writeBound_)) break;
            if (!pause(milliseconds{300})) break;
            if (stopFlag_.load()) break;
        }
    }
    // Closed before the flag drops, so whoever sees jobRunning() return false finds the port
    // released.
    port.close();
    running_ = false;
}

std::string displayTestText() {
    std::string t;
    t += "\x1F\x24\x01\x01";
    t += "Test QR-Code\r\n";
    t += "\x1F\x24\x01\x02";
    t += "Orvik s.r.o.\r\n";
    t += dspCmdQrPrefix;
    t += "www.orvik.sk\r\n";
    return t;
}

}  // namespace qr
