#pragma once
// The login of the settings window over the accounts of the settings (USER0..USER2):
// it needs no model, so the window can repair a configuration the model refused to
// start with. The model's findUser is this same check.
#include "config/Configuration.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>

namespace useraccounts {

bool hasAnyRight(const UserAccount& user);

// The configured account of that name when the password matches (both in the ANSI
// page); the first account of the name decides. An account with rights and no
// password of its own (the built-in one of a fresh config.ini) opens nothing. An old
// plain digest is replaced by the salted form at this login and saved.
std::optional<UserAccount> findUser(const std::string& name, const std::string& password);

// An account that has rights but no password of its own may be given its first one
// at the login, but only from settings read from config.ini or from none at all: when
// config.ini exists and could not be read, the built-in accounts stand for accounts
// whose passwords are unknown, and nobody may claim them.
bool needsFirstPassword(const AppConfig& config, const UserAccount& user);

inline constexpr size_t kMinPasswordLength = 8;

enum class FirstPasswordResult { Set, TooShort, HasPassword, NoSuchUser, NotSaved, NotOffered };

// Stores the salted form of the first password of the named account and writes that
// key alone into config.ini at once. Refused when the account already has a password
// of its own (other changes belong to the users page), when needsFirstPassword says
// no (NotOffered), or when the password is shorter than kMinPasswordLength.
FirstPasswordResult setFirstPassword(const std::string& name, const std::string& password);

// The rule every new password of an account meets (the first one and those of the
// users page): typed twice alike, at least kMinPasswordLength characters.
enum class NewPasswordCheck { Accepted, Differs, TooShort };
NewPasswordCheck checkNewPassword(const std::string& password, const std::string& again);

// The users page's edits over the accounts as they are now. The page works on a copy
// taken when it was shown; a field it changed since (a password, a right) takes the
// page's value, every other field keeps the current one, so a first password set or a
// digest upgraded at a login meanwhile is not undone by the save.
using Accounts = std::array<UserAccount, 3>;
Accounts withPageEdits(const Accounts& shown, const Accounts& edited, Accounts current);

// Repeated failed logins are slowed down: after kFreeFailures failures in a row each
// further attempt waits, twice as long as the one before, up to a minute. A successful
// login starts the count again.
class LoginThrottle {
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr int kFreeFailures = 3;
    // How long the next attempt must still wait (zero: it may go now).
    std::chrono::seconds waitAt(Time now) const;
    void failed(Time now);
    void succeeded() { failures_ = 0; }

private:
    int failures_ = 0;
    Time notBefore_{};
};

}  // namespace useraccounts
