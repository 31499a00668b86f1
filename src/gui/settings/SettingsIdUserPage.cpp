#include "gui/settings/SettingsIdUserPage.h"

#include "ui_SettingsIdUserPage.h"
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

#include <QIntValidator>

#include <climits>

namespace orvik::zk7300::gui {

SettingsIdUserPage::SettingsIdUserPage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsIdUserPage>()) {
    ui_->setupUi(this);
    ui_->editHttpResTime->setValidator(new QIntValidator(0, INT_MAX, ui_->editHttpResTime));
}

SettingsIdUserPage::~SettingsIdUserPage() = default;

std::vector<ConfigRow> SettingsIdUserPage::configRows(const SettingsPageServices&) const {
    using C = AppConfig;
    return {
        bind<C>("swException", "EET.exception", Conv::Switch, SETTING_AT(eet.exception)),
        bindGs<C>("editHttpResTime", "EET.responseTimeout", Conv::Decimal, [](const C& c) { return c.eet.responseTimeout(); },
                  [](C& c, int64_t v) { c.eet.setResponseTimeout(static_cast<int32_t>(v)); }),
        bind<C>("swOfflineMsgs", "EET.offlineMessage", Conv::Switch, SETTING_AT(eet.offlineMessage)),
        bind<C>("swEkasaTest", "EET.test", Conv::Switch, SETTING_AT(eet.test)),
    };
}

}  // namespace orvik::zk7300::gui
