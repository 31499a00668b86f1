#pragma once
// The users page: the account list, the new password typed twice and the rights
// switches, and the accounts' edits the save merges into the settings.
//
// The form is SettingsUsersPage.ui. The page holds the accounts as shown and as edited;
// the window hands it the settings' accounts (its loadUsers, which also fills the
// login's name list) and asks it for the edits at the save click. The login itself
// reads the accounts from the settings, so a right switched here counts for the login
// only once saved; the logged-in account's pages follow the switch at once. Main
// thread, but for storeEdits.
#include "config/UserAccounts.h"
#include "gui/settings/SettingsPage.h"

#include <QString>

#include <memory>
#include <optional>

class QAbstractButton;

namespace Ui {
class SettingsUsersPage;
}

namespace orvik::zk7300::gui {

// The accounts as the page was given them and as it edited them, for the save to merge
// into the accounts it finds then (useraccounts::withPageEdits).
struct UserEdits {
    useraccounts::Accounts shown;
    useraccounts::Accounts edited;
};

class SettingsUsersPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsUsersPage(QWidget* parent = nullptr);
    ~SettingsUsersPage() override;

    Ui::SettingsUsersPage& form() const { return *ui_; }

    // The settings' accounts into the name list, every edit dropped.
    void showAccounts(const useraccounts::Accounts& accounts);
    // The accounts as edited on the page.
    const useraccounts::Accounts& accounts() const { return edited_; }
    // The window shown: the first account chosen, the new password box emptied.
    void chooseFirstAccount();
    // The card brought to the front: the first account shown afresh.
    void cardShown();
    // The new password into the chosen account when both boxes agree and the rule
    // accepts it; false (told) when the rule refuses it. Empty boxes: true.
    bool takeNewPassword();
    void clearNewPassword();
    // The edits for the save, taken on the main thread at the click: none when the
    // login's rights keep this page closed.
    std::optional<UserEdits> editsToStore() const;
    // The edits merged into the settings' accounts (any thread; the save's).
    static void storeEdits(const UserEdits& edits);
    // The new-password rule, with its box when refused; the login's first password
    // meets it too.
    static bool checkNewPassword(const QString& typed, const QString& again);

protected:
    void connectHandlers() override;

private:
    void showSelectedUser();
    void onRightClicked(QAbstractButton* sw, int tag);

    std::unique_ptr<Ui::SettingsUsersPage> ui_;
    useraccounts::Accounts shown_;   // as the settings gave them
    useraccounts::Accounts edited_;  // shown_ with the page's edits
};

}  // namespace orvik::zk7300::gui
