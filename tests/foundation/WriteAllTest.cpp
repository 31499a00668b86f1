#include "foundation/WriteAll.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono;

// A connected pair of stream sockets; the writer's end non-blocking with a small
// send buffer, so a peer that does not read fills it quickly.
struct SocketPair {
    int writer = -1;
    int reader = -1;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
        writer = fds[0];
        reader = fds[1];
        int small = 4096;
        ::setsockopt(writer, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::fcntl(writer, F_SETFL, ::fcntl(writer, F_GETFL) | O_NONBLOCK);
    }
    ~SocketPair() {
        if (writer >= 0) ::close(writer);
        if (reader >= 0) ::close(reader);
    }
};

const std::string kLarge(1 << 20, 'x');

TEST(WriteAllWithDeadline, AReadingPeerGetsEveryByte) {
    SocketPair s;
    ASSERT_GE(s.writer, 0);
    std::string received;
    std::thread peer([&] {
        char buf[8192];
        while (received.size() < kLarge.size()) {
            const ssize_t n = ::read(s.reader, buf, sizeof buf);
            if (n <= 0) break;
            received.append(buf, static_cast<size_t>(n));
        }
    });
    EXPECT_EQ(writeAllWithDeadline(s.writer, kLarge, milliseconds(2000)), WriteAllResult::Written);
    peer.join();
    EXPECT_EQ(received, kLarge);
}

// A peer that stops reading ends the write on the real clock: after one stalled wait,
// or at the overall deadline when that comes first.
TEST(WriteAllWithDeadline, APeerThatStopsReadingEndsTheWriteInTime) {
    struct Case {
        milliseconds stall;
        milliseconds deadline;  // from the start; zero: none
        milliseconds atMost;
    } cases[] = {
        {milliseconds(200), milliseconds(0), milliseconds(2000)},
        {milliseconds(60000), milliseconds(200), milliseconds(2000)},
        {milliseconds(200), milliseconds(60000), milliseconds(2000)},
    };
    for (const Case& c : cases) {
        SocketPair s;
        ASSERT_GE(s.writer, 0);
        const auto start = steady_clock::now();
        const auto deadline = c.deadline.count() ? start + c.deadline : steady_clock::time_point::max();
        EXPECT_EQ(writeAllWithDeadline(s.writer, kLarge, c.stall, deadline), WriteAllResult::TimedOut)
            << c.stall.count() << " " << c.deadline.count();
        const auto took = steady_clock::now() - start;
        EXPECT_GE(took, milliseconds(150));
        EXPECT_LT(took, c.atMost);
    }
}

TEST(WriteAllWithDeadline, AGonePeerFailsWithTheSystemsReasonAndNoSignal) {
    SocketPair s;
    ASSERT_GE(s.writer, 0);
    ::close(s.reader);
    s.reader = -1;
    errno = 0;
    EXPECT_EQ(writeAllWithDeadline(s.writer, "abc", milliseconds(200), steady_clock::time_point::max(),
                                   WriteCall::SendNoSignal),
              WriteAllResult::Failed);
    EXPECT_EQ(errno, EPIPE);
}

}  // namespace
