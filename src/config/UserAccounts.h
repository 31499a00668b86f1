#pragma once
// The login of the settings window over the accounts of the settings (USER0..USER2):
// it needs no model, so the window can repair a configuration the model refused to
// start with. The model's findUser is this same check.
#include "config/Configuration.h"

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
// at the login.
bool needsFirstPassword(const UserAccount& user);

inline constexpr size_t kMinPasswordLength = 8;

enum class FirstPasswordResult { Set, TooShort, HasPassword, NoSuchUser, NotSaved };

// Stores the salted form of the first password of the named account and saves
// config.ini at once. Refused when the account already has a password of its own
// (other changes belong to the users page) or the password is shorter than
// kMinPasswordLength.
FirstPasswordResult setFirstPassword(const std::string& name, const std::string& password);

}  // namespace useraccounts
