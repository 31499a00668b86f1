#pragma once
// The encrypted session with the printer's secure store: RSA key exchange, then
// AES-256-CBC chunks checked by CRC-32 and confirmed by one-byte answers; plus the
// store's signing operation. Runs over two callbacks, knows nothing of the link.
#include "foundation/Clock.h"
#include "foundation/OpenSSLv2.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace CHDU {

using SendBytes = std::function<bool(const unsigned char* data, unsigned length)>;
using ReceiveBytes = std::function<std::vector<unsigned char>(unsigned count)>;
// Given the SHA-256 fingerprint (hex) of the store's public key; false refuses the session.
using StoreKeyCheck = std::function<bool(const std::string& fingerprint)>;

namespace SecureState {
constexpr uint32_t Open = 0;
constexpr uint32_t NoAnswer = 101;
constexpr uint32_t ShortField = 100;
constexpr uint32_t ChunkCrc = 112;
constexpr uint32_t ChunkTooLong = 120;
constexpr uint32_t BadKey = 140;
constexpr uint32_t KeyRefused = 141;  // the store's key differs from the pinned one
constexpr uint32_t EncryptFailed = 144;
constexpr uint32_t Closed = 171;
}  // namespace SecureState

// Operation bytes after ESC '#' 'V'.
namespace SecureOp {
constexpr unsigned char Open = 0x8A;
constexpr unsigned char Status = 0x6F;
constexpr unsigned char Close = 0x8B;
constexpr unsigned char Sign = 0xAB;
}  // namespace SecureOp

constexpr uint32_t kMaxIncomingChunk = 16384;

// The transformation of the decrypted challenge that the store expects back: the
// first eight bytes in reverse order, the last eight unchanged.
void reorderChallenge(std::array<uint8_t, 16>& block);

void addPadding(std::vector<unsigned char>& chunk);
std::vector<unsigned char> encodePkcs1Sha256(const std::array<uint8_t, 32>& digest);
uint32_t crc32(uint32_t previous, const unsigned char* data, std::size_t length);

class SecureChannel {
public:
    SecureChannel(int16_t maxChunk, SendBytes send, ReceiveBytes receive, ::Clock* clock = nullptr);
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    bool open();
    // Asks the store's state and, while the session is open there, closes it. Each of
    // the store's answers here is waited for once, through the closing receive when one
    // is set: a store that has stopped answering holds the close (and a program's stop)
    // up for no more than the link's own answer wait.
    void close();
    // The receive of the close: the link's answer within its read time (which a stop
    // shortens), instead of the session's longer wait for the store's work.
    void setClosingReceive(ReceiveBytes receive) { closingReceive_ = std::move(receive); }
    // The link under the session was lost: the session went with it. Marked closed
    // without a word to the store, so the next secure command opens a new one instead
    // of talking in a session the store no longer has.
    void forget() { state_ = SecureState::Closed; }
    bool isOpen();
    bool send(const std::string& text);
    std::string receive();
    std::string sign(const std::string& text);

    uint32_t state() const { return state_; }
    // True when the last receive took every announced byte with matching CRCs.
    bool lastReceiveComplete() const { return receiveComplete_; }
    void setStoreKeyCheck(StoreKeyCheck check) { keyCheck_ = std::move(check); }
    std::vector<std::vector<unsigned char>> splitIntoChunks(const std::string& text) const;

private:
    bool readAck();
    void sendAck();
    void sendError(uint32_t code);
    bool queryStatus();
    void sendCommand(unsigned char op);
    void sendRaw(const std::vector<unsigned char>& bytes);
    void sendLength(uint32_t value);
    bool readExact(unsigned count, std::vector<unsigned char>& out);
    // The bytes through the receive in use (the closing one during close()).
    std::vector<unsigned char> receiveBytes(unsigned count);
    bool readLength(uint32_t& value);
    void drain();

    int16_t maxChunk_;
    SendBytes sendBytes_;
    ReceiveBytes receiveBytes_;
    ReceiveBytes closingReceive_;
    bool closing_ = false;  // within close()
    ::AesCipher cipher_;
    uint32_t state_ = SecureState::Closed;
    ::Clock* clock_;
    StoreKeyCheck keyCheck_;
    bool receiveComplete_ = false;
};

}  // namespace CHDU
