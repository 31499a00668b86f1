// The CHDU's list of offline receipts, one offline receipt and the free capacity as
// the secure printer line delivers them: the session is opened with the scripted
// store, the lists arrive as valid encrypted chunks and the capacity as a plain answer
// with a valid CRC, so the input reaches the readers of their text, not the checks
// in front of them. Only the system's own error may come out.
#include "JumpClock.h"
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

// The secure line: writes go to the store, reads come from it.
class StoreLink final : public CHDU::ILink {
public:
    explicit StoreLink(fuzzing::SecureStore& store) : store_(store) {}
    int getPrinterType(bool) override { return 1; }
    void write(const char* d, int n) override {
        store_.written(reinterpret_cast<const unsigned char*>(d), static_cast<std::size_t>(n));
    }
    void writeByte(char b) override { write(&b, 1); }
    int read(char* buf, int count) override {
        auto got = store_.read(static_cast<unsigned>(std::max(count, 0)));
        std::copy(got.begin(), got.end(), buf);
        return static_cast<int>(got.size());
    }
    std::pair<bool, std::string> readAnswer(int count) override {
        std::string s(static_cast<std::size_t>(std::max(count, 0)), '\0');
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
    fuzzing::SecureStore& store_;
};

const std::string kAck("\x06\x00\x00", 3);

// The device's side of one protected read: the frame acknowledged, then the data.
void queueSecureRead(fuzzing::SecureStore& store, const std::string& text) {
    store.queue(kAck);
    store.queueReceive(text, {16 * 1024}, fuzzing::SecureStore::Damage::None);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::scriptCryptoRandom();
    if (size < 2) return 0;
    // Three texts: the offline list, an offline receipt and the capacity.
    const std::string in(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t a = std::min<std::size_t>(in.size(), data[0] * in.size() / 255);
    const std::size_t b = std::min<std::size_t>(in.size() - a, data[1] * (in.size() - a) / 255);
    const std::string list = in.substr(0, a), receipt = in.substr(a, b), capacity = in.substr(a + b);

    fuzzing::SecureStore store;
    // After the handshake the handler sends its init sequence as a protected write:
    // frame ACK, ACKs of the total, the chunk length and the CRC, then the answer.
    store.queue(kAck + "AAA" + kAck);
    queueSecureRead(store, list);
    queueSecureRead(store, receipt);
    store.queue(fuzzing::plainReadAnswer(capacity));

    StoreLink link(store);
    fuzzing::JumpClock clock{std::chrono::seconds(1), std::chrono::seconds(0)};
    CHDU::MemoryHandlerSettings settings;
    orvik::zk7300::dal::PrinterChdu chdu(&link, &settings, &clock);
    try {
        (void)chdu.readFullOfflineList();
        (void)chdu.readOfflineReceipt("202401311230000001");
        (void)chdu.readFreeCapacity();
    } catch (const FmException&) {
    }
    return 0;
}
