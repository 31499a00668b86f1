#include "config/FileConfigStorage.h"
#include "config/UserAccounts.h"
#include "config/UserPasswords.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using useraccounts::FirstPasswordResult;

class UserAccountsTest : public ::testing::Test {
protected:
    void SetUp() override { ConfigLocator::reset(); }
    void TearDown() override { ConfigLocator::reset(); }

    // A fresh installation: no config.ini, every account with its built-in password.
    void loadFresh() {
        ConfigLocator::get(std::make_shared<FileConfigStorage>((dir / "config.ini").string()));
        ConfigLocator::load();
    }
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
    const std::string admin = ConfigLocator::get()->users[0].name;
    ASSERT_TRUE(useraccounts::needsFirstPassword(ConfigLocator::get()->users[0]));
    EXPECT_FALSE(useraccounts::findUser(admin, "dlhe-heslo-1")) << "no login before a password is set";

    struct Row {
        const char* name;
        std::string user;
        const char* password;
        FirstPasswordResult result;
    };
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

}  // namespace
