// Arbitrary device bytes into the CHDU handler's answer reading: the 3-byte answers,
// plain read data with their CRC and, on the secure line, the store's answers and
// chunks. Only the system's own error may come out.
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
    explicit ByteLink(std::string in, int type) : in_(std::move(in)), type_(type) {}
    int getPrinterType(bool) override { return type_; }
    void write(const char*, int) override {}
    void writeByte(char) override {}
    int read(char* buf, int count) override {
        int n = std::min<int>(count, static_cast<int>(in_.size() - pos_));
        std::copy_n(in_.data() + pos_, n, buf);
        pos_ += static_cast<std::size_t>(n);
        return n;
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
    std::string in_;
    std::size_t pos_ = 0;
    int type_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
        default:
            (void)chdu.secureChannel().receive();
            (void)chdu.sign("text");
            break;
        }
    } catch (const FmException&) {
    }
    return 0;
}
