#include "gui/settings/SettingsMessagePage.h"

#include "ui_SettingsMessagePage.h"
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

SettingsMessagePage::SettingsMessagePage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsMessagePage>()) {
    ui_->setupUi(this);
}

SettingsMessagePage::~SettingsMessagePage() = default;

std::vector<ConfigRow> SettingsMessagePage::configRows(const SettingsPageServices&) const {
    using C = AppConfig;
    return {
        rule<C>("messages", "MESSAGES.use",
                [](SettingsWindow& w, const C& c) {
                    w.messages() = SettingsWindow::Messages{c.messages.idMessage, c.messages.idApp, c.messages.use};
                },
                [](C& c, const Snapshot& s) { c.messages.use = shown(s, "messages").on; }),
        bind<C>("editMsgId", "MESSAGES.idMessage", Conv::Text, SETTING_AT(messages.idMessage)),
        bind<C>("editAppId", "MESSAGES.idApp", Conv::Text, SETTING_AT(messages.idApp)),
    };
}

}  // namespace orvik::zk7300::gui
