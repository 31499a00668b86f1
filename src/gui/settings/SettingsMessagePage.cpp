#include "gui/settings/SettingsMessagePage.h"

#include "ui_SettingsMessagePage.h"

namespace orvik::zk7300::gui {

SettingsMessagePage::SettingsMessagePage(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::SettingsMessagePage>()) {
  ui->setupUi(this);
}

SettingsMessagePage::~SettingsMessagePage() = default;

} // namespace orvik::zk7300::gui
