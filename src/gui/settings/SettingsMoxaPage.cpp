#include "gui/settings/SettingsMoxaPage.h"

#include "ui_SettingsMoxaPage.h"

namespace orvik::zk7300::gui {

SettingsMoxaPage::SettingsMoxaPage(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::SettingsMoxaPage>()) {
  ui->setupUi(this);
}

SettingsMoxaPage::~SettingsMoxaPage() = default;

} // namespace orvik::zk7300::gui
