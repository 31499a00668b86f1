#pragma once
// The secure store's side of the session: key exchange, status, close, signing and
// the chunked texts in both directions.
#include "devsim/SimIo.h"
#include "devsim/SimState.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace devsim {

class SecureStore {
public:
    explicit SecureStore(SimState& state);
    ~SecureStore();
    SecureStore(const SecureStore&) = delete;
    SecureStore& operator=(const SecureStore&) = delete;

    // One operation after ESC '#' 'V'.
    void handle(uint8_t op, SimIo& io);
    bool ready() const { return open_; }
    // The payload of a secure write; false when the transfer failed.
    bool receiveText(SimIo& io, std::string& out);
    // The data of a secure read.
    bool sendText(SimIo& io, const std::string& text);

    // A new session key pair, as if the device had been replaced.
    void replaceKey();
    // PEM certificate of the key that signs.
    std::string certificatePem() const;

private:
    void open(SimIo& io);
    void sign(SimIo& io);
    std::string encrypt(const std::string& plain);
    std::string decrypt(const std::string& cipher);

    struct Keys;
    SimState& state_;
    std::unique_ptr<Keys> keys_;
    bool open_ = false;
};

// The store's own CRC-32 (bitwise, reflected 0xEDB88320).
uint32_t storeCrc32(const std::string& bytes);

}  // namespace devsim
