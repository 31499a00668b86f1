#pragma once
// The bill channel page's TCP server sub-page: the server's address, port and
// times, and the allowed peers with the address edits and the buttons beside
// the list.
//
// The form is SettingsTcpServerPage.ui; the page's rows and handlers are below, and other pages
// reach its controls through `form()`.
#include "gui/settings/SettingsPage.h"

#include <QPointer>
#include <QString>

#include <memory>

class QLineEdit;

namespace Ui {
class SettingsTcpServerPage;
}

namespace orvik::zk7300::gui {

// An address the TCP server's peer list takes: an IPv4 or IPv6 literal. Anything else
// could not match a peer and would break the peer list's stored form.
bool isPeerAddress(const QString& text);

class SettingsTcpServerPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsTcpServerPage(QWidget* parent = nullptr);
    ~SettingsTcpServerPage() override;

    Ui::SettingsTcpServerPage& form() const { return *ui_; }

    std::vector<ConfigRow> configRows(const SettingsPageServices& services) const override;

    void addPeer();
    void deletePeer();

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void connectHandlers() override;

private:
    // The address edit left last: it gives the address when both hold as much.
    QPointer<QLineEdit> lastIpEdit_;
    std::unique_ptr<Ui::SettingsTcpServerPage> ui_;
};

}  // namespace orvik::zk7300::gui
