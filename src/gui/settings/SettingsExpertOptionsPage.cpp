#include "gui/settings/SettingsExpertOptionsPage.h"

#include "ui_SettingsExpertOptionsPage.h"

namespace orvik::zk7300::gui {

SettingsExpertOptionsPage::SettingsExpertOptionsPage(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::SettingsExpertOptionsPage>()) {
  ui->setupUi(this);
  // The test mode switch shows the mode; its button switches it.
  ui->swTest->setAttribute(Qt::WA_TransparentForMouseEvents);
  ui->swTest->setFocusPolicy(Qt::NoFocus);
  ui->labelKirsa->hide();
  ui->swKirsa->hide();
  // The precision lists follow the fixed-formatting switch.
  connect(ui->swDefFormat, &QAbstractButton::toggled, this, [this](bool on) {
    ui->CB_PdmJc->setEnabled(on);
    ui->CB_PdmCount->setEnabled(on);
  });
}

SettingsExpertOptionsPage::~SettingsExpertOptionsPage() = default;

} // namespace orvik::zk7300::gui
