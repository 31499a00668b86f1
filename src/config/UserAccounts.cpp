/*
 * Checks logins against the accounts of the shared configuration, sets first passwords and merges
 * account edits. findUser and setFirstPassword take the configuration, hash the password, check
 * the entry again inside ConfigLocator::update and then save that one password key. An account
 * that has rights but still its built-in password cannot log in until builtInPass is cleared,
 * which setFirstPassword does. LoginThrottle stands apart: its caller supplies the time, asks
 * waitAt and reports failures.
 */
#include "config/UserAccounts.h"

#include "config/UserPasswords.h"
#include "foundation/Log.h"

#include <algorithm>

namespace useraccounts {

namespace {
void note(int16_t code, const std::string& text) {
    if (auto* log = LogLocator::get()) log->log(code, text);
}
}  // namespace

bool hasAnyRight(const UserAccount& u) {
    return u.listener || u.connection || u.ekasa || u.dph || u.email || u.round || u.users || u.expert || u.zt6300;
}

// After a failed read the settings are defaults, so builtInPass then says nothing about the real
// file and no first password is offered.
bool needsFirstPassword(const AppConfig& config, const UserAccount& user) {
    return config.readFailure.empty() && user.builtInPass && hasAnyRight(user);
}

// The mismatch is reported before the length; size() counts bytes, not characters.
NewPasswordCheck checkNewPassword(const std::string& password, const std::string& again) {
    if (password != again) return NewPasswordCheck::Differs;
    if (password.size() < kMinPasswordLength) return NewPasswordCheck::TooShort;
    return NewPasswordCheck::Accepted;
}

// Three-way merge by index: only what differs between shown and edited goes into current. If the
// page switched email on while dph was changed elsewhere, both changes survive.
Accounts withPageEdits(const Accounts& shown, const Accounts& edited, Accounts current) {
    for (size_t i = 0; i < current.size(); ++i) {
        const UserAccount& before = shown[i];
        const UserAccount& after = edited[i];
        UserAccount& now = current[i];
        // Password and flag move together, since a new password with an old builtInPass would keep
        // an account with rights locked out.
        if (after.pass != before.pass || after.builtInPass != before.builtInPass) {
            now.pass = after.pass;
            now.builtInPass = after.builtInPass;
        }
        for (bool UserAccount::*right : {&UserAccount::listener, &UserAccount::connection, &UserAccount::ekasa,
                                         &UserAccount::dph, &UserAccount::email, &UserAccount::round,
                                         &UserAccount::users, &UserAccount::expert, &UserAccount::zt6300})
            if (after.*right != before.*right) now.*right = after.*right;
    }
    return current;
}

std::chrono::seconds LoginThrottle::waitAt(Time now) const {
    if (now >= notBefore_) return std::chrono::seconds(0);
    // Rounded up, so 200 ms left reads as 1 s and zero means the wait is over.
    return std::chrono::ceil<std::chrono::seconds>(notBefore_ - now);
}

void LoginThrottle::failed(Time now) {
    ++failures_;
    if (failures_ < kFreeFailures) return;
    // The failure that reaches kFreeFailures costs 1 s, the next ones 2, 4, 8, 16 and 32 s; the
    // sixth doubling gives 64, cut to 60. The cap also keeps the shift small however many failures
    // follow.
    const int doublings = std::min(failures_ - kFreeFailures, 6);
    notBefore_ = now + std::min(std::chrono::seconds(1 << doublings), std::chrono::seconds(60));
}

std::optional<UserAccount> findUser(const std::string& name, const std::string& password) {
    auto cfg = ConfigLocator::get();
    for (size_t i = 0; i < cfg->users.size(); ++i) {
        const UserAccount& user = cfg->users[i];
        if (user.name != name) continue;
        // Refused before the password is even compared, so a correct built-in password does not
        // help. Accounts without rights pass on to the check.
        if (user.builtInPass && hasAnyRight(user)) {
            note(0, "Login refused: user '" + name + "' has no password set in config.ini");
            return std::nullopt;
        }
        userpass::Verdict verdict = userpass::verifyPassword(user.pass, password);
        // The first entry with the name decides; a later duplicate is not tried.
        if (!verdict.matches) return std::nullopt;
        UserAccount found = user;
        if (verdict.needsUpgrade) {
            // Only at a successful login is the plain password at hand to replace an older stored
            // form.
            std::string salted = userpass::hashPassword(password);
            ConfigLocator::update([&](AppConfig& c) {
                // Only the entry that was checked: a change meanwhile is left alone.
                if (c.users[i].name == user.name && c.users[i].pass == user.pass) {
                    c.users[i].pass = salted;
                    c.users[i].builtInPass = false;
                }
            });
            // A failed save is only logged, and the login still succeeds.
            if (!ConfigLocator::saveKeys(configkeys::userPassword(i)))
                note(-999, "The upgraded password of a user could not be saved");
            found.pass = salted;
            found.builtInPass = false;
        }
        return found;
    }
    return std::nullopt;
}

FirstPasswordResult setFirstPassword(const std::string& name, const std::string& password) {
    auto cfg = ConfigLocator::get();
    for (size_t i = 0; i < cfg->users.size(); ++i) {
        const UserAccount& user = cfg->users[i];
        if (user.name != name) continue;
        if (!user.builtInPass) return FirstPasswordResult::HasPassword;
        // builtInPass is known to be set here, so this turns away accounts without rights and a
        // configuration that could not be read.
        if (!needsFirstPassword(*cfg, user)) return FirstPasswordResult::NotOffered;
        if (password.size() < kMinPasswordLength) return FirstPasswordResult::TooShort;
        const std::string salted = userpass::hashPassword(password);
        // Tells whether the update took effect; it stays false if another password was set after
        // the check above.
        bool set = false;
        ConfigLocator::update([&](AppConfig& c) {
            // Only while the entry still has no password of its own.
            if (c.users[i].name == name && c.users[i].builtInPass) {
                c.users[i].pass = salted;
                c.users[i].builtInPass = false;
                set = true;
            }
        });
        if (!set) return FirstPasswordResult::HasPassword;
        // Only the account's password: the rest of config.ini stays as it is on disk.
        if (!ConfigLocator::saveKeys(configkeys::userPassword(i))) {
            note(-999, "The first password of a user could not be saved");
            return FirstPasswordResult::NotSaved;
        }
        return FirstPasswordResult::Set;
    }
    return FirstPasswordResult::NoSuchUser;
}

}  // namespace useraccounts
