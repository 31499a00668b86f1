#include "gui/settings/SettingsHeaderFooterPage.h"

#include "ui_SettingsHeaderFooterPage.h"

namespace orvik::zk7300::gui {

SettingsHeaderFooterPage::SettingsHeaderFooterPage(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::SettingsHeaderFooterPage>()) {
    ui_->setupUi(this);
}

SettingsHeaderFooterPage::~SettingsHeaderFooterPage() = default;

}  // namespace orvik::zk7300::gui
