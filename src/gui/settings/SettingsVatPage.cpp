#include "gui/settings/SettingsVatPage.h"

#include "gui/settings/SettingsPageSupport.h"
#include "ui_SettingsVatPage.h"

namespace orvik::zk7300::gui {

SettingsVatPage::SettingsVatPage(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::SettingsVatPage>()) {
    ui_->setupUi(this);
    acceptWholeNumbers({ui_->editDph1, ui_->editDph2, ui_->editDph3, ui_->editDphFree, ui_->editDph1O, ui_->editDph2O,
                        ui_->editDph3O, ui_->editDph1N, ui_->editDph2N, ui_->editDph3N});
}

SettingsVatPage::~SettingsVatPage() = default;

}  // namespace orvik::zk7300::gui
