#include "gui/settings/SettingsSerialPage.h"

#include "ui_SettingsSerialPage.h"

namespace orvik::zk7300::gui {

SettingsSerialPage::SettingsSerialPage(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::SettingsSerialPage>()) {
    ui_->setupUi(this);
}

SettingsSerialPage::~SettingsSerialPage() = default;

}  // namespace orvik::zk7300::gui
