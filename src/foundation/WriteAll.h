#pragma once
// Writing a whole buffer to a non-blocking descriptor (a serial line, a socket): a
// short write goes on, EINTR is retried, and a full descriptor is waited on with
// poll. A peer that stops taking bytes ends the write once a wait for room lasts
// longer than `stall` or the overall `deadline` passes, whichever comes first, so a
// slow but moving peer is never cut off while a stuck one cannot hold the caller.
#include <chrono>
#include <string_view>

enum class WriteAllResult {
    Written,   // every byte went out
    TimedOut,  // the peer took no more bytes in time
    Failed,    // the system refused the write; errno tells why
};

// How the bytes go out: write(2), or send(2) without SIGPIPE for a socket whose
// peer may have gone.
enum class WriteCall { Write, SendNoSignal };

WriteAllResult writeAllWithDeadline(
    int fd, std::string_view bytes, std::chrono::milliseconds stall,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
    WriteCall call = WriteCall::Write);
