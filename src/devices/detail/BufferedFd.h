#pragma once
// Buffered byte reads from a socket or a serial line: bytes are taken from the
// descriptor in blocks as they arrive and handed out one by one, each waited for at
// most a given time. Knows nothing of the printer protocol.
#include <cstddef>
#include <string>

namespace orvik::zk7300::dal::detail {

class BufferedFd {
public:
    enum class Got { Byte, Timeout, Closed };

    int fd() const { return fd_; }
    void attach(int fd);
    // Closes the descriptor (when one is attached) and drops the buffered bytes.
    void close();
    bool isOpen() const { return fd_ >= 0; }

    // The next byte, waiting at most timeoutMs (0: only what is there already).
    Got next(char& byte, int timeoutMs);
    // Bytes buffered here, after taking what the descriptor already holds.
    std::size_t available();
    // Waits at most timeoutMs for the descriptor to become readable (false when it
    // does not, or when bytes are buffered already and no wait is needed is true).
    bool waitReadable(int timeoutMs);
    // Takes exactly n buffered bytes (n <= available()).
    std::string take(std::size_t n);
    // Drops buffered bytes and whatever the descriptor holds right now; returns them,
    // so that a caller can find what the peer sent unasked among them.
    std::string discardInput();
    // Why the last read ended the stream (text of errno), empty for an orderly end.
    const std::string& lastError() const { return error_; }

private:
    // Reads what the descriptor holds without waiting; false when the stream ended.
    bool fillNow();

    int fd_ = -1;
    bool nonBlockingSocket_ = false;  // a non-blocking socket at attach: reads return at once
    std::string buf_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace orvik::zk7300::dal::detail
