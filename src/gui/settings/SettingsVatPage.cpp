#include "gui/settings/SettingsVatPage.h"

#include "config/Configuration.h"
#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/QrHelpers.h"
#include "qr/QrSettings.h"
#include "ui_SettingsVatPage.h"

#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace orvik::zk7300::gui {

SettingsVatPage::SettingsVatPage(QWidget* parent) : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsVatPage>()) {
    ui_->setupUi(this);
    acceptWholeNumbers({ui_->editDph1, ui_->editDph2, ui_->editDph3, ui_->editDphFree, ui_->editDph1O, ui_->editDph2O,
                        ui_->editDph3O, ui_->editDph1N, ui_->editDph2N, ui_->editDph3N});
}

SettingsVatPage::~SettingsVatPage() = default;

std::vector<ConfigRow> SettingsVatPage::configRows(const SettingsPageServices&) const {
    using C = AppConfig;
    return {
        bind<C>("dphDatePicker", "GENERAL.dph_2025", Conv::Date, SETTING_AT(dph_2025)),
    };
}

}  // namespace orvik::zk7300::gui
