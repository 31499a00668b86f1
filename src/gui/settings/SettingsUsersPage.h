#pragma once
// The users page: the account list, the new password typed twice and the rights
// switches.
//
// The form is SettingsUsersPage.ui. The accounts it edits are the window's (the
// login and the save merge them), so the window handles its controls.
#include "gui/settings/SettingsPage.h"

#include <memory>

namespace Ui {
class SettingsUsersPage;
}

namespace orvik::zk7300::gui {

class SettingsUsersPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsUsersPage(QWidget* parent = nullptr);
    ~SettingsUsersPage() override;

    Ui::SettingsUsersPage& form() const { return *ui_; }

private:
    std::unique_ptr<Ui::SettingsUsersPage> ui_;
};

}  // namespace orvik::zk7300::gui
