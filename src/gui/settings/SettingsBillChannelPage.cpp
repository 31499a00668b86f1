/*
 * Wires the buttons of the files sub-page to one path dialog routine and those of the TCP server
 * sub-page to adding and removing peers. The peer list itself holds the state: column 0 carries
 * the check box with its yes/no caption, column 1 the address. An event filter on the two address
 * edits remembers which one lost the focus last, and adding a peer uses that to choose between
 * them. Nothing is saved here; the handlers only change the controls.
 */
#include "gui/settings/SettingsBillChannelPage.h"

#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsFilesPage.h"
#include "gui/settings/SettingsTcpServerPage.h"
#include "gui/settings/SettingsWindow.h"
#include "ui_SettingsFilesPage.h"
#include "ui_SettingsTcpServerPage.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QTreeWidget>

#include <arpa/inet.h>


namespace orvik::zk7300::gui {

bool isPeerAddress(const QString& text) {
    const std::string address = text.toStdString();
    // The longest text form of an IPv6 address has 45 characters, so the limit turns away no valid
    // literal.
    if (address.empty() || address.size() > 64) return false;
    // Sixteen bytes hold an IPv6 address and the four of an IPv4 one; only the parse result
    // counts, the bytes are dropped.
    unsigned char buffer[16];
    return inet_pton(AF_INET, address.c_str(), buffer) == 1 || inet_pton(AF_INET6, address.c_str(), buffer) == 1;
}

SettingsBillChannelPage::SettingsBillChannelPage(SettingsWindow& window, IFileChooser& files)
    : QObject(&window),
      window_(window),
      files_(files),
      filesForm_(window.filesPage().form()),
      tcp_(window.tcpServerPage().form()) {
    // Gives a tie between the edits an answer before either has lost the focus.
    lastIpEdit_ = tcp_.editTcpIpv4;
    connect(filesForm_.btnInputDial, &QAbstractButton::clicked, this, [this] { choosePath(filesForm_.btnInputDial); });
    connect(filesForm_.btnOutputDial, &QAbstractButton::clicked, this, [this] { choosePath(filesForm_.btnOutputDial); });
    connect(filesForm_.btnInfoDial, &QAbstractButton::clicked, this, [this] { choosePath(filesForm_.btnInfoDial); });
    connect(tcp_.btnAddIp, &QAbstractButton::clicked, this, [this] { addPeer(); });
    connect(tcp_.btnDeleteIp, &QAbstractButton::clicked, this, [this] { deletePeer(); });
    connect(tcp_.listViewTcpServer, &QTreeWidget::itemChanged, this, [](QTreeWidgetItem* item, int column) {
        if (column != 0) return;
        const QString caption = item->checkState(0) == Qt::Checked ? QString::fromUtf8("Áno") : QStringLiteral("Nie");
        // Setting the text raises itemChanged again for column 0; the comparison ends that second
        // call.
        if (item->text(0) != caption) item->setText(0, caption);
    });
    tcp_.editTcpIpv4->installEventFilter(this);
    tcp_.editTcpIpv6->installEventFilter(this);
}

bool SettingsBillChannelPage::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed: the base class's answer lets the edit go on to handle its own
    // focus loss.
    if (event->type() == QEvent::FocusOut)
        if (auto* edit = qobject_cast<QLineEdit*>(watched)) lastIpEdit_ = edit;
    return QObject::eventFilter(watched, event);
}

void SettingsBillChannelPage::choosePath(const QAbstractButton* button) {
    struct PathDialog {
        QAbstractButton* button;
        QLineEdit* field;
        QString title;
        bool startFromFolder;
        bool keepFolder;
    };
    // The two flags are startFromFolder and keepFolder. With the first, a field holding
    // /in/bill.txt opens the dialog at /in; with the second, choosing /out/info.txt puts only /out
    // in the field.
    const PathDialog dialogs[] = {
        {filesForm_.btnInputDial, filesForm_.editBillPath, tr8("inputPathDialName", "Input path"), true, false},
        {filesForm_.btnOutputDial, filesForm_.editOutputPath, tr8("outputPathDialName", "Input path"), false, false},
        {filesForm_.btnInfoDial, filesForm_.editInfoPath, tr8("infoPathDialName", "Info path"), true, true},
    };
    for (const auto& d : dialogs) {
        if (d.button != button) continue;
        QLineEdit* field = d.field;
        const QString start = d.startFromFolder ? QFileInfo(field->text()).path() : field->text();
        auto chosen = files_.chooseFile(&window_, d.title, start,
                                        tr8("fileTypeText", "Text files") + QStringLiteral(" (*.txt)"));
        // A cancelled dialog leaves the field as it was.
        if (!chosen) return;
        field->setText(d.keepFolder ? QFileInfo(*chosen).absolutePath() : *chosen);
        return;
    }
}

void SettingsBillChannelPage::addPeer() {
    QLineEdit* v4 = tcp_.editTcpIpv4;
    QLineEdit* v6 = tcp_.editTcpIpv6;
    QTreeWidget* list = tcp_.listViewTcpServer;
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
            // Case is ignored because IPv6 digits may be written either way: FE80::1 finds an
            // existing fe80::1. The row found is selected, and the edits keep their text.
            if (row->text(1).compare(address, Qt::CaseInsensitive) == 0) {
                list->setCurrentItem(row);
                row->setSelected(true);
                return;
            }
        }
        // The row is completed before it joins the list, so the itemChanged handler does not run
        // for the half-built item.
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
    // The current row may be unselected, and then nothing is removed. Deleting an item also takes
    // it out of its tree.
    if (QTreeWidgetItem* row = tcp_.listViewTcpServer->currentItem(); row && row->isSelected()) delete row;
    dropFocus(window_);
}

}  // namespace orvik::zk7300::gui
