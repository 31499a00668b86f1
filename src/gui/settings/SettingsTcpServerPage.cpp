/*
 * Edits the bill listener's TCP settings and its list of allowed peers. addPeer and deletePeer
 * change only the tree widget; the configuration gets the peers when the list's row stores its
 * Snapshot, which replaces the whole peer table. Column 0 holds the check box with its Áno/Nie
 * caption and column 1 the address, and the itemChanged handler keeps the caption in step with the
 * box. connectHandlers also sets the starting value of lastIpEdit_, on which addPeer relies for a
 * tie.
 */
#include "gui/settings/SettingsTcpServerPage.h"

#include "config/Configuration.h"
#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/QrHelpers.h"
#include "qr/QrSettings.h"
#include "ui_SettingsTcpServerPage.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QIntValidator>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <arpa/inet.h>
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
    // The listener's values behind getters and setters go through bindGs, which passes an int64_t,
    // hence the casts to int32_t.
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
                        // Created in the list at once, so a connected itemChanged handler already
                        // sees the texts being set. For an allowed peer it may turn the caption to
                        // Nie while the box is still unset; setting the check state last brings it
                        // back to Áno.
                        auto* item = new QTreeWidgetItem(list);
                        item->setText(0, allowed ? QString::fromUtf8("Áno") : QStringLiteral("Nie"));
                        item->setText(1, fromAnsi(address));
                        item->setCheckState(0, allowed ? Qt::Checked : Qt::Unchecked);
                    }
                },
                [](C& c, const Snapshot& s) {
                    // Emptied first so that peers deleted from the list disappear from the
                    // configuration too.
                    c.tcpListener.peers().clear();
                    for (const auto& [address, allowed] : shown(s, "listViewTcpServer").rows)
                        c.tcpListener.addPeer(toAnsi(address), allowed);
                }),
        rule<C>("editTcpServerAddress", "",
                [local = services.localAddress](SettingsWindow& w, const C&) {
                    // Display only: the row has no store function, so a text in this control is
                    // not saved.
                    w.tcpServerPage().form().editTcpServerAddress->setText(local ? local() : QString());
                },
                {}),
    };
}

bool isPeerAddress(const QString& text) {
    const std::string address = text.toStdString();
    if (address.empty() || address.size() > 64) return false;
    unsigned char buffer[16];
    return inet_pton(AF_INET, address.c_str(), buffer) == 1 || inet_pton(AF_INET6, address.c_str(), buffer) == 1;
}

void SettingsTcpServerPage::connectHandlers() {
    // Gives a tie in addPeer a source even before either edit has lost the focus.
    lastIpEdit_ = ui_->editTcpIpv4;
    connect(ui_->btnAddIp, &QAbstractButton::clicked, this, [this] { addPeer(); });
    connect(ui_->btnDeleteIp, &QAbstractButton::clicked, this, [this] { deletePeer(); });
    connect(ui_->listViewTcpServer, &QTreeWidget::itemChanged, this, [](QTreeWidgetItem* item, int column) {
        if (column != 0) return;
        const QString caption = item->checkState(0) == Qt::Checked ? QString::fromUtf8("Áno") : QStringLiteral("Nie");
        // setText emits itemChanged again. The comparison ends that second call, since the caption
        // then matches; without it the handler would keep calling itself.
        if (item->text(0) != caption) item->setText(0, caption);
    });
    ui_->editTcpIpv4->installEventFilter(this);
    ui_->editTcpIpv6->installEventFilter(this);
}

bool SettingsTcpServerPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut && (watched == ui_->editTcpIpv4 || watched == ui_->editTcpIpv6))
        lastIpEdit_ = static_cast<QLineEdit*>(watched);
    return SettingsPage::eventFilter(watched, event);
}

void SettingsTcpServerPage::addPeer() {
    QLineEdit* v4 = ui_->editTcpIpv4;
    QLineEdit* v6 = ui_->editTcpIpv6;
    QTreeWidget* list = ui_->listViewTcpServer;
    // The longer text wins: an empty IPv4 edit and ::1 in the other give ::1. At equal lengths the
    // edit left last decides, and with both empty the method only drops the focus.
    QLineEdit* source = v6->text().size() > v4->text().size() ? v6 : v4;
    if (v6->text().size() == v4->text().size() && lastIpEdit_) source = lastIpEdit_;
    const QString address = source->text();
    if (!address.isEmpty()) {
        if (!isPeerAddress(address)) {
            pageBox(tr8("invalidPeerAddress", "Not an IPv4 or IPv6 address:") + QStringLiteral(" ") + address);
            dropFocus(window());
            return;
        }
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = list->topLevelItem(i);
            // An address already listed, in upper or lower case, is selected instead of added
            // again, and the edits keep their text.
            if (row->text(1).compare(address, Qt::CaseInsensitive) == 0) {
                list->setCurrentItem(row);
                row->setSelected(true);
                return;
            }
        }
        // Built without a parent and added when complete, so the itemChanged handler does not see
        // a half-filled row.
        auto* row = new QTreeWidgetItem;
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setText(0, QString::fromUtf8("Áno"));
        row->setText(1, address);
        row->setCheckState(0, Qt::Checked);
        list->addTopLevelItem(row);
        v4->clear();
        v6->clear();
    }
    dropFocus(window());
}

void SettingsTcpServerPage::deletePeer() {
    // The current item can be unselected, for instance after the selection was cleared, and is
    // then left alone. Deleting a QTreeWidgetItem also takes it out of its tree.
    if (QTreeWidgetItem* row = ui_->listViewTcpServer->currentItem(); row && row->isSelected()) delete row;
    dropFocus(window());
}

}  // namespace orvik::zk7300::gui
