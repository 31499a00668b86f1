#include "gui/settings/SettingsIdUserPage.h"

#include "ui_SettingsIdUserPage.h"

#include <QIntValidator>

#include <climits>

namespace orvik::zk7300::gui {

SettingsIdUserPage::SettingsIdUserPage(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::SettingsIdUserPage>()) {
  ui->setupUi(this);
  ui->editHttpResTime->setValidator(
      new QIntValidator(0, INT_MAX, ui->editHttpResTime));
}

SettingsIdUserPage::~SettingsIdUserPage() = default;

} // namespace orvik::zk7300::gui
