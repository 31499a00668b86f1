#pragma once
// How user passwords are kept in config.ini (USER0..USER2 "pass").
//
// Two stored forms are read: the old one, the Base64 text of the plain SHA-256 digest
// of the password (44 characters), and the salted one written for every new or
// changed password:
//     "pbkdf2-sha256$<iterations>$<salt, Base64>$<derived key, Base64>"
// (PBKDF2-HMAC-SHA256, a random 16-byte salt, a 32-byte key). Every comparison is
// constant-time. Passwords and digests are never logged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace userpass {

// Rounds of every newly stored password; a stored text asking for fewer than the
// minimum or more than the maximum is refused (a forged file cannot make a login
// cheap or stall the program).
inline constexpr int kIterations = 200000;
inline constexpr int kMinIterations = 100000;
inline constexpr int kMaxIterations = 5000000;

// The salted form of a password (password bytes as given, the ANSI page).
std::string hashPassword(std::string_view password, int iterations = kIterations);

struct Verdict {
    bool matches = false;
    // The stored text is the old plain-digest form: replace it after this login.
    bool needsUpgrade = false;
};

// Checks a password against a stored text of either form. An unknown or damaged
// form never matches.
Verdict verifyPassword(std::string_view stored, std::string_view password);

// True for the salted form (whatever its parameters).
bool isSaltedForm(std::string_view stored);

// The fields of a well-formed salted text: rounds within the limits, a salt of at
// least 8 and a key of 16 to 64 bytes. Nothing for any other text.
struct SaltedForm {
    int iterations = 0;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> key;
};
std::optional<SaltedForm> parseSaltedForm(std::string_view stored);

}  // namespace userpass
