#pragma once
// Test links for the CHDU handler: a scripted in-memory link and a link over a file
// descriptor (TCP socket or pty) to the device simulator; and a clock whose sleeps
// only move virtual time forward.
#include "devices/ChduHandler.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <string>

namespace chdutest {

// Sleeps take no real time, and real time passes 20 times faster, so the handler's
// long waits (10 s for a store answer, 15 s for a secure write's answer) end quickly.
class FastClock final : public CHDU::Clock {
public:
    time_point now() override {
        auto real = std::chrono::steady_clock::now();
        return start_ + (real - start_) * 20 + offset_.load();
    }
    void sleepFor(std::chrono::milliseconds d) override { offset_ = offset_.load() + d; }
    std::chrono::milliseconds slept() const { return std::chrono::duration_cast<std::chrono::milliseconds>(offset_.load()); }

private:
    const time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::chrono::steady_clock::duration> offset_{};
};

// Answers come from a queue of byte strings; each string is one "arrival". Writes are
// recorded.
class FakeLink final : public CHDU::ILink {
public:
    int type = 2;
    std::string init = "0x1B,0x74,0x12,0x0D";
    std::string written;
    std::string incoming;

    using CHDU::ILink::write;
    int getPrinterType(bool) override { return type; }
    void write(const char* d, int n) override { written.append(d, static_cast<std::size_t>(n)); }
    void writeByte(char b) override { written += b; }
    int read(char* buf, int count) override;
    std::pair<bool, std::string> readAnswer(int count) override;
    std::vector<unsigned char> readBytes(int count) override;
    std::vector<unsigned char> readAvailable(int count) override;
    std::string initSequence() override { return init; }
};

// A link over a connected descriptor: every read waits up to readTimeoutMs per byte.
class FdLink final : public CHDU::ILink {
public:
    FdLink(int fd, int type, int readTimeoutMs = 300) : fd_(fd), type_(type), timeout_(readTimeoutMs) {}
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
    std::size_t readCalls = 0, writeCalls = 0;

private:
    int fd_;
    int type_;
    int timeout_;
};

}  // namespace chdutest
