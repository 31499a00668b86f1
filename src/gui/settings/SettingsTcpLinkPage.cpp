#include "gui/settings/SettingsTcpLinkPage.h"

#include "ui_SettingsTcpLinkPage.h"

#include <QIntValidator>

#include <climits>

namespace orvik::zk7300::gui {

SettingsTcpLinkPage::SettingsTcpLinkPage(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::SettingsTcpLinkPage>()) {
    ui_->setupUi(this);
    // Digits only: a whole number, no sign.
    for (QLineEdit* e : {ui_->editTcpPort, ui_->editTcpConTime, ui_->editTcpReadTime})
        e->setValidator(new QIntValidator(0, INT_MAX, e));
}

SettingsTcpLinkPage::~SettingsTcpLinkPage() = default;

}  // namespace orvik::zk7300::gui
