/*
 * Exercises the life of a user account's password: the first one set on a fresh installation, the
 * length and repetition rule, the merge of a settings page with newer account data, and the
 * growing delay after failed logins. The account tests go through the process-wide ConfigLocator,
 * which has to be given its storage and loaded before an account is used, and they compare its
 * state in memory with the config.ini on disk. The remaining tests need no configuration and work
 * on plain values, with time passed in as an argument.
 */
#include "config/FileConfigStorage.h"
#include "config/UserAccounts.h"
#include "config/UserPasswords.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using useraccounts::FirstPasswordResult;

// The locator outlives a single test, so it is reset on both sides; otherwise accounts loaded by
// one test would be seen by the next. The folder is a member and thus new for each test.
class UserAccountsTest : public ::testing::Test {
protected:
    void SetUp() override { ConfigLocator::reset(); }
    void TearDown() override { ConfigLocator::reset(); }

    // A fresh installation: no config.ini, every account with its built-in password.
    void loadFresh() {
        ConfigLocator::get(std::make_shared<FileConfigStorage>((dir / "config.ini").string()));
        ConfigLocator::load();
    }
    // Reads the file itself rather than the loaded configuration, so a check on it proves that
    // something was really saved.
    std::string configText() {
        std::ifstream in(dir / "config.ini");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    testsupport::TempDir dir;
};

TEST_F(UserAccountsTest, FirstPasswordOfAFreshAccount) {
    loadFresh();
    // A copy, because the name is still needed after the configuration it came from has been
    // reset.
    const std::string admin = ConfigLocator::get()->users[0].name;
    ASSERT_TRUE(useraccounts::needsFirstPassword(*ConfigLocator::get(), ConfigLocator::get()->users[0]));
    EXPECT_FALSE(useraccounts::findUser(admin, "dlhe-heslo-1")) << "no login before a password is set";

    struct Row {
        const char* name;
        std::string user;
        const char* password;
        FirstPasswordResult result;
    };
    // The rows run in order against the same account. "Set" must come before "a second time", and
    // the two refusals ahead of it must leave the account without a password.
    const Row rows[] = {
        {"too short", admin, "1234567", FirstPasswordResult::TooShort},
        {"unknown account", "Nikto", "dlhe-heslo-1", FirstPasswordResult::NoSuchUser},
        {"set", admin, "dlhe-heslo-1", FirstPasswordResult::Set},
        {"a second time", admin, "ine-heslo-22", FirstPasswordResult::HasPassword},
    };
    for (const auto& row : rows) EXPECT_EQ(useraccounts::setFirstPassword(row.user, row.password), row.result) << row.name;

    const std::string stored = ConfigLocator::get()->users[0].pass;
    EXPECT_TRUE(userpass::isSaltedForm(stored));
    EXPECT_NE(configText().find(stored), std::string::npos) << "saved at once";
    EXPECT_TRUE(useraccounts::findUser(admin, "dlhe-heslo-1"));
    EXPECT_FALSE(useraccounts::findUser(admin, "ine-heslo-22"));
    // What was saved is what a new start reads.
    ConfigLocator::reset();
    loadFresh();
    EXPECT_TRUE(useraccounts::findUser(admin, "dlhe-heslo-1"));
}

TEST_F(UserAccountsTest, AFirstPasswordWritesOnlyTheAccountsKey) {
    // A site's short config.ini: setting the first password adds that one key.
    const std::string site = "[GENERAL]\nlang=Slovak\n[PRINTER]\ntype=1\ntcpHost=10.0.0.5\n[SITE]\nnote=x\n";
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // load reads it.
    std::ofstream(dir / "config.ini") << site;
    loadFresh();
    ASSERT_EQ(useraccounts::setFirstPassword("Manager", "dlhe-heslo-1"), FirstPasswordResult::Set);
    const std::string after = configText();
    // The file names no users, so Manager is the built-in name of account 1, whose section is
    // [USER1].
    const std::string stored = ConfigLocator::get()->users[1].pass;
    EXPECT_NE(after.find("[USER1]"), std::string::npos);
    EXPECT_NE(after.find("pass=" + stored), std::string::npos);
    EXPECT_NE(after.find("note=x"), std::string::npos);
    // No default of any other setting came with it.
    for (const char* absent : {"debug=", "[USER0]", "name=", "listener=", "[EMAIL]", "[EET]"})
        EXPECT_EQ(after.find(absent), std::string::npos) << absent;
}

TEST_F(UserAccountsTest, NoFirstPasswordIsOfferedOverAnUnreadableConfigIni) {
    // A folder where config.ini should be: the file exists and cannot be read.
    std::filesystem::create_directory(dir / "config.ini");
    loadFresh();
    auto config = ConfigLocator::get();
    // Guards the premise: without a recorded read failure the checks below would be about an
    // ordinary fresh installation.
    ASSERT_FALSE(config->readFailure.empty());
    EXPECT_FALSE(useraccounts::needsFirstPassword(*config, config->users[0]));
    // While the file cannot be read, a built-in password does not prove that none was ever set, so
    // the request is turned down and the account stays as it was.
    EXPECT_EQ(useraccounts::setFirstPassword("Admin", "dlhe-heslo-1"), FirstPasswordResult::NotOffered);
    EXPECT_TRUE(ConfigLocator::get()->users[0].builtInPass);
    EXPECT_FALSE(useraccounts::findUser("Admin", "dlhe-heslo-1"));
}

TEST(NewPasswordRule, TwiceAlikeAndLongEnough) {
    using useraccounts::NewPasswordCheck;
    struct Row {
        const char* typed;
        const char* again;
        NewPasswordCheck result;
    };
    // Eight characters are the shortest accepted length: 12345678 passes and 1234567 does not. An
    // empty repetition counts as a difference.
    const Row rows[] = {
        {"dlhe-heslo", "dlhe-heslo", NewPasswordCheck::Accepted},
        {"12345678", "12345678", NewPasswordCheck::Accepted},
        {"1234567", "1234567", NewPasswordCheck::TooShort},
        {"x", "x", NewPasswordCheck::TooShort},
        {"dlhe-heslo", "dlhe-hesl0", NewPasswordCheck::Differs},
        {"dlhe-heslo", "", NewPasswordCheck::Differs},
    };
    for (const auto& row : rows)
        EXPECT_EQ(useraccounts::checkNewPassword(row.typed, row.again), row.result) << row.typed << " / " << row.again;
}

// A three-way merge: shown is what the page started from, edited what it ended with, current what
// the accounts have become since. A value is taken from edited only where it differs from shown.
// For account 1 the expert right differs and is taken, while the password is the same in both, so
// current's salted-upgrade stays.
TEST(UsersPageEdits, OnlyWhatThePageChangedReplacesTheCurrentAccounts) {
    useraccounts::Accounts shown{};
    for (size_t i = 0; i < shown.size(); ++i) {
        shown[i].name = "u" + std::to_string(i);
        shown[i].pass = "builtin" + std::to_string(i);
        shown[i].builtInPass = true;
        shown[i].users = true;
    }
    // Meanwhile: account 0 got its first password at a login, account 1 an upgraded digest.
    useraccounts::Accounts current = shown;
    current[0].pass = "salted-first";
    current[0].builtInPass = false;
    current[1].pass = "salted-upgrade";
    current[1].builtInPass = false;
    // The page: account 1's expert right on, account 2 a new password.
    useraccounts::Accounts edited = shown;
    edited[1].expert = true;
    edited[2].pass = "salted-page";
    edited[2].builtInPass = false;

    const auto merged = useraccounts::withPageEdits(shown, edited, current);
    EXPECT_EQ(merged[0].pass, "salted-first");
    EXPECT_FALSE(merged[0].builtInPass);
    EXPECT_EQ(merged[1].pass, "salted-upgrade");
    EXPECT_TRUE(merged[1].expert);
    EXPECT_EQ(merged[2].pass, "salted-page");
    EXPECT_FALSE(merged[2].builtInPass);
    EXPECT_TRUE(merged[2].users);
}

TEST(LoginThrottle, WrongPasswordsBeyondThreeWaitLongerEachTime) {
    using namespace std::chrono;
    useraccounts::LoginThrottle throttle;
    // Time is simulated by moving this value, so the test never sleeps.
    steady_clock::time_point t{};
    // Three free failures, then 1, 2, 4, ... s, never more than a minute.
    const int expected[] = {0, 0, 0, 1, 2, 4, 8, 16, 32, 60, 60};
    // Each pass checks the wait, jumps exactly to its end, where the wait must be 0, and fails
    // once more. After the third failure the wait is 1 s and it doubles from there: 32 s after the
    // eighth, then 64 s cut to 60 after the ninth.
    for (int wait : expected) {
        EXPECT_EQ(throttle.waitAt(t).count(), wait);
        t += seconds(wait);
        EXPECT_EQ(throttle.waitAt(t).count(), 0);
        throttle.failed(t);
    }
    // A success starts the count again.
    t += minutes(5);
    throttle.succeeded();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(throttle.waitAt(t).count(), 0);
        throttle.failed(t);
    }
    EXPECT_EQ(throttle.waitAt(t).count(), 1);
}

}  // namespace
