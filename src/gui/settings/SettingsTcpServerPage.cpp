#include "gui/settings/SettingsTcpServerPage.h"

#include "ui_SettingsTcpServerPage.h"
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

SettingsTcpServerPage::SettingsTcpServerPage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsTcpServerPage>()) {
    ui_->setupUi(this);
    // Digits only: a whole number, no sign.
    for (QLineEdit* e : {ui_->editTcpServerPort, ui_->editTcpMaxTimeout, ui_->editTcpServerRead})
        e->setValidator(new QIntValidator(0, INT_MAX, e));
}

SettingsTcpServerPage::~SettingsTcpServerPage() = default;

std::vector<ConfigRow> SettingsTcpServerPage::configRows(const SettingsPageServices& services) const {
    using C = AppConfig;
    return {
        bindGs<C>("editTcpServerPort", "LISTENER.tcpPort", Conv::Decimal, [](const C& c) { return c.tcpListener.port(); },
                  [](C& c, int64_t v) { c.tcpListener.setPort(static_cast<int32_t>(v)); }),
        bindGs<C>("editTcpMaxTimeout", "LISTENER.tcpDisconnectTime", Conv::Decimal,
                  [](const C& c) { return c.tcpListener.disconnectTime(); },
                  [](C& c, int64_t v) { c.tcpListener.setDisconnectTime(static_cast<int32_t>(v)); }),
        bindGs<C>("swFilterTcp", "LISTENER.tcpFiltering", Conv::Switch, [](const C& c) { return c.tcpListener.filtering() ? 1 : 0; },
                  [](C& c, int64_t v) { c.tcpListener.setFiltering(v != 0); }),
        bindGs<C>("editTcpServerRead", "LISTENER.tcpReadTimeout", Conv::Decimal,
                  [](const C& c) { return c.tcpListener.readTimeout(); },
                  [](C& c, int64_t v) { c.tcpListener.setReadTimeout(static_cast<int32_t>(v)); }),
        bind<C>("swTcpWelcomeMsg", "LISTENER.tcpWelcomeMsg", Conv::Switch, SETTING_AT(tcpListener.welcomeMessage)),
        rule<C>("swUseTcp", "LISTENER.type",
                [](SettingsWindow& w, const C& c) { w.tcpServerPage().form().swUseTcp->setChecked(c.listenerType == 1); },
                [](C& c, const Snapshot& s) { c.listenerType = shown(s, "swUseTcp").on ? 1 : 0; }),
        // One row per peer, in the table's order; a second row of one address is
        // dropped (the first row's flag holds).
        rule<C>("listViewTcpServer", "LISTENER:TCP_PEERS",
                [](SettingsWindow& w, const C& c) {
                    auto* list = w.tcpServerPage().form().listViewTcpServer;
                    list->clear();
                    for (const auto& [address, allowed] : c.tcpListener.peersCopy()) {
                        auto* item = new QTreeWidgetItem(list);
                        item->setText(0, allowed ? QString::fromUtf8("Áno") : QStringLiteral("Nie"));
                        item->setText(1, fromAnsi(address));
                        item->setCheckState(0, allowed ? Qt::Checked : Qt::Unchecked);
                    }
                },
                [](C& c, const Snapshot& s) {
                    c.tcpListener.peers().clear();
                    for (const auto& [address, allowed] : shown(s, "listViewTcpServer").rows)
                        c.tcpListener.addPeer(toAnsi(address), allowed);
                }),
        rule<C>("editTcpServerAddress", "",
                [local = services.localAddress](SettingsWindow& w, const C&) {
                    w.tcpServerPage().form().editTcpServerAddress->setText(local ? local() : QString());
                },
                {}),
    };
}

}  // namespace orvik::zk7300::gui
