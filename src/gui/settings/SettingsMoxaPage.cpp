#include "gui/settings/SettingsMoxaPage.h"

#include "ui_SettingsMoxaPage.h"

namespace orvik::zk7300::gui {

SettingsMoxaPage::SettingsMoxaPage(QWidget* parent) : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsMoxaPage>()) {
    ui_->setupUi(this);
}

SettingsMoxaPage::~SettingsMoxaPage() = default;

}  // namespace orvik::zk7300::gui
