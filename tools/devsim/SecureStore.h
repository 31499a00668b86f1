#pragma once
// The secure store's side of the session: key exchange, status, close, signing and
// the chunked texts in both directions.
#include "devsim/SimIo.h"
#include "devsim/SimState.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct evp_pkey_st;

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

    // A new session key pair, as if the device had been replaced. Safe while the
    // simulator's thread is in a session: that session keeps the key it began with.
    void replaceKey();
    // PEM certificate of the key that signs.
    std::string certificatePem() const;

private:
    void open(SimIo& io);
    void sign(SimIo& io);
    std::string encrypt(const std::string& plain);
    std::string decrypt(const std::string& cipher);

    struct Keys;
    struct PkeyFree {
        void operator()(evp_pkey_st* k) const;
    };
    // The current session key, with a reference of its own.
    std::unique_ptr<evp_pkey_st, PkeyFree> sessionKey();

    SimState& state_;
    std::unique_ptr<Keys> keys_;
    std::mutex keyMutex_;  // guards keys_->session against replaceKey from another thread
    bool open_ = false;
};

// The store's own CRC-32 (bitwise, reflected 0xEDB88320).
uint32_t storeCrc32(const std::string& bytes);

}  // namespace devsim
