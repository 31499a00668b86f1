#include "gui/settings/SettingsTendersPage.h"

#include "ui_SettingsTendersPage.h"

namespace orvik::zk7300::gui {

SettingsTendersPage::SettingsTendersPage(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::SettingsTendersPage>()) {
    ui_->setupUi(this);
    // The currencies switch keeps its setting but is not offered.
    ui_->labelCurrencies->hide();
    ui_->swCurrencies->hide();
}

SettingsTendersPage::~SettingsTendersPage() = default;

}  // namespace orvik::zk7300::gui
