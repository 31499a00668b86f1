#pragma once
// The settings window's bill channel page ("Preberanie tlače"): the path dialogs of
// the files sub-page, and the TCP server's peer list with its two address edits.
//
// The controls are the two sub-pages' forms; this unit adds the handlers. Main thread.
#include "gui/common/FileChooser.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QAbstractButton;
class QLineEdit;

namespace Ui {
class SettingsFilesPage;
class SettingsTcpServerPage;
}

namespace orvik::zk7300::gui {

class SettingsWindow;

// An address the TCP server's peer list takes: an IPv4 or IPv6 literal. Anything else
// could not match a peer and would break the peer list's stored form.
bool isPeerAddress(const QString& text);

class SettingsBillChannelPage final : public QObject {
    Q_OBJECT
public:
    // The file dialog is not owned.
    SettingsBillChannelPage(SettingsWindow& window, IFileChooser& files);

    // The path of the button's field chosen in the file dialog.
    void choosePath(const QAbstractButton* button);
    void addPeer();
    void deletePeer();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SettingsWindow& window_;
    IFileChooser& files_;
    Ui::SettingsFilesPage& filesForm_;
    Ui::SettingsTcpServerPage& tcp_;
    // The address edit left last: it gives the address when both hold as much.
    QPointer<QLineEdit> lastIpEdit_;
};

}  // namespace orvik::zk7300::gui
