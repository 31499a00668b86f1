#include "gui/settings/SettingsUsersPage.h"

#include "ui_SettingsUsersPage.h"

namespace orvik::zk7300::gui {

SettingsUsersPage::SettingsUsersPage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsUsersPage>()) {
    ui_->setupUi(this);
}

SettingsUsersPage::~SettingsUsersPage() = default;

}  // namespace orvik::zk7300::gui
