// Stored user passwords: the salted form written for new passwords, the old plain
// digest still read, damaged texts never matching, and the built-in digests of
// config.ini's defaults kept out of the file.
#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "config/UserPasswords.h"
#include "foundation/OpenSSLv2.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(UserPasswords, SaltedFormIsSlowSaltedAndChecked) {
    const std::string a = userpass::hashPassword("tajne");
    const std::string b = userpass::hashPassword("tajne");
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(a.rfind("pbkdf2-sha256$200000$", 0), 0u) << a;
    EXPECT_NE(a, b) << "each password gets its own salt";
    auto form = userpass::parseSaltedForm(a);
    ASSERT_TRUE(form);
    // The check is a lower bound, so the round count may be raised without touching this line; the
    // prefix above names the present count exactly.
    EXPECT_GE(form->iterations, 100000);
    EXPECT_EQ(form->salt.size(), 16u);
    EXPECT_EQ(form->key.size(), 32u);

    auto right = userpass::verifyPassword(a, "tajne");
    EXPECT_TRUE(right.matches);
    EXPECT_FALSE(right.needsUpgrade);
    EXPECT_FALSE(userpass::verifyPassword(a, "tajnE").matches);
    EXPECT_FALSE(userpass::verifyPassword(a, "").matches);
}

// The upgrade is requested only together with a match, since only then is the typed password known
// to be the right one to hash again. A wrong password must not ask for it.
TEST(UserPasswords, OldDigestIsAcceptedAndAskedToBeUpgraded) {
    const std::string old = sha256Base64("heslo");
    auto v = userpass::verifyPassword(old, "heslo");
    EXPECT_TRUE(v.matches);
    EXPECT_TRUE(v.needsUpgrade);
    auto wrong = userpass::verifyPassword(old, "heslO");
    EXPECT_FALSE(wrong.matches);
    EXPECT_FALSE(wrong.needsUpgrade);
}

TEST(UserPasswords, DamagedOrCheapStoredTextsNeverMatch) {
    const std::string good = userpass::hashPassword("x");
    // The first '$' is at index 13 and the rounds fill 14 to 19, so a search from 15 finds the
    // second '$' at 20. The salt's 16 bytes take 24 Base64 characters from index 21.
    const std::string salt = good.substr(good.find('$', 15) + 1, 24);
    const std::string key = good.substr(good.rfind('$') + 1);
    // Most rows reuse the valid salt and key and spoil a single field, so a refusal can be put
    // down to that field. The password tried is the right one each time.
    const struct {
        const char* what;
        std::string stored;
    } cases[] = {
        {"empty", ""},
        {"too few rounds", "pbkdf2-sha256$1000$" + salt + "$" + key},
        {"too many rounds", "pbkdf2-sha256$99999999$" + salt + "$" + key},
        {"rounds not a number", "pbkdf2-sha256$20000x$" + salt + "$" + key},
        {"missing key", "pbkdf2-sha256$200000$" + salt},
        {"extra field", good + "$AAAA"},
        {"key not Base64", "pbkdf2-sha256$200000$" + salt + "$!!!!"},
        {"short salt", "pbkdf2-sha256$200000$AAAA$" + key},
        {"plain text", "x"},
        {"digest of another length", sha256Base64("x").substr(0, 43)},
    };
    for (const auto& c : cases) EXPECT_FALSE(userpass::verifyPassword(c.stored, "x").matches) << c.what;
    // The control: the text the rows were cut from does match, so the refusals above are not
    // caused by the password.
    EXPECT_TRUE(userpass::verifyPassword(good, "x").matches);
}

TEST(UserPasswords, BuiltInDigestsAreMarkedAndNotWrittenBack) {
    testsupport::TempDir dir;
    const std::string path = (dir / "config.ini").string();
    {
        // The inner block closes the stream, which puts the text on disk before the storage opens
        // it.
        std::ofstream out(path);
        out << "[USER1]\r\nname=Manager\r\npass=" << sha256Base64("m") << "\r\n";
    }
    FileConfigStorage storage(path);
    AppConfig c;
    ASSERT_TRUE(storage.load(c));
    EXPECT_TRUE(c.users[0].builtInPass) << "USER0 has no pass in the file";
    EXPECT_FALSE(c.users[1].builtInPass);
    EXPECT_FALSE(c.users[2].pass.empty());
    ASSERT_TRUE(storage.save(c));

    // A second storage object and a new AppConfig make sure the values come from the saved file
    // and not from memory.
    FileConfigStorage reread(path);
    AppConfig again;
    ASSERT_TRUE(reread.load(again));
    EXPECT_TRUE(again.users[0].builtInPass) << "saving did not turn the built-in digest into a set one";
    EXPECT_EQ(again.users[1].pass, sha256Base64("m"));
}

}  // namespace
