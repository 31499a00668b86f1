/*
 * Carries bytes to and from a printer on a serial line through one buffered descriptor, which
 * open() attaches and disconnect(), the destructor or a failed write closes. Writing reopens a
 * closed port by itself; reading does not, and sees a closed port as missing data or, in
 * readByte(), as an exception. Apart from readBytes(), the reads wait up to the read time-out for
 * each byte, not for the whole answer.
 */
#include "devices/ComPrinter.h"

#include "devices/detail/LinkErrors.h"
#include "foundation/FmException.h"
#include "foundation/SerialLine.h"
#include "foundation/WriteAll.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace orvik::zk7300::dal {

using detail::BufferedFd;

namespace {

// termios takes its own B constants, so the configured number must be mapped; an unlisted rate
// such as 14400 becomes 57600 without an error.
speed_t speedOf(int rate) {
    switch (rate) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 921600: return B921600;
        default: return B57600;  // 0 and rates the line does not offer
    }
}

}  // namespace

// "ttyS0" becomes "/dev/ttyS0", while "/dev/ttyUSB0" stays as it is.
std::string ComPrinter::devicePath(const std::string& portName) {
    if (!portName.empty() && portName.front() == '/') return portName;
    return "/dev/" + portName;
}

ComPrinter::ComPrinter(const ComPrinterConfig& s, Clock* clock)
    : IPrinter(clock),
      path(devicePath(s.portName)),
      baud(s.baud),
      handshake(s.handshake),
      usb(s.usb),
      readTimeout(s.timeouts.readConstant) {
    std::string why = open();
    if (!why.empty()) throw FmException(-1010, detail::ansi("Nepodarilo sa otvoriť COM port - ") + why);
}

// disconnect() can throw, which must not leave a destructor; the last close() covers the case
// where it threw before closing the port itself.
ComPrinter::~ComPrinter() {
    releaseListener();
    try {
        disconnect();
    } catch (...) {
    }
    port.close();
}

// On failure nothing is attached to the port. The handshake flag is passed on only for handshake 1
// on a line that is not USB.
std::string ComPrinter::open() {
    std::string why;
    int fd = openSerialLine(path, speedOf(baud), !usb && handshake == 1, usb, why);
    if (fd < 0) return why;
    port.attach(fd);
    return {};
}

std::string ComPrinter::writeAll(const char* data, std::size_t left) {
    // A short read time-out does not shorten writing: 200 ms still gives 1000 ms, while 3000 ms is
    // used as it is.
    const auto stall = std::chrono::milliseconds(std::max(1000, readTimeout.load()));
    switch (writeAllWithDeadline(port.fd(), std::string_view(data, left), stall)) {
    case WriteAllResult::Written: return {};
    case WriteAllResult::TimedOut: return "write timed out";
    case WriteAllResult::Failed: break;
    }
    return std::strerror(errno);
}

// Null data or a length below 1 sends nothing. A closed port gets two attempts to open before the
// error is thrown.
void ComPrinter::write(const char* data, int length) {
    if (!data || length < 1) return;
    auto fail = [](const std::string& why) {
        return FmException(-1011, detail::ansi("Chyba zasielania údajov na COM port: ") + why);
    };
    if (!port.isOpen()) {
        std::string why = open();
        if (!why.empty()) {
            port.close();
            why = open();
            if (!why.empty()) throw fail(why);
        }
    }
    std::string why = writeAll(data, static_cast<std::size_t>(length));
    if (why.empty()) return;
    // One reopen and retry of the whole range (a cable pulled and put back).
    port.close();
    why = open();
    if (why.empty()) why = writeAll(data, static_cast<std::size_t>(length));
    if (!why.empty()) throw fail(why);
}

void ComPrinter::writeByte(char byte) { write(&byte, 1); }

// The reason open() returns is dropped here: the caller gets the plain "printer does not answer"
// error.
void ComPrinter::connect() {
    if (port.isOpen()) return;
    if (!open().empty()) throw FmException(-1008, detail::ansi("Tlačiareň neodpovedá"));
}

void ComPrinter::disconnect() {
    // Closed as one use of the printer: the poller must not read the link meanwhile.
    UseScope use(*this);
    if (!port.isOpen()) return;
    try {
        // The secure channel is closed first, while the port it talks through is still open.
        if (printerType == 1 && chduHandler().secureChannel().isOpen()) chduHandler().secureChannel().close();
    } catch (const FmException&) {
        // An FmException leaves here with the listener and the port untouched; other exceptions
        // are swallowed and the closing goes on.
        throw;
    } catch (const std::exception&) {
    }
    getListener().stop();
    port.close();
}

// False covers a closed port and a time-out alike; readByte() is the one that tells them apart.
bool ComPrinter::nextByte(char& c) { return port.isOpen() && port.next(c, readTimeout) == BufferedFd::Got::Byte; }

char ComPrinter::readByte() {
    if (!port.isOpen()) throw FmException(-1010, "Printer not connected");
    char c;
    switch (port.next(c, readTimeout)) {
        case BufferedFd::Got::Byte: return c;
        case BufferedFd::Got::Timeout: throw detail::readTimeout();
        case BufferedFd::Got::Closed: break;
    }
    throw detail::linkBroken(port.lastError());
}

// Gives count or -1, never a partial count, though the buffer may already hold the bytes that came
// before the failure.
int ComPrinter::read(char* buffer, int count) {
    if (count <= 0) return 0;
    for (int i = 0; i < count; ++i)
        if (!nextByte(buffer[i])) return -1;
    return count;
}

std::vector<unsigned char> ComPrinter::readBytes(int count) {
    if (!port.isOpen() || count <= 0) return {};
    const auto n = static_cast<std::size_t>(count);
    if (port.available() < n) return {};  // never waits; a part stays queued
    std::string bytes = port.take(n);
    return {bytes.begin(), bytes.end()};
}

// Unlike readBytes() this waits for the bytes, and those taken before a time-out are dropped, not
// queued again.
std::vector<unsigned char> ComPrinter::readAvailable(int count) {
    std::vector<unsigned char> out;
    for (int i = 0; i < count; ++i) {
        char c;
        if (!nextByte(c)) return {};  // all or nothing
        out.push_back(static_cast<unsigned char>(c));
    }
    return out;
}

// A count of 0 or less reads one line up to LF. Otherwise a failure within the first five bytes
// returns just what came, and a later one returns a text already padded with NULs to the full
// count: of 8 wanted, 3 received give 3 characters, 6 received give 8.
std::pair<bool, std::string> ComPrinter::readAnswer(int count) {
    std::string text;
    if (count <= 0) {
        for (;;) {
            char c;
            if (!nextByte(c)) return {false, {}};
            if (c == '\n') break;
            text += c;
        }
        if (!text.empty()) text.pop_back();  // the CR of CR LF
        return {true, text};
    }
    const int single = std::min(count, 5);
    for (int i = 0; i < single; ++i) {
        char c;
        if (!nextByte(c)) return {false, text};
        text += c;
    }
    text.resize(static_cast<std::size_t>(count), '\0');
    for (int i = single; i < count; ++i)
        if (!nextByte(text[static_cast<std::size_t>(i)])) return {false, text};
    return {true, text};
}

std::pair<bool, std::string> ComPrinter::readAckAnswer(bool raw) {
    return readAckFrame(raw, [this](char& c) { return nextByte(c); });
}

}  // namespace orvik::zk7300::dal
