#pragma once
// Test links for the CHDU handler: a scripted in-memory link and a link over a file
// descriptor (TCP socket or pty) to the device simulator.
#include "devices/ChduHandler.h"
#include "devices/support/LinkWait.h"
#include "devices/support/TestClock.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <string>

namespace chdutest {

// Answers come from a queue of byte strings; each string is one "arrival". Writes are
// recorded.
class FakeLink final : public CHDU::ILink {
public:
    int type = 2;
    std::string init = "0x1B,0x74,0x12,0x0D";
    std::string written;
    std::string incoming;
    // A read with nothing incoming times out (-1) instead of finding the link down (0).
    bool silenceTimesOut = false;
    int reads = 0;           // read() calls
    int requestsSetAside = 0;
    int abandoned = 0;

    using CHDU::ILink::write;
    int getPrinterType(bool) override { return type; }
    void write(const char* d, int n) override { written.append(d, static_cast<std::size_t>(n)); }
    void writeByte(char b) override { written += b; }
    int read(char* buf, int count) override;
    std::pair<bool, std::string> readAnswer(int count) override;
    std::vector<unsigned char> readBytes(int count) override;
    std::vector<unsigned char> readAvailable(int count) override;
    std::string initSequence() override { return init; }
    void setAsideRequest() override { ++requestsSetAside; }
    void abandonLink() override { ++abandoned; }
};

// A link over a connected descriptor: every read waits up to readTimeoutMs per byte.
class FdLink final : public CHDU::ILink {
public:
    FdLink(int fd, int type, int readTimeoutMs = kLinkReadMs, StepClock* clock = nullptr)
        : fd_(fd), type_(type), timeout_(readTimeoutMs), clock_(clock) {}
    ~FdLink() override;
    static int connectTcp(int port);
    static int openPty(const std::string& path);

    using CHDU::ILink::write;
    int getPrinterType(bool) override { return type_; }
    void write(const char* d, int n) override;
    void writeByte(char b) override { write(&b, 1); }
    int read(char* buf, int count) override;
    std::pair<bool, std::string> readAnswer(int count) override;
    std::vector<unsigned char> readBytes(int count) override;
    std::vector<unsigned char> readAvailable(int count) override;
    std::string initSequence() override { return "0x1B,0x74,0x12,0x0D"; }
    // Counted only: this link cannot be made afresh; drop() clears it of a late answer.
    void abandonLink() override { ++abandoned; }
    // Reads and forgets whatever has arrived.
    void drop();
    std::size_t readCalls = 0, writeCalls = 0;
    int abandoned = 0;

private:
    int fd_;
    int type_;
    int timeout_;
    StepClock* clock_;
};

}  // namespace chdutest
