#pragma once
// A printer whose link answers every read from one byte string and swallows writes;
// a read past the end fails as a silent printer's read does. Given a secure store, the
// link is the store's: it sees every write, answers the session's handshake itself and
// holds the byte string (its queue) back meanwhile. For the fuzz targets.
#include "SecureStore.h"

#include "devices/Printer.h"
#include "foundation/FmException.h"
#include "JumpClock.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace fuzzing {

class ScriptedPrinter final : public orvik::zk7300::dal::IPrinter {
public:
    ScriptedPrinter(std::string in, int type, Clock* clock) : IPrinter(clock), in_(std::move(in)) {
        printerType = type;
        setConfig(std::make_unique<PrinterConfig>());
    }
    ScriptedPrinter(std::shared_ptr<SecureStore> store, int type, Clock* clock)
        : ScriptedPrinter(std::string(), type, clock) {
        store_ = std::move(store);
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
    void write(const char* data, int count) override {
        if (store_ && count > 0)
            store_->written(reinterpret_cast<const unsigned char*>(data), static_cast<std::size_t>(count));
    }
    void writeByte(char b) override { write(&b, 1); }
    std::pair<bool, std::string> readAnswer(int count) override {
        if (count <= 0) {
            std::string line;
            for (;;) {
                std::string c = take(1);
                if (c.empty()) return {false, line};
                if (c[0] == '\n') break;
                line += c;
            }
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
        if (left() == 0) return {false, {}};
        const std::string first = take(1);
        if (raw) return {true, first};
        if (first[0] != '\x06' || left() < 2) return {false, {}};
        const std::string length = take(2);
        auto n = static_cast<int16_t>(static_cast<uint8_t>(length[0]) << 8 | static_cast<uint8_t>(length[1]));
        if (n < 0) return {true, {}};
        std::string s = take(static_cast<std::size_t>(n));
        return {static_cast<int>(s.size()) == n, s};
    }
    std::vector<unsigned char> readAvailable(int count) override {
        std::string s = take(static_cast<std::size_t>(std::max(count, 0)));
        return {s.begin(), s.end()};
    }
    char readByte() override {
        const std::string c = take(1);
        if (c.empty()) throw FmException(-1008, "no answer");
        return c[0];
    }
    std::vector<unsigned char> readBytes(int count) override { return readAvailable(count); }
    void disconnect() override {}
    void connect() override {}
    bool isConnected() override { return true; }
    void setReadTimeout(int ms) override { timeout_ = ms; }
    int getReadTimeout() override { return timeout_; }

private:
    std::size_t left() const { return store_ ? store_->available() : in_.size() - pos_; }
    std::string take(std::size_t n) {
        if (store_) {
            const auto got = store_->read(static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
            return {got.begin(), got.end()};
        }
        n = std::min(n, in_.size() - pos_);
        std::string s = in_.substr(pos_, n);
        pos_ += n;
        return s;
    }

    std::string in_;
    std::size_t pos_ = 0;
    std::shared_ptr<SecureStore> store_;
    int timeout_ = 300;
};

}  // namespace fuzzing
