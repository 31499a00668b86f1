#include "gui/settings/SettingsMessagePage.h"

#include "ui_SettingsMessagePage.h"

namespace orvik::zk7300::gui {

SettingsMessagePage::SettingsMessagePage(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::SettingsMessagePage>()) {
    ui_->setupUi(this);
}

SettingsMessagePage::~SettingsMessagePage() = default;

}  // namespace orvik::zk7300::gui
