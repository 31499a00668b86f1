/*
 * Runs an encrypted session with the printer's secure store over two byte callbacks. open()
 * fetches the store's public key, sends a fresh AES key and IV under RSA and answers a challenge;
 * send() and receive() then exchange texts in chunks under that cipher, so open() has to succeed
 * first. Steps are confirmed by a one-byte answer, which readAck() turns into state_, the shared
 * record of how the session stands. A state that is neither open nor closed makes isOpen() close
 * the session. sign() passes its block outside the cipher.
 */
#include "devices/SecureChannel.h"

#include "devices/detail/ChduCrypto.h"
#include "foundation/FmException.h"

#include <algorithm>
#include <thread>

namespace CHDU {

namespace {

// Bounds the length the store may announce for its status text, so that a garbled number cannot
// ask for a huge read.
constexpr uint32_t kMaxStatusText = 4096;

// The channel reports OpenSSL failures as the system's error, like its other faults.
std::vector<unsigned char> encrypt(::AesCipher& c, const std::vector<unsigned char>& in) {
    try {
        return c.encrypt(in, 0);
    } catch (const OpenSSLException& e) {
        throw detail::CryptoError(e.what());
    }
}

std::vector<unsigned char> decrypt(::AesCipher& c, const std::vector<unsigned char>& in) {
    try {
        return c.decrypt(in, 0);
    } catch (const OpenSSLException& e) {
        throw detail::CryptoError(e.what());
    }
}

// The channel's numbers on the line: 4 bytes, least significant first.
void appendLe32(std::vector<unsigned char>& out, uint32_t v) {
    // 300 is 0x12C and goes out as 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

uint32_t readLe32(const unsigned char* p) {
    // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

void reorderChallenge(std::array<uint8_t, 16>& block) {
    // Bytes 1 2 3 4 5 6 7 8 9 ... become 8 7 6 5 4 3 2 1 9 ...
    std::reverse(block.begin(), block.begin() + 8);
}

void addPadding(std::vector<unsigned char>& chunk) {
    // The padding is 1 to 16 bytes, each holding the padding's length: 20 bytes get twelve of
    // value 12, and 32 bytes get a whole block of sixteen. Because it is never empty, receive()
    // can rely on the last byte to tell how much to strip.
    unsigned char p = static_cast<unsigned char>(16 - chunk.size() % 16);
    chunk.insert(chunk.end(), p, p);
}

// Builds the 256-byte PKCS #1 v1.5 signature block for a 2048-bit key: 00 01, a run of FF, 00,
// then the SHA-256 DigestInfo prefix and the digest.
std::vector<unsigned char> encodePkcs1Sha256(const std::array<uint8_t, 32>& digest) {
    static const unsigned char prefix[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                             0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    std::vector<unsigned char> t(prefix, prefix + sizeof prefix);
    t.insert(t.end(), digest.begin(), digest.end());
    if (t.size() > 245) throw FmException(0, "");
    std::vector<unsigned char> block;
    block.reserve(256);
    block.push_back(0x00);
    block.push_back(0x01);
    // The prefix and digest take 19 + 32 = 51 bytes, which leaves 256 - 51 - 3 = 202 bytes of FF.
    block.insert(block.end(), 256 - t.size() - 3, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), t.begin(), t.end());
    if (block.size() != 256) throw FmException(0, "Incorrect size");
    return block;
}

// Table-driven CRC-32 with the reflected polynomial. Passing 0 starts a new sum; passing an
// earlier result continues it over the next piece of data.
uint32_t crc32(uint32_t previous, const unsigned char* data, std::size_t length) {
    // Built once before any concurrent use (function-local static initialisation).
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // The inversion here undoes the one on return, which is what makes chaining work; for 0 it
    // gives the usual all-ones start.
    uint32_t c = ~previous;
    for (std::size_t i = 0; i < length; ++i) c = (c >> 8) ^ table[(c ^ data[i]) & 0xFF];
    return ~c;
}

// A chunk size of zero or less becomes 16, since splitIntoChunks() divides by it. A null clock
// means the one from ClockLocator.
SecureChannel::SecureChannel(int16_t maxChunk, SendBytes send, ReceiveBytes receive, ::Clock* clock)
    : maxChunk_(maxChunk > 0 ? maxChunk : 16),
      sendBytes_(std::move(send)),
      receiveBytes_(std::move(receive)),
      clock_(clock ? clock : &ClockLocator::get()) {}

void SecureChannel::sendRaw(const std::vector<unsigned char>& bytes) {
    sendBytes_(bytes.data(), static_cast<unsigned>(bytes.size()));
}

void SecureChannel::sendCommand(unsigned char op) {
    sendRaw({0x1B, 0x23, 0x56, op});
}

void SecureChannel::sendLength(uint32_t v) {
    std::vector<unsigned char> bytes;
    appendLe32(bytes, v);
    sendRaw(bytes);
}

void SecureChannel::sendAck() { sendRaw({'A'}); }

// Records the fault in state_ as well as reporting it, so the next isOpen() closes the session.
// The form is the one readAck() parses: code 112 goes out as 'E' 70 00 00 00.
void SecureChannel::sendError(uint32_t code) {
    state_ = code;
    sendRaw({'E', static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8),
             static_cast<unsigned char>(code >> 16), static_cast<unsigned char>(code >> 24)});
}

// On false, out holds whatever part arrived; bytes beyond count are dropped.
bool SecureChannel::readExact(unsigned count, std::vector<unsigned char>& out) {
    out = receiveBytes(count);
    if (out.size() > count) out.resize(count);
    return out.size() == count;
}

bool SecureChannel::readLength(uint32_t& value) {
    std::vector<unsigned char> b;
    if (!readExact(4, b)) return false;
    value = readLe32(b.data());
    return true;
}

// Waits for 'A', or for 'E' and a 4-byte code, and leaves the outcome in state_. Other bytes are
// skipped. The retries cover only the first byte: once something has arrived, one empty read ends
// the wait as NoAnswer.
bool SecureChannel::readAck() {
    std::vector<unsigned char> b = receiveBytes(1);
    // A close waits for the answer once: its silence is the answer.
    const int retries = closing_ ? 0 : 3;
    for (int tries = 0; b.empty() && tries < retries; ++tries) b = receiveBytes(1);
    state_ = SecureState::NoAnswer;
    while (!b.empty()) {
        if (b[0] == 'A') {
            state_ = SecureState::Open;
            break;
        }
        if (b[0] == 'E') {
            uint32_t code;
            state_ = readLength(code) ? code : SecureState::NoAnswer;
            break;
        }
        b = receiveBytes(1);
    }
    return state_ == SecureState::Open;
}

// The answer is a confirmation, a length and a text, which is searched for the ready mark.
bool SecureChannel::queryStatus() {
    sendCommand(SecureOp::Status);
    if (!readAck()) return false;
    uint32_t n;
    if (!readLength(n)) return false;
    if (n > kMaxStatusText) {
        state_ = SecureState::NoAnswer;
        return false;
    }
    std::vector<unsigned char> text;
    if (n > 0 && !readExact(n, text)) return false;
    std::string s(text.begin(), text.end());
    if (s.find("vault_sc_status=ready") != std::string::npos) {
        state_ = SecureState::Open;
        return true;
    }
    state_ = SecureState::Closed;
    return false;
}

std::vector<unsigned char> SecureChannel::receiveBytes(unsigned count) {
    return closing_ && closingReceive_ ? closingReceive_(count) : receiveBytes_(count);
}

void SecureChannel::close() {
    closing_ = true;
    // The flag is dropped by a destructor so that it is also cleared when a callback throws;
    // otherwise later reads would keep using the closing receive.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{closing_};
    // The answer to the close command is not read; open() drains the line before it starts a new
    // session.
    if (queryStatus()) sendCommand(SecureOp::Close);
    state_ = SecureState::Closed;
}

// Not a plain query: after a fault it talks to the store and turns the error code into Closed.
// Read state() first if the code is needed.
bool SecureChannel::isOpen() {
    if (state_ != SecureState::Open && state_ != SecureState::Closed) close();
    return state_ == SecureState::Open;
}

// Reads until one read comes back empty, so that a leftover byte is not taken for the answer to
// the open command.
void SecureChannel::drain() {
    while (!receiveBytes(1).empty()) {
    }
}

bool SecureChannel::open() {
    using namespace std::chrono_literals;
    drain();
    sendCommand(SecureOp::Open);
    clock_->sleepFor(2000ms);
    if (!readAck()) {
        state_ = SecureState::NoAnswer;
        return false;
    }
    std::vector<unsigned char> key;
    // The key arrives as a 4-byte exponent followed by a 256-byte modulus, and the fingerprint
    // covers all 260 bytes.
    if (!readExact(260, key)) {
        state_ = SecureState::NoAnswer;
        return false;
    }
    std::vector<unsigned char> exponent(key.begin(), key.begin() + 4);
    std::vector<unsigned char> modulus(key.begin() + 4, key.end());
    if (keyCheck_ && !keyCheck_(detail::sha256Hex(std::string(key.begin(), key.end())))) {
        state_ = SecureState::KeyRefused;
        return false;
    }
    AesKey sessionKey;
    AesIv iv;
    try {
        sessionKey = randomKey256();
        iv = randomIv128();
        cipher_ = ::AesCipher(sessionKey, iv);
    } catch (const OpenSSLException& e) {
        throw detail::CryptoError(e.what());
    }
    std::vector<unsigned char> plain;
    // Reserving the full size keeps the second insert from reallocating and leaving a copy of the
    // key in freed memory.
    plain.reserve(sessionKey.size() + iv.size());
    plain.insert(plain.end(), sessionKey.begin(), sessionKey.end());
    plain.insert(plain.end(), iv.begin(), iv.end());
    std::vector<unsigned char> block;
    int rc = detail::rsaEncryptPkcs1(exponent, modulus, plain, block);
    std::fill(plain.begin(), plain.end(), 0);
    std::fill(sessionKey.begin(), sessionKey.end(), 0);
    if (rc != 0) {
        // The encryption's non-zero result becomes the session state as it is.
        state_ = static_cast<uint32_t>(rc);
        return false;
    }
    sendRaw(block);
    std::vector<unsigned char> challenge;
    if (!readExact(16, challenge)) {
        state_ = SecureState::NoAnswer;
        return false;
    }
    // Answering correctly shows that this side holds the key it sent: the challenge is decrypted,
    // reordered and encrypted again. A short plaintext is filled up with zeros to 16 bytes.
    std::vector<unsigned char> clear = decrypt(cipher_, challenge);
    std::array<uint8_t, 16> b{};
    std::copy_n(clear.begin(), std::min<std::size_t>(16, clear.size()), b.begin());
    reorderChallenge(b);
    sendRaw(encrypt(cipher_, std::vector<unsigned char>(b.begin(), b.end())));
    clock_->sleepFor(2000ms);
    return readAck();
}

// Only the last chunk is padded, and there always is one. With a chunk size of 16, 40 bytes give
// 16, 16 and 8 padded to 16; 32 bytes give two full chunks and one of padding alone; an empty text
// gives one block of padding.
std::vector<std::vector<unsigned char>> SecureChannel::splitIntoChunks(const std::string& text) const {
    std::vector<std::vector<unsigned char>> chunks;
    const std::size_t m = static_cast<std::size_t>(maxChunk_);
    std::size_t full = text.size() / m;
    for (std::size_t i = 0; i < full; ++i)
        chunks.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(i * m),
                            text.begin() + static_cast<std::ptrdiff_t>((i + 1) * m));
    chunks.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(full * m), text.end());
    addPadding(chunks.back());
    return chunks;
}

bool SecureChannel::send(const std::string& text) {
    auto chunks = splitIntoChunks(text);
    uint32_t total = 0;
    // The announced total includes the padding: 48 for a text of 40 bytes in chunks of 16.
    for (const auto& c : chunks) total += static_cast<uint32_t>(c.size());
    sendLength(total);
    if (!readAck()) return false;
    for (const auto& chunk : chunks) {
        // Per chunk the order is length, answer, data with CRC, answer, and our own confirmation.
        // The CRC is taken over the padded plaintext, not over the encrypted bytes.
        std::vector<unsigned char> cipherBytes = encrypt(cipher_, chunk);
        sendLength(static_cast<uint32_t>(cipherBytes.size()));
        if (!readAck()) break;
        // The chunk and its check value go in one write: nothing is read between them.
        appendLe32(cipherBytes, crc32(0, chunk.data(), chunk.size()));
        sendRaw(cipherBytes);
        if (readAck()) sendAck();
    }
    return isOpen();
}

// The returned text may be partial after a fault, and an announced length of 0 gives an empty text
// that is complete. Only lastReceiveComplete() tells these cases apart.
std::string SecureChannel::receive() {
    receiveComplete_ = false;
    std::string text;
    uint32_t remaining;
    if (!readLength(remaining)) {
        sendError(SecureState::ShortField);
        return {};
    }
    sendAck();
    while (remaining > 0) {
        uint32_t size;
        if (!readLength(size)) {
            sendError(SecureState::ShortField);
            return text;
        }
        // The test against remaining keeps the subtraction below from wrapping: with 16 bytes
        // left, a chunk of 32 is refused.
        if (size > kMaxIncomingChunk || size > remaining) {
            sendError(SecureState::ChunkTooLong);
            return {};
        }
        sendAck();
        std::vector<unsigned char> data;
        uint32_t crc;
        if (!readExact(size, data) || !readLength(crc)) {
            sendError(SecureState::ShortField);
            return text;
        }
        std::vector<unsigned char> clear = decrypt(cipher_, data);
        if (crc32(0, clear.data(), clear.size()) != crc) {
            sendError(SecureState::ChunkCrc);
            return text;
        }
        sendAck();
        remaining -= size;
        if (remaining == 0) {
            // Padding as the channel itself pads: 1 to 16 bytes, never more than the chunk.
            unsigned pad = clear.empty() ? 0 : clear.back();
            // The chunk has already been confirmed, so bad padding is only recorded in state_ and
            // not reported to the store. A last chunk of 16 bytes ending in 5 leaves 11 bytes of
            // text.
            if (pad == 0 || pad > 16 || pad > clear.size()) {
                state_ = SecureState::ShortField;
                return {};
            }
            clear.resize(clear.size() - pad);
        }
        text.append(clear.begin(), clear.end());
        // A missing answer matters only while more chunks are due; after the last one the text is
        // already whole.
        if (!readAck() && remaining > 0) return {};
    }
    receiveComplete_ = true;
    return text;
}

// The digest is taken and padded here, so the store receives a finished block. An unconfirmed
// block gives an empty string.
std::string SecureChannel::sign(const std::string& text) {
    auto block = encodePkcs1Sha256(sha256Digest(text));
    sendCommand(SecureOp::Sign);
    sendRaw(block);
    if (!readAck()) return {};
    std::vector<unsigned char> sig = receiveBytes(256);
    return std::string(sig.begin(), sig.end());
}

}  // namespace CHDU
