#include "gui/settings/SettingsIdUserPage.h"

#include "ui_SettingsIdUserPage.h"

#include <QIntValidator>

#include <climits>

namespace orvik::zk7300::gui {

SettingsIdUserPage::SettingsIdUserPage(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::SettingsIdUserPage>()) {
    ui_->setupUi(this);
    ui_->editHttpResTime->setValidator(new QIntValidator(0, INT_MAX, ui_->editHttpResTime));
}

SettingsIdUserPage::~SettingsIdUserPage() = default;

}  // namespace orvik::zk7300::gui
