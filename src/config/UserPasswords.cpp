/*
 * Turns a password into the salted text kept in the settings and checks a typed password against a
 * stored text. Hashing draws a fresh salt, derives a key and joins rounds, salt and key into one
 * text; checking splits that text, derives again with the same salt and rounds, and compares the
 * keys. The prefix alone decides which form a text is read as, so a damaged salted text is never
 * tried as the old digest.
 */
#include "config/UserPasswords.h"

#include "foundation/Base64.h"
#include "foundation/OpenSSLv2.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <charconv>
#include <stdexcept>
#include <vector>

namespace userpass {

namespace {

constexpr std::string_view kPrefix = "pbkdf2-sha256$";
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;

std::vector<uint8_t> derive(std::string_view password, const std::vector<uint8_t>& salt, int iterations,
                            size_t length) {
    std::vector<uint8_t> key(length);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(length),
                          key.data()) != 1)
        throw std::runtime_error("password derivation failed");
    return key;
}

bool sameBytes(const void* a, const void* b, size_t n) { return CRYPTO_memcmp(a, b, n) == 0; }

std::string base64Of(const std::vector<uint8_t>& bytes) {
    return base64Encode(bytes.data(), bytes.size());
}

// Splits "a$b$c" after the prefix into its three fields.
bool splitFields(std::string_view rest, std::string_view out[3]) {
    for (int i = 0; i < 2; ++i) {
        size_t at = rest.find('$');
        if (at == std::string_view::npos) return false;
        out[i] = rest.substr(0, at);
        rest.remove_prefix(at + 1);
    }
    // A further '$' refuses the text: "a$b$c$d" would leave "c$d" as the last field. Empty fields
    // pass here and fail in the number or Base64 step.
    if (rest.find('$') != std::string_view::npos) return false;
    out[2] = rest;
    return true;
}

bool decodeBase64(std::string_view text, std::vector<uint8_t>& out) {
    if (text.empty() || text.size() % 4 != 0) return false;
    for (unsigned char c : text)
        if (!std::isalnum(c) && c != '+' && c != '/' && c != '=') return false;
    try {
        out = base64Decode(text);
    } catch (const std::exception&) {
        return false;
    }
    return !out.empty();
}

}  // namespace

bool isSaltedForm(std::string_view stored) { return stored.substr(0, kPrefix.size()) == kPrefix; }

std::optional<SaltedForm> parseSaltedForm(std::string_view stored) {
    if (!isSaltedForm(stored)) return std::nullopt;
    std::string_view fields[3];
    if (!splitFields(stored.substr(kPrefix.size()), fields)) return std::nullopt;
    SaltedForm form;
    const char* end = fields[0].data() + fields[0].size();
    auto [at, ec] = std::from_chars(fields[0].data(), end, form.iterations);
    // The number must fill its whole field, so "200000x" is refused although 200000 was read from
    // it.
    if (ec != std::errc() || at != end) return std::nullopt;
    if (form.iterations < kMinIterations || form.iterations > kMaxIterations) return std::nullopt;
    if (!decodeBase64(fields[1], form.salt) || !decodeBase64(fields[2], form.key)) return std::nullopt;
    if (form.salt.size() < 8 || form.key.size() < 16 || form.key.size() > 64) return std::nullopt;
    return form;
}

std::string hashPassword(std::string_view password, int iterations) {
    // The same limits as in parseSaltedForm, so a text written here can be read back.
    if (iterations < kMinIterations || iterations > kMaxIterations)
        throw std::invalid_argument("password iterations out of range");
    std::vector<uint8_t> salt(kSaltBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) throw std::runtime_error("no random salt");
    auto key = derive(password, salt, iterations, kKeyBytes);
    return std::string(kPrefix) + std::to_string(iterations) + "$" + base64Of(salt) + "$" + base64Of(key);
}

Verdict verifyPassword(std::string_view stored, std::string_view password) {
    Verdict v;
    if (isSaltedForm(stored)) {
        auto form = parseSaltedForm(stored);
        if (!form) return v;
        // The key is derived as long as the stored one, so keys of other lengths than kKeyBytes
        // can still match. A failed derivation throws instead of giving a verdict.
        auto derived = derive(password, form->salt, form->iterations, form->key.size());
        v.matches = sameBytes(derived.data(), form->key.data(), form->key.size());
        return v;
    }
    // The old form: Base64 of the plain SHA-256 digest.
    if (stored.size() != 44) return v;
    const std::string digest = sha256Base64(password);
    v.matches = sameBytes(digest.data(), stored.data(), digest.size());
    // Only a match asks for the upgrade, since the salted form has to be made from the right
    // password.
    v.needsUpgrade = v.matches;
    return v;
}

}  // namespace userpass
