#pragma once
// A printer whose link answers every read from one byte string and swallows writes;
// a read past the end fails as a silent printer's read does. For the fuzz targets.
#include "devices/Printer.h"
#include "foundation/FmException.h"
#include "JumpClock.h"

#include <algorithm>
#include <optional>
#include <string>

namespace fuzzing {

class ScriptedPrinter final : public orvik::zk7300::dal::IPrinter {
public:
    ScriptedPrinter(std::string in, int type, Clock* clock) : IPrinter(clock), in_(std::move(in)) {
        printerType = type;
        setConfig(std::make_unique<PrinterConfig>());
    }
    ~ScriptedPrinter() override { releaseListener(); }

    // When set, the printer's state without a read: a target that takes bills to their
    // dispatch gives it ready, which scripted answers would hardly ever be.
    std::optional<int> state;
    int queryState(short* detail) override {
        if (!state) return IPrinter::queryState(detail);
        if (detail) *detail = 0;
        return *state;
    }

    using IPrinter::write;
    void write(const char*, int) override {}
    void writeByte(char) override {}
    std::pair<bool, std::string> readAnswer(int count) override {
        if (count <= 0) {
            auto lf = in_.find('\n', pos_);
            if (lf == std::string::npos) return {false, take(in_.size() - pos_)};
            std::string line = take(lf + 1 - pos_);
            line.pop_back();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return {true, line};
        }
        std::string s = take(static_cast<std::size_t>(count));
        return {static_cast<int>(s.size()) == count, s};
    }
    int read(char* buffer, int count) override {
        std::string s = take(static_cast<std::size_t>(std::max(count, 0)));
        std::copy(s.begin(), s.end(), buffer);
        return static_cast<int>(s.size()) == count ? count : -1;
    }
    std::pair<bool, std::string> readAckAnswer(bool raw) override {
        if (pos_ >= in_.size()) return {false, {}};
        char first = in_[pos_++];
        if (raw) return {true, std::string(1, first)};
        if (first != '\x06' || in_.size() - pos_ < 2) return {false, {}};
        auto n = static_cast<int16_t>(static_cast<uint8_t>(in_[pos_]) << 8 | static_cast<uint8_t>(in_[pos_ + 1]));
        pos_ += 2;
        if (n < 0) return {true, {}};
        std::string s = take(static_cast<std::size_t>(n));
        return {static_cast<int>(s.size()) == n, s};
    }
    std::vector<unsigned char> readAvailable(int count) override {
        std::string s = take(static_cast<std::size_t>(std::max(count, 0)));
        return {s.begin(), s.end()};
    }
    char readByte() override {
        if (pos_ >= in_.size()) throw FmException(-1008, "no answer");
        return in_[pos_++];
    }
    std::vector<unsigned char> readBytes(int count) override { return readAvailable(count); }
    void disconnect() override {}
    void connect() override {}
    bool isConnected() override { return true; }
    void setReadTimeout(int ms) override { timeout_ = ms; }
    int getReadTimeout() override { return timeout_; }

private:
    std::string take(std::size_t n) {
        n = std::min(n, in_.size() - pos_);
        std::string s = in_.substr(pos_, n);
        pos_ += n;
        return s;
    }

    std::string in_;
    std::size_t pos_ = 0;
    int timeout_ = 300;
};

}  // namespace fuzzing
