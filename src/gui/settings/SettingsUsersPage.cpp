/*
 * Shows the accounts of the settings for editing, with their rights switches and a new password
 * typed twice. It keeps two copies: shown_ stays as it was handed in, while the switches and
 * password boxes change edited_. The name list's position is the index into both, so chosenAccount
 * is asked before an account is touched. At the save click editsToStore hands out both copies, and
 * storeEdits later merges them into the accounts the settings hold by then. One table,
 * kRightSwitches, ties each switch to its label, tag and account field.
 */
#include "gui/settings/SettingsUsersPage.h"

#include "config/Configuration.h"
#include "config/UserPasswords.h"
#include "foundation/Languages.h"
#include "gui/common/Dialogs.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsControls.h"
#include "gui/settings/SettingsWindow.h"
#include "ui_SettingsUsersPage.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace orvik::zk7300::gui {

namespace {

const char* const kBoxCaption = "QK7300WS";

// The rights switches by their tag; only the first four are shown, the hidden five
// keep what config.ini holds.
struct RightSwitch {
    // Pointers to members, not to widgets: the table is built once, and a page applies it to its
    // own form and to whichever account is chosen.
    ToggleSwitch* Ui::SettingsUsersPage::*sw;
    QLabel* Ui::SettingsUsersPage::*label;
    int tag;
    bool UserAccount::*right;
    bool shown;
};
// Setting visibility, connecting clicks and showing an account all loop over this table, so a new
// right needs one row here. Tags must stay unique, since onRightClicked finds the row by tag: 7
// leads to UserAccount::users. Rows 1, 2, 7 and 8 are shown.
const RightSwitch kRightSwitches[] = {
    {&Ui::SettingsUsersPage::swFiles, &Ui::SettingsUsersPage::swFilesLabel, 1, &UserAccount::listener, true},
    {&Ui::SettingsUsersPage::swConnection, &Ui::SettingsUsersPage::swConnectionLabel, 2, &UserAccount::connection, true},
    {&Ui::SettingsUsersPage::swEKasa, &Ui::SettingsUsersPage::swEKasaLabel, 3, &UserAccount::ekasa, false},
    {&Ui::SettingsUsersPage::swDPH, &Ui::SettingsUsersPage::swDPHLabel, 4, &UserAccount::dph, false},
    {&Ui::SettingsUsersPage::swEmail, &Ui::SettingsUsersPage::swEmailLabel, 5, &UserAccount::email, false},
    {&Ui::SettingsUsersPage::swUserRound, &Ui::SettingsUsersPage::swUserRoundLabel, 6, &UserAccount::round, false},
    {&Ui::SettingsUsersPage::swUsers, &Ui::SettingsUsersPage::swUsersLabel, 7, &UserAccount::users, true},
    {&Ui::SettingsUsersPage::swExpert, &Ui::SettingsUsersPage::swExpertLabel, 8, &UserAccount::expert, true},
    {&Ui::SettingsUsersPage::swZT6300Right, &Ui::SettingsUsersPage::swZT6300RightLabel, 9, &UserAccount::zt6300, false},
};

// The chosen account's place in the list, -1 when none.
int chosenAccount(const Ui::SettingsUsersPage& form) {
    // An index above 2 counts as no choice, so the result can index the accounts without a further
    // check: 2 is returned as 2, 3 and -1 both as -1.
    const int index = form.comboUserName->currentIndex();
    return index < 0 || index > 2 ? -1 : index;
}

}  // namespace

SettingsUsersPage::SettingsUsersPage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsUsersPage>()) {
    ui_->setupUi(this);
    for (const auto& r : kRightSwitches) {
        (ui_.get()->*r.sw)->setVisible(r.shown);
        (ui_.get()->*r.label)->setVisible(r.shown);
    }
}

SettingsUsersPage::~SettingsUsersPage() = default;

// Called when the window attaches the page, after every page has been built, because the handlers
// reach into the window.
void SettingsUsersPage::connectHandlers() {
    for (const auto& r : kRightSwitches) {
        ToggleSwitch* sw = ui_.get()->*r.sw;
        // clicked comes only from the user, never from setting the state.
        connect(sw, &QAbstractButton::clicked, this, [this, sw, tag = r.tag] { onRightClicked(sw, tag); });
    }
    connect(ui_->comboUserName, &QComboBox::currentIndexChanged, this, [this] { showSelectedUser(); });
    // A new password is typed twice, hidden, and counts once the second box is left.
    connect(ui_->editUserPassAgain, &QLineEdit::editingFinished, this, [this] {
        // A refused pair is emptied after its box, so the user starts again with both fields and
        // the save does not meet the same pair.
        if (!takeNewPassword()) clearNewPassword();
    });
}

// Both copies must be set before the list is filled. The first name added to an emptied combo box
// becomes the current one, and that signal runs showSelectedUser, which reads edited_ at once.
void SettingsUsersPage::showAccounts(const useraccounts::Accounts& accounts) {
    shown_ = accounts;
    edited_ = accounts;
    ui_->comboUserName->clear();
    for (const auto& user : edited_) ui_->comboUserName->addItem(fromAnsi(user.name));
}

void SettingsUsersPage::chooseFirstAccount() {
    if (ui_->comboUserName->count() > 0) ui_->comboUserName->setCurrentIndex(0);
    ui_->editUserPass->clear();
}

void SettingsUsersPage::cardShown() {
    if (ui_->comboUserName->count() == 0) return;
    ui_->comboUserName->setCurrentIndex(0);
    // Called directly because setCurrentIndex(0) signals nothing when the first account is already
    // the current one; the switches would then keep their old state.
    showSelectedUser();
}

void SettingsUsersPage::clearNewPassword() {
    ui_->editUserPass->clear();
    ui_->editUserPassAgain->clear();
}

// Drops a half-typed password before the switches change, so a password typed for one account
// cannot end up in another.
void SettingsUsersPage::showSelectedUser() {
    const int index = chosenAccount(*ui_);
    if (index < 0) return;
    clearNewPassword();
    const UserAccount& user = edited_[static_cast<size_t>(index)];
    for (const auto& r : kRightSwitches) (ui_.get()->*r.sw)->setChecked(user.*r.right);
}

void SettingsUsersPage::onRightClicked(QAbstractButton* sw, int tag) {
    const int index = chosenAccount(*ui_);
    const RightSwitch* right = nullptr;
    for (const auto& r : kRightSwitches)
        if (r.tag == tag) right = &r;
    if (index < 0 || !right) return;
    UserAccount& user = edited_[static_cast<size_t>(index)];
    // While saving the save reads the accounts: the click is undone.
    if (window().isSaving()) {
        sw->setChecked(user.*right->right);
        return;
    }
    // The click goes into edited_ only; shown_ keeps the old value, so the merge at the save can
    // tell what this page changed.
    user.*right->right = sw->isChecked();
    if (index == window().loginNameIndex()) window().applyUserRights(user);
}

bool SettingsUsersPage::takeNewPassword() {
    const QString typed = ui_->editUserPass->text();
    const QString again = ui_->editUserPassAgain->text();
    const int index = chosenAccount(*ui_);
    // Two empty boxes mean that no new password is wanted and must not stop a save. One filled box
    // still goes to the check.
    if ((typed.isEmpty() && again.isEmpty()) || index < 0) return true;
    if (!checkNewPassword(typed, again)) return false;
    UserAccount& user = edited_[static_cast<size_t>(index)];
    // Only the hash is kept in the account, not the typed text. Clearing builtInPass marks the
    // password as the account's own.
    user.pass = userpass::hashPassword(toAnsi(typed));
    user.builtInPass = false;
    return true;
}

bool SettingsUsersPage::checkNewPassword(const QString& typed, const QString& again) {
    const QString caption = QString::fromLatin1(kBoxCaption);
    switch (useraccounts::checkNewPassword(toAnsi(typed), toAnsi(again))) {
        case useraccounts::NewPasswordCheck::Accepted:
            return true;
        case useraccounts::NewPasswordCheck::Differs:
            Dialogs::get().warning(caption, tr8("passwordsDiffer", "The two passwords differ"));
            return false;
        case useraccounts::NewPasswordCheck::TooShort:
            Dialogs::get().warning(caption, tr8("passwordTooShort", "The password must have at least 8 characters"));
            return false;
    }
    // Reached only by a value outside the cases above, which counts as refused.
    return false;
}

std::optional<UserEdits> SettingsUsersPage::editsToStore() const {
    // With the users card closed to this login nothing is handed over, so the save leaves the
    // stored accounts alone.
    if (!window().rightsCover(this)) return std::nullopt;
    return UserEdits{shown_, edited_};
}

void SettingsUsersPage::storeEdits(const UserEdits& edits) {
    // The merge works on c.users as it is at this moment, not on the copy the page was loaded
    // with.
    ConfigLocator::update(
        [&edits](AppConfig& c) { c.users = useraccounts::withPageEdits(edits.shown, edits.edited, c.users); });
}

}  // namespace orvik::zk7300::gui
