/*
 * Sends a whole byte string to a descriptor, continuing after partial writes until nothing is
 * left. The deadline is checked only when the descriptor would block; the loop then polls for
 * room, for at most `stall` or the time left, and writes again.
 */
#include "foundation/WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

WriteAllResult writeAllWithDeadline(int fd, std::string_view bytes, std::chrono::milliseconds stall,
                                    std::chrono::steady_clock::time_point deadline, WriteCall call) {
    using namespace std::chrono;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = call == WriteCall::SendNoSignal ? ::send(fd, data, left, MSG_NOSIGNAL)
                                                          : ::write(fd, data, left);
        if (n > 0) {
            data += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto now = steady_clock::now();
            if (now >= deadline) return WriteAllResult::TimedOut;
            milliseconds wait = stall;
            // Rounding up matters: 0.4 ms left becomes a 1 ms wait, whereas 0 would report a
            // timeout before the deadline.
            if (deadline != steady_clock::time_point::max())
                wait = std::min(wait, ceil<milliseconds>(deadline - now));
            pollfd p{fd, POLLOUT, 0};
            // The clamp to one day keeps the count within poll's int and never negative, which
            // would mean waiting forever.
            const int r = ::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 24 * 3600 * 1000)));
            if (r > 0 || (r < 0 && errno == EINTR)) continue;
            if (r < 0) return WriteAllResult::Failed;
            return WriteAllResult::TimedOut;
        }
        // A zero return sets no errno, so one is supplied for callers that read it after Failed.
        if (n == 0) errno = EIO;
        return WriteAllResult::Failed;
    }
    return WriteAllResult::Written;
}
