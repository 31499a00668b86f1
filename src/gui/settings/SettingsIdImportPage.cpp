#include "gui/settings/SettingsIdImportPage.h"

#include "ui_SettingsIdImportPage.h"
#include "config/Configuration.h"
#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/QrHelpers.h"
#include "qr/QrSettings.h"

#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace orvik::zk7300::gui {

SettingsIdImportPage::SettingsIdImportPage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsIdImportPage>()) {
    ui_->setupUi(this);
}

SettingsIdImportPage::~SettingsIdImportPage() = default;

std::vector<ConfigRow> SettingsIdImportPage::configRows(const SettingsPageServices&) const {
    using C = AppConfig;
    return {
        bind<C>("editCertPass", "EET.password", Conv::Text, SETTING_AT(eet.password)),
    };
}

}  // namespace orvik::zk7300::gui
