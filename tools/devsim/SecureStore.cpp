/*
 * Plays the secure store's end of the byte protocol with OpenSSL. open() sends the RSA public key,
 * takes an AES-256 key and IV encrypted with it, and checks a challenge; after that receiveText()
 * and sendText() move padded, CRC-checked chunks through the two cipher contexts set up there.
 * Those contexts live in Keys and are not restarted per chunk, so both CBC chains run on from the
 * challenge exchange and the host must process the blocks in the same order. Lengths, codes and
 * CRCs travel as four little-endian bytes; 'A' accepts, and 'E' with a code refuses.
 */
#include "devsim/SecureStore.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace devsim {

namespace {

// The host pauses this long after the open command before it reads the public key.
constexpr int kHostOpenPauseMs = 2000;

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// s must hold at least four bytes. The cast keeps a byte such as 0x80 from being sign-extended; 04
// 01 00 00 reads as 260.
uint32_t readLe32(const std::string& s) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[i]);
    return v;
}

std::string rnd(std::size_t n) {
    std::string s(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("RAND_bytes");
    return s;
}

EVP_PKEY* newRsa() {
    EVP_PKEY* k = EVP_RSA_gen(2048);
    if (!k) throw std::runtime_error("RSA key generation failed");
    return k;
}

// The session key of the file named by DEVSIM_STORE_KEY_FILE (devsim --store-key): read
// when the file exists, else made and written there (0600), so that a simulator started
// again presents the same store as before, as a real device does after a power cycle.
EVP_PKEY* sessionKeyOfRun() {
    const char* path = std::getenv("DEVSIM_STORE_KEY_FILE");
    if (!path || !*path) return newRsa();
    if (FILE* in = std::fopen(path, "rb")) {
        EVP_PKEY* k = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
        std::fclose(in);
        if (!k) throw std::runtime_error(std::string("not a private key: ") + path);
        return k;
    }
    EVP_PKEY* k = newRsa();
    // fopen() creates files with mode 0666 less the umask, so 077 gives 0600. The umask belongs to
    // the whole process and is put back at once.
    const mode_t old = ::umask(077);
    FILE* out = std::fopen(path, "wb");
    ::umask(old);
    if (!out || PEM_write_PrivateKey(out, k, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        if (out) std::fclose(out);
        EVP_PKEY_free(k);
        throw std::runtime_error(std::string("cannot write ") + path);
    }
    std::fclose(out);
    return k;
}

}  // namespace

uint32_t storeCrc32(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in without a branch. The text 123456789 gives 0xCBF43926.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

struct SecureStore::Keys {
    EVP_PKEY* session = nullptr;  // key exchange
    EVP_PKEY* signer = nullptr;   // signs
    X509* cert = nullptr;
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    ~Keys() {
        EVP_PKEY_free(session);
        EVP_PKEY_free(signer);
        X509_free(cert);
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_CTX_free(dec);
    }
};

SecureStore::SecureStore(SimState& state) : state_(state), keys_(std::make_unique<Keys>()) {
    keys_->session = sessionKeyOfRun();
    keys_->signer = newRsa();
    X509* x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
    X509_set_pubkey(x, keys_->signer);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("devsim store"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_sign(x, keys_->signer, EVP_sha256());
    keys_->cert = x;
}

SecureStore::~SecureStore() = default;

void SecureStore::PkeyFree::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

std::unique_ptr<EVP_PKEY, SecureStore::PkeyFree> SecureStore::sessionKey() {
    std::lock_guard<std::mutex> l(keyMutex_);
    // The extra reference is taken under the mutex; otherwise replaceKey() could free the key
    // between reading the pointer and counting it.
    EVP_PKEY_up_ref(keys_->session);
    return std::unique_ptr<EVP_PKEY, PkeyFree>(keys_->session);
}

void SecureStore::replaceKey() {
    // Generating a key is slow, so it happens before the lock is taken. The signer is left alone,
    // so the certificate still matches it.
    EVP_PKEY* fresh = newRsa();
    EVP_PKEY* old = nullptr;
    {
        std::lock_guard<std::mutex> l(keyMutex_);
        old = keys_->session;
        keys_->session = fresh;
    }
    EVP_PKEY_free(old);  // a session still using it holds a reference of its own
}

std::string SecureStore::certificatePem() const {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, keys_->cert);
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, static_cast<std::size_t>(n));
    BIO_free(b);
    return s;
}

// Continues the chain begun in open(). Padding is off, so the input must be a whole number of
// 16-byte blocks and the final call adds nothing.
std::string SecureStore::encrypt(const std::string& plain) {
    std::string out(plain.size() + 32, '\0');
    int n = 0, f = 0;
    EVP_EncryptUpdate(keys_->enc, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(keys_->enc, reinterpret_cast<unsigned char*>(out.data()) + n, &f);
    out.resize(static_cast<std::size_t>(n + f));
    return out;
}

std::string SecureStore::decrypt(const std::string& cipher) {
    std::string out(cipher.size() + 32, '\0');
    int n = 0, f = 0;
    EVP_DecryptUpdate(keys_->dec, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size()));
    EVP_DecryptFinal_ex(keys_->dec, reinterpret_cast<unsigned char*>(out.data()) + n, &f);
    out.resize(static_cast<std::size_t>(n + f));
    return out;
}

void SecureStore::handle(uint8_t op, SimIo& io) {
    switch (op) {
    case 0x8A:
        open(io);
        break;
    case 0x6F: {
        std::string text = open_ ? "vault_sc_status=ready" : "vault_sc_status=closed";
        io.write("A" + le32(static_cast<uint32_t>(text.size())) + text);
        break;
    }
    // Close gets no answer, not even an 'A'; receiveText() then refuses until open() succeeds
    // again.
    case 0x8B:
        open_ = false;
        break;
    case 0xAB:
        sign(io);
        break;
    default:
        io.write("E" + le32(1));
    }
}

void SecureStore::open(SimIo& io) {
    // A new open drops the old session first, so an attempt that fails at a later step leaves the
    // store closed.
    open_ = false;
    bool reject, wrong;
    {
        // Held just for the counter and the faults; the exchange below waits for the host and must
        // not block with() meanwhile.
        std::lock_guard<std::mutex> l(state_.m);
        ++state_.opens;
        reject = takeFault(state_.faults.rejectOpen);
        wrong = takeFault(state_.faults.wrongChallenge);
    }
    if (reject) {
        io.write("E" + le32(5));
        return;
    }
    const auto key = sessionKey();
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e);
    // The exponent in 4 bytes, then the modulus in 256, both big-endian: 65537 goes out as 00 01
    // 00 01.
    std::string pub(260, '\0');
    BN_bn2binpad(e, reinterpret_cast<unsigned char*>(pub.data()), 4);
    BN_bn2binpad(n, reinterpret_cast<unsigned char*>(pub.data()) + 4, 256);
    BN_free(n);
    BN_free(e);
    io.write("A" + pub);
    // The key block comes only after the host's pause: waiting the read time alone
    // would give up on a host that follows the protocol.
    std::string block;
    if (!io.readExact(256, block, io.readTimeoutMs() + kHostOpenPauseMs)) return;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    unsigned char plain[256];
    std::size_t len = sizeof plain;
    // The host's block has to decrypt to 48 bytes: a 32-byte AES key followed by a 16-byte IV.
    bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_decrypt(ctx, plain, &len, reinterpret_cast<const unsigned char*>(block.data()), block.size()) == 1 &&
              len == 48;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
        io.write("E" + le32(2));
        return;
    }
    EVP_EncryptInit_ex(keys_->enc, EVP_aes_256_cbc(), nullptr, plain, plain + 32);
    EVP_DecryptInit_ex(keys_->dec, EVP_aes_256_cbc(), nullptr, plain, plain + 32);
    EVP_CIPHER_CTX_set_padding(keys_->enc, 0);
    EVP_CIPHER_CTX_set_padding(keys_->dec, 0);
    std::string challenge = rnd(16);
    io.write(encrypt(challenge));
    std::string answer;
    if (!io.readExact(16, answer)) return;
    std::string expected = challenge;
    // Only the first half is turned round: 00 to 07, 08 to 0F must come back as 07 to 00, 08 to
    // 0F.
    std::reverse(expected.begin(), expected.begin() + 8);  // the store's reordering rule
    if (wrong || decrypt(answer) != expected) {
        io.write("E" + le32(3));
        return;
    }
    open_ = true;
    io.write("A");
}

// Applies the raw RSA private-key operation: the host sends a complete 256-byte block with its
// padding already in place, and a block whose number is not below the modulus is refused with code
// 9.
void SecureStore::sign(SimIo& io) {
    std::string block;
    if (!io.readExact(256, block)) return;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, keys_->signer, nullptr);
    unsigned char sig[256];
    std::size_t len = sizeof sig;
    bool ok = ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
              EVP_PKEY_sign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(block.data()), block.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
        io.write("E" + le32(9));
        return;
    }
    io.write("A" + std::string(reinterpret_cast<char*>(sig), len));
}

namespace {
// A refusal's four code bytes are read off too, so they are not taken for the start of whatever
// the host sends next.
bool readAnswer(SimIo& io) {
    uint8_t b;
    if (!io.readByte(b)) return false;
    if (b == 'A') return true;
    std::string code;
    if (b == 'E') io.readExact(4, code);
    return false;
}
}  // namespace

bool SecureStore::receiveText(SimIo& io, std::string& out) {
    out.clear();
    if (!open_) return false;
    std::string f;
    if (!io.readExact(4, f)) return false;
    uint32_t remaining = readLe32(f);
    io.write("A");
    bool good = true;
    std::string last;
    while (remaining > 0) {
        if (!io.readExact(4, f)) return false;
        uint32_t len = readLe32(f);
        if (len > 16384 + 16 || len > remaining || len % 16 != 0) {
            io.write("E" + le32(120));
            return false;
        }
        io.write("A");
        std::string cipher, crc;
        if (!io.readExact(len, cipher) || !io.readExact(4, crc)) return false;
        std::string plain = decrypt(cipher);
        remaining -= len;
        if (storeCrc32(plain) != readLe32(crc)) {
            io.write("E" + le32(112));
            // The transfer goes on to its announced end, so that the remaining chunks are consumed
            // and the CBC chain keeps step, but the result will be false.
            good = false;
            continue;
        }
        io.write("A");
        uint8_t b;
        if (!io.readByte(b) || b != 'A') return false;
        out += plain;
    }
    if (!good || out.empty()) return false;
    // The last byte tells how many padding bytes to cut: 32 bytes ending in 0x0C leave 20. An
    // empty text still arrives as one block, sixteen bytes of 0x10.
    uint8_t pad = static_cast<uint8_t>(out.back());
    if (pad == 0 || pad > 16 || pad > out.size()) return false;
    out.resize(out.size() - pad);
    return true;
}

// Call it after open() has succeeded: the cipher contexts have no key before that.
bool SecureStore::sendText(SimIo& io, const std::string& text) {
    uint32_t maxChunk;
    bool oversized;
    int corrupt;
    {
        std::lock_guard<std::mutex> l(state_.m);
        maxChunk = state_.storeChunk;
        oversized = takeFault(state_.faults.oversizedChunk);
        corrupt = state_.faults.corruptChunk;
        state_.faults.corruptChunk = -1;
    }
    std::vector<std::string> chunks;
    // storeChunk must be a nonzero multiple of 16, because full chunks are encrypted without
    // padding. Only the last chunk is padded: with 16384, a text of 16390 bytes becomes one chunk
    // of 16384 and one of 6 + 10 = 16, total 16400. A text of exactly 16384 bytes gets a last
    // chunk of sixteen 0x10 bytes.
    std::size_t full = text.size() / maxChunk;
    for (std::size_t i = 0; i < full; ++i) chunks.push_back(text.substr(i * maxChunk, maxChunk));
    std::string last = text.substr(full * maxChunk);
    char pad = static_cast<char>(16 - last.size() % 16);
    last.append(static_cast<std::size_t>(pad), pad);
    chunks.push_back(last);
    uint32_t total = 0;
    for (auto& c : chunks) total += static_cast<uint32_t>(c.size());
    if (oversized) total += 16400;
    io.write(le32(total));
    if (!readAnswer(io)) return false;
    if (oversized) {
        io.write(le32(16400));
        readAnswer(io);
        return false;
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        io.write(le32(static_cast<uint32_t>(chunks[i].size())));
        if (!readAnswer(io)) return false;
        uint32_t crc = storeCrc32(chunks[i]);
        // Only the CRC is altered; the data stays right. The index was reset to -1 above, so the
        // fault hits one transfer.
        if (static_cast<int>(i) == corrupt) crc ^= 1;
        io.write(encrypt(chunks[i]) + le32(crc));
        if (!readAnswer(io)) return false;
        io.write("A");
    }
    return true;
}

}  // namespace devsim
