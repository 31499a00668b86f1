/*
 * Opens and configures serial lines, and finds the ones present under /dev. A successful open
 * gives a descriptor the caller must close; a failed one leaves nothing open. The listing is built
 * aside and handed over only once it is complete and sorted.
 */
#include "foundation/SerialLine.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int openSerialLine(const std::string& path, speed_t speed, bool rtsCts, bool raiseModemLines, std::string& why) {
    // O_NOCTTY keeps the line from becoming the controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for a carrier.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return -1;
    }
    auto fail = [&] {
        // The reason is taken before close, which may change errno.
        why = path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    };
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return fail();
    ::cfmakeraw(&t);
    // CSIZE is a field of several bits, so it is cleared before CS8 is set.
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    if (rtsCts) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail();
    if (raiseModemLines) {
        int lines = TIOCM_DTR | TIOCM_RTS;
        ::ioctl(fd, TIOCMBIS, &lines);
    }
    return fd;
}

bool listSerialPorts(std::vector<std::string>* list) {
    namespace fs = std::filesystem;
    if (!list) return false;
    try {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/dev", ec)) {
            const std::string name = e.path().filename().string();
            const bool usb = name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
            // Fixed serial lines are listed only when a device stands behind them.
            const bool fixed = name.rfind("ttyS", 0) == 0 && fs::exists("/sys/class/tty/" + name + "/device", ec);
            if (usb || fixed) found.push_back(e.path().string());
        }
        // The order is that of text, so ttyS10 comes before ttyS2.
        std::sort(found.begin(), found.end());
        *list = std::move(found);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
