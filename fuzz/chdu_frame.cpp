// Arbitrary device bytes into the CHDU handler's answer reading: the 3-byte answers,
// plain read data with their CRC and, on the secure line, the answers that follow a
// completed key exchange (the store of SecureStore.h opens the session; the input is
// what the device says after it). Only the system's own error may come out.
#include "SecureStore.h"

#include "devices/ChduHandler.h"
#include "foundation/FmException.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Time moves only by sleeping, and every sleep at least a whole second, so the
// handler's waits for an answer that never comes end after a few polls.
class NoClock final : public Clock {
public:
    SystemTime now() const override { return SystemTime{} + std::chrono::nanoseconds{t_.load()}; }
    using Clock::utcOffset;
    std::chrono::seconds utcOffset(SystemTime) const override { return {}; }
    SteadyTime steadyNow() const override { return SteadyTime{} + std::chrono::nanoseconds{t_.load()}; }
    bool sleepUntil(SteadyTime deadline, SleepInterrupt&) override {
        auto d = std::max<std::chrono::nanoseconds>(deadline - steadyNow(), std::chrono::seconds(1));
        t_ += d.count();
        return true;
    }

private:
    std::atomic<long long> t_{0};
};

class ByteLink final : public CHDU::ILink {
public:
    // The secure line (type 1) talks to the store first; the input follows the handshake.
    explicit ByteLink(const std::string& in, int type) : type_(type) { store_.pending().assign(in.begin(), in.end()); }
    int getPrinterType(bool) override { return type_; }
    void write(const char* d, int n) override {
        if (type_ == 1) store_.written(reinterpret_cast<const unsigned char*>(d), static_cast<std::size_t>(n));
    }
    void writeByte(char b) override { write(&b, 1); }
    int read(char* buf, int count) override {
        std::vector<unsigned char> got;
        if (type_ == 1) {
            got = store_.read(static_cast<unsigned>(std::max(count, 0)));
        } else {
            auto& in = store_.pending();
            while (static_cast<int>(got.size()) < count && !in.empty()) {
                got.push_back(in.front());
                in.pop_front();
            }
        }
        std::copy(got.begin(), got.end(), buf);
        return static_cast<int>(got.size());
    }
    std::pair<bool, std::string> readAnswer(int count) override {
        std::string s(static_cast<std::size_t>(count), '\0');
        s.resize(static_cast<std::size_t>(read(s.data(), count)));
        return {static_cast<int>(s.size()) == count, s};
    }
    std::vector<unsigned char> readBytes(int count) override { return readAvailable(count); }
    std::vector<unsigned char> readAvailable(int count) override {
        auto s = readAnswer(count).second;
        return {s.begin(), s.end()};
    }
    std::string initSequence() override { return "0x1B,0x74"; }

private:
    fuzzing::SecureStore store_;
    int type_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::scriptCryptoRandom();
    if (size < 1) return 0;
    const int mode = data[0] % 4;
    std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
    ByteLink link(in, mode < 2 ? 2 : 1);
    NoClock clock;
    CHDU::MemoryHandlerSettings settings;
    orvik::zk7300::dal::PrinterChdu chdu(&link, &settings, &clock);
    try {
        switch (mode) {
        case 0: {
            auto r = CHDU::makeRequest("");
            r->setRead().setCommand("IV");
            auto a = chdu.exchange(r->build(), 2);
            (void)a.errorText();
            (void)chdu.readInfo(true);
            break;
        }
        case 1:
            (void)chdu.stateCode();
            (void)chdu.readFreeCapacity();
            (void)chdu.chduChanged();
            break;
        case 2:
            (void)chdu.readFullOfflineList();
            (void)chdu.readOfflineReceipt("202401311230000001");
            break;
        default: {
            // A protected read and write through the secure session, then a signing.
            auto read = CHDU::makeRequest("");
            read->setRead().setCommand("UA");
            (void)chdu.exchange(read->build(), 1);
            auto write = CHDU::makeRequest(std::string(40, 'c'));
            write->setWrite().setCommand("UC");
            (void)chdu.exchange(write->build(), 0);
            (void)chdu.sign("text");
            break;
        }
        }
    } catch (const FmException&) {
    }
    return 0;
}
