// The secure channel against a store that completes the key exchange (or, as the
// first byte says, fails one of its steps), then sends the input as encrypted,
// checksummed chunks (cut and sometimes damaged as the next bytes say) or, raw, as
// the store's answers to a send and a signing. Only the system's own error may come
// out; a whole, undamaged text must arrive unchanged.
#include "JumpClock.h"
#include "SecureStore.h"

#include "foundation/FmException.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::scriptCryptoRandom();
    if (size < 4) return 0;
    const uint8_t mode = data[0];
    const std::vector<std::size_t> sizes{std::size_t{data[1]} * 16, std::size_t{data[2]} * 16, 16 * 1024};
    const auto damage = static_cast<fuzzing::SecureStore::Damage>(data[3] % 5);
    const std::string rest(reinterpret_cast<const char*>(data + 4), size - 4);

    fuzzing::SecureStore store;
    fuzzing::JumpClock clock{std::chrono::seconds(1), std::chrono::seconds(0)};
    CHDU::SecureChannel channel(
        static_cast<int16_t>(16 + (mode >> 5) * 16),  // bits 5-7: the largest chunk the channel sends
        [&](const unsigned char* d, unsigned n) {
            store.written(d, n);
            return true;
        },
        [&](unsigned count) { return store.read(count); }, &clock);
    try {
        // Mode bits 2-4 may make the store fail one step of the handshake, or make the
        // channel refuse the store's key; otherwise every handshake completes.
        const int refusal = ((mode >> 2) & 7) % 6;
        if (refusal >= 1 && refusal <= 4) store.refuse(static_cast<fuzzing::SecureStore::Refusal>(refusal));
        if (refusal == 5) channel.setStoreKeyCheck([](const std::string&) { return false; });
        const bool opened = channel.open();
        if (refusal == 0 && (!opened || !channel.isOpen())) __builtin_trap();
        if (refusal != 0 && opened) __builtin_trap();
        if (!opened) {
            (void)channel.state();
            return 0;
        }
        switch ((mode & 3) % 3) {  // bits 0-1: what the session does
            case 0: {
                store.queueReceive(rest, sizes, damage);
                const std::string got = channel.receive();
                const bool complete = channel.lastReceiveComplete();
                const bool whole = damage == fuzzing::SecureStore::Damage::None;
                if (complete != whole || (whole && got != rest)) __builtin_trap();
                break;
            }
            case 1: {
                // The store's raw answers to a receive: lengths, chunks and CRCs as they come.
                store.pending().assign(rest.begin(), rest.end());
                (void)channel.receive();
                (void)channel.isOpen();
                break;
            }
            default: {
                // Acknowledgements and error answers to a send, then the signature.
                store.pending().assign(rest.begin(), rest.end());
                (void)channel.send(std::string(static_cast<std::size_t>(data[1]), 'x'));
                (void)channel.sign("text");
                channel.close();
                break;
            }
        }
    } catch (const FmException&) {
    }
    return 0;
}
