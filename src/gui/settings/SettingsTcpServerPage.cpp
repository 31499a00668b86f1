#include "gui/settings/SettingsTcpServerPage.h"

#include "ui_SettingsTcpServerPage.h"

#include <QIntValidator>

#include <climits>

namespace orvik::zk7300::gui {

SettingsTcpServerPage::SettingsTcpServerPage(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::SettingsTcpServerPage>()) {
    ui_->setupUi(this);
    // Digits only: a whole number, no sign.
    for (QLineEdit* e : {ui_->editTcpServerPort, ui_->editTcpMaxTimeout, ui_->editTcpServerRead})
        e->setValidator(new QIntValidator(0, INT_MAX, e));
}

SettingsTcpServerPage::~SettingsTcpServerPage() = default;

}  // namespace orvik::zk7300::gui
