#include "gui/settings/SettingsSerialPage.h"

#include "ui_SettingsSerialPage.h"

namespace orvik::zk7300::gui {

SettingsSerialPage::SettingsSerialPage(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::SettingsSerialPage>()) {
  ui->setupUi(this);
}

SettingsSerialPage::~SettingsSerialPage() = default;

} // namespace orvik::zk7300::gui
