#pragma once
// The printer's secure store as the fuzz targets need it: the crypto library's random
// source replaced by a fixed pattern (so the session key and IV the channel draws are
// known), and a store that answers the channel's handshake the way the device does.
// With both, a fuzz input gets past the key exchange and its chunks can be encrypted
// and checksummed as the channel expects. For the fuzz targets only.
//
// Include this first: the replaceable random source is a deprecated OpenSSL interface.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/rand.h>

#include "devices/ChduFrame.h"
#include "devices/SecureChannel.h"
#include "foundation/OpenSSLv2.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace fuzzing {

// Byte i of every draw: never zero (PKCS#1 padding redraws zero bytes forever).
inline unsigned char patternByte(std::size_t i) { return static_cast<unsigned char>(0x41 + i % 26); }

inline int patternBytes(unsigned char* buf, int num) {
    for (int i = 0; i < num; ++i) buf[i] = patternByte(static_cast<std::size_t>(i));
    return 1;
}
inline int patternStatus() { return 1; }

// Installs the pattern as the process's random source (once).
inline void scriptCryptoRandom() {
    static const bool done = [] {
        static RAND_METHOD method{nullptr, patternBytes, nullptr, nullptr, patternBytes, patternStatus};
        return RAND_set_rand_method(&method) == 1;
    }();
    if (!done) __builtin_trap();
}

// What the channel draws as its session key and IV under the scripted source.
inline AesKey scriptedKey() {
    AesKey k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = patternByte(i);
    return k;
}
inline AesIv scriptedIv() {
    AesIv v{};
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = patternByte(i);
    return v;
}

// A plain acknowledged read answer: ACK, the 16-bit length, the data and its CRC-16.
inline std::string plainReadAnswer(const std::string& data) {
    const std::string d = data.substr(0, 60000);
    const std::size_t n = d.size() + 2;
    const uint16_t crc = CHDU::crc16(d);
    return std::string{'\x06', static_cast<char>(n >> 8 & 0xFF), static_cast<char>(n & 0xFF)} + d +
           static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xFF);
}

inline void appendLe32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The store's side of the session: answers the status, open and key-exchange steps
// from what the channel writes, and holds everything else the channel will read in
// one queue (`pending`) that a target fills with its own bytes; that queue is read
// once the session is open, or at once while no secure command was written.
class SecureStore {
public:
    // The challenge is encrypted first, so the chunks queued later (even before the
    // handshake runs) continue the CBC chain exactly as the channel's decryption does.
    SecureStore() : cipher_(scriptedKey(), scriptedIv()) {
        std::vector<unsigned char> challenge(16);
        for (std::size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<unsigned char>(0x30 + i);
        encryptedChallenge_ = cipher_.encrypt(challenge, 0);
    }

    // A store that fails its side of the handshake at one step.
    enum class Refusal { None, OpenRefused, ShortKey, NoChallenge, AnswerRefused };
    void refuse(Refusal r) { refusal_ = r; }

    // Whether the handshake is through (the channel's answer to the challenge came).
    bool opened() const { return opened_; }
    std::deque<unsigned char>& pending() { return pending_; }
    void queue(const std::string& bytes) { pending_.insert(pending_.end(), bytes.begin(), bytes.end()); }

    // What the channel wrote.
    void written(const unsigned char* data, std::size_t length) {
        const std::vector<unsigned char> w(data, data + length);
        if (w.size() == 4 && w[0] == 0x1B && w[1] == 0x23 && w[2] == 0x56) {
            command(w[3]);
        } else if (w.size() == 256 && awaitingKeyBlock_) {
            awaitingKeyBlock_ = false;
            awaitingAnswer_ = true;
            // The challenge, encrypted with the session key the channel just sent.
            if (refusal_ != Refusal::NoChallenge) push(encryptedChallenge_);
        } else if (w.size() == 16 && awaitingAnswer_) {
            awaitingAnswer_ = false;
            if (refusal_ == Refusal::AnswerRefused) {
                push({'E', 0x8C, 0, 0, 0});
                return;
            }
            opened_ = true;
            push({'A'});
        }
    }

    // How many bytes a read would get now (none of the queue while the handshake runs).
    std::size_t available() const {
        if (!answers_.empty()) return answers_.size();
        return handshaking_ && !opened_ ? 0 : pending_.size();
    }

    // The channel's read of up to `count` bytes.
    std::vector<unsigned char> read(unsigned count) {
        std::vector<unsigned char> out;
        while (out.size() < count && !answers_.empty()) {
            out.push_back(answers_.front());
            answers_.pop_front();
        }
        if (!out.empty() || (handshaking_ && !opened_)) return out;
        while (out.size() < count && !pending_.empty()) {
            out.push_back(pending_.front());
            pending_.pop_front();
        }
        return out;
    }

    // Chunks as the store sends them: the total, then for each chunk its length, the
    // encrypted bytes, the CRC-32 of the clear bytes and an ACK. `sizes` cuts the text
    // (the last chunk padded as the channel pads); `damage` spoils one field.
    enum class Damage { None, Crc, Length, Total, Padding };
    void queueReceive(const std::string& text, const std::vector<std::size_t>& sizes, Damage damage) {
        std::vector<std::vector<unsigned char>> chunks;
        std::size_t at = 0;
        for (std::size_t s : sizes) {
            if (at >= text.size()) break;
            s = std::min<std::size_t>(std::max<std::size_t>(s & ~std::size_t{15}, 16), text.size() - at);
            if (s % 16 != 0) break;
            chunks.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(at),
                                text.begin() + static_cast<std::ptrdiff_t>(at + s));
            at += s;
        }
        chunks.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(at), text.end());
        CHDU::addPadding(chunks.back());
        if (damage == Damage::Padding) chunks.back().back() = 0;
        uint32_t total = 0;
        for (const auto& c : chunks) total += static_cast<uint32_t>(c.size());
        std::vector<unsigned char> out;
        appendLe32(out, damage == Damage::Total ? total + 16 : total);
        for (const auto& c : chunks) {
            std::vector<unsigned char> enc = cipher_.encrypt(c, 0);
            appendLe32(out, damage == Damage::Length ? static_cast<uint32_t>(enc.size() + 1)
                                                      : static_cast<uint32_t>(enc.size()));
            out.insert(out.end(), enc.begin(), enc.end());
            appendLe32(out, CHDU::crc32(0, c.data(), c.size()) ^ (damage == Damage::Crc ? 1u : 0u));
            out.push_back('A');
        }
        pending_.insert(pending_.end(), out.begin(), out.end());
    }

private:
    void command(unsigned char op) {
        // From the first status or open command until the session is open, the input
        // waits: the channel drains the line before it opens.
        if (op == CHDU::SecureOp::Status || op == CHDU::SecureOp::Open) handshaking_ = true;
        switch (op) {
            case CHDU::SecureOp::Open: {
                // ACK, then the public key: a 4-byte exponent and a 256-byte modulus.
                if (refusal_ == Refusal::OpenRefused) {
                    push({'E', 0x65, 0, 0, 0});
                    break;
                }
                std::vector<unsigned char> key{'A', 0x00, 0x01, 0x00, 0x01};
                key.insert(key.end(), refusal_ == Refusal::ShortKey ? 100 : 256, 0xFF);
                push(key);
                awaitingKeyBlock_ = true;
                break;
            }
            case CHDU::SecureOp::Status: {
                const std::string status = opened_ ? "vault_sc_status=ready" : "vault_sc_status=closed";
                std::vector<unsigned char> a{'A'};
                appendLe32(a, static_cast<uint32_t>(status.size()));
                a.insert(a.end(), status.begin(), status.end());
                push(a);
                break;
            }
            case CHDU::SecureOp::Close:
                opened_ = false;
                break;
            default:
                break;  // signing: its answer comes from the target's bytes
        }
    }
    void push(const std::vector<unsigned char>& bytes) { answers_.insert(answers_.end(), bytes.begin(), bytes.end()); }

    AesCipher cipher_;  // the store's copy of the session cipher (CBC chain as the channel's)
    std::vector<unsigned char> encryptedChallenge_;
    std::deque<unsigned char> answers_;
    std::deque<unsigned char> pending_;
    bool awaitingKeyBlock_ = false;
    bool awaitingAnswer_ = false;
    bool opened_ = false;
    bool handshaking_ = false;
    Refusal refusal_ = Refusal::None;
};

}  // namespace fuzzing
