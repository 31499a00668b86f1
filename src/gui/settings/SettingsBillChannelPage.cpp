#include "gui/settings/SettingsBillChannelPage.h"

#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsPages.h"
#include "gui/settings/SettingsWindow.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
#include <QTreeWidget>

#include <arpa/inet.h>

#include <string_view>

namespace orvik::zk7300::gui {

namespace {


}  // namespace

bool isPeerAddress(const QString& text) {
    const std::string address = text.toStdString();
    if (address.empty() || address.size() > 64) return false;
    unsigned char buffer[16];
    return inet_pton(AF_INET, address.c_str(), buffer) == 1 || inet_pton(AF_INET6, address.c_str(), buffer) == 1;
}

SettingsBillChannelPage::SettingsBillChannelPage(SettingsWindow& window, IFileChooser& files)
    : QObject(&window), window_(window), files_(files) {
    // The peer address edits hold no setting: what they hold goes into the list.
    if (QWidget* tcp = window_.control<QWidget>("cardTcpServer"); tcp && !window_.control<QLineEdit>("editTcpIpv4")) {
        for (const char* name : {"editTcpIpv4", "editTcpIpv6"}) {
            auto* edit = new QLineEdit(tcp);
            edit->setObjectName(QString::fromLatin1(name));
            pageForm(tcp)->addRow(QString::fromLatin1(name == std::string_view("editTcpIpv4") ? "IPv4" : "IPv6"), edit);
        }
    }
    lastIpEdit_ = window_.control<QLineEdit>("editTcpIpv4");
    auto click = [this](const char* name, auto handler) {
        if (auto* b = window_.control<QAbstractButton>(name)) connect(b, &QAbstractButton::clicked, this, handler);
    };
    for (const char* name : {"btnInputDial", "btnOutputDial", "btnInfoDial"})
        click(name, [this, name] { choosePath(name); });
    click("btnAddIp", [this] { addPeer(); });
    click("btnDeleteIp", [this] { deletePeer(); });
    if (auto* list = window_.control<QTreeWidget>("listViewTcpServer"))
        connect(list, &QTreeWidget::itemChanged, this, [](QTreeWidgetItem* item, int column) {
            if (column != 0) return;
            const QString caption = item->checkState(0) == Qt::Checked ? QString::fromUtf8("Áno") : QStringLiteral("Nie");
            if (item->text(0) != caption) item->setText(0, caption);
        });
    for (const char* name : {"editTcpIpv4", "editTcpIpv6"})
        if (auto* w = window_.control<QWidget>(name)) w->installEventFilter(this);
}

bool SettingsBillChannelPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut)
        if (auto* edit = qobject_cast<QLineEdit*>(watched)) lastIpEdit_ = edit;
    return QObject::eventFilter(watched, event);
}

void SettingsBillChannelPage::choosePath(const char* button) {
    struct PathDialog {
        const char* button;
        const char* field;
        const char* titleKey;
        const char* title;
        bool startFromFolder;
        bool keepFolder;
    };
    static const PathDialog dialogs[] = {
        {"btnInputDial", "editBillPath", "inputPathDialName", "Input path", true, false},
        {"btnOutputDial", "editOutputPath", "outputPathDialName", "Input path", false, false},
        {"btnInfoDial", "editInfoPath", "infoPathDialName", "Info path", true, true},
    };
    for (const auto& d : dialogs) {
        if (std::string_view(d.button) != button) continue;
        auto* field = window_.control<QLineEdit>(d.field);
        if (!field) return;
        const QString start = d.startFromFolder ? QFileInfo(field->text()).path() : field->text();
        auto chosen = files_.chooseFile(&window_, tr8(d.titleKey, d.title), start,
                                                  QStringLiteral("Text files (*.txt)"));
        if (!chosen) return;
        field->setText(d.keepFolder ? QFileInfo(*chosen).absolutePath() : *chosen);
        return;
    }
}

void SettingsBillChannelPage::addPeer() {
    auto* v4 = window_.control<QLineEdit>("editTcpIpv4");
    auto* v6 = window_.control<QLineEdit>("editTcpIpv6");
    auto* list = window_.control<QTreeWidget>("listViewTcpServer");
    if (!v4 || !v6 || !list) return;
    QLineEdit* source = v6->text().size() > v4->text().size() ? v6 : v4;
    if (v6->text().size() == v4->text().size() && lastIpEdit_) source = lastIpEdit_;
    const QString address = source->text();
    if (!address.isEmpty()) {
        if (!isPeerAddress(address)) {
            pageBox(tr8("invalidPeerAddress", "Not an IPv4 or IPv6 address:") + QStringLiteral(" ") + address);
            dropFocus(window_);
            return;
        }
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = list->topLevelItem(i);
            if (row->text(1).compare(address, Qt::CaseInsensitive) == 0) {
                list->setCurrentItem(row);
                row->setSelected(true);
                return;
            }
        }
        auto* row = new QTreeWidgetItem;
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setText(0, QString::fromUtf8("Áno"));
        row->setText(1, address);
        row->setCheckState(0, Qt::Checked);
        list->addTopLevelItem(row);
        v4->clear();
        v6->clear();
    }
    dropFocus(window_);
}

void SettingsBillChannelPage::deletePeer() {
    if (auto* list = window_.control<QTreeWidget>("listViewTcpServer"))
        if (QTreeWidgetItem* row = list->currentItem(); row && row->isSelected()) delete row;
    dropFocus(window_);
}

}  // namespace orvik::zk7300::gui
