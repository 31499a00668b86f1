#pragma once
// The users page: the account list, the new password typed twice and the rights
// switches.
//
// The form is SettingsUsersPage.ui; the window places the page in its card and
// the handler units reach the controls through `form()`.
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
