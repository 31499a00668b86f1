/*
 * Links the printer's TCP form to the configuration and to a connection test. The rows from
 * configRows fill the edits and store them back, while tcpTestConfig reads the edits directly, so
 * the test uses what is typed now, saved or not. The test button works once connectHandlers has
 * run.
 */
#include "gui/settings/SettingsTcpLinkPage.h"

#include "config/Configuration.h"
#include "config/PrinterConfig.h"
#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/QrHelpers.h"
#include "qr/QrSettings.h"
#include "ui_SettingsTcpLinkPage.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QIntValidator>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <climits>

namespace orvik::zk7300::gui {

SettingsTcpLinkPage::SettingsTcpLinkPage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsTcpLinkPage>()) {
    // The edits exist only after setupUi, so the validators come after it. A validator limits
    // typing only: an edit can still be empty, which fieldNumber has to deal with.
    ui_->setupUi(this);
    // Digits only: a whole number, no sign.
    for (QLineEdit* e : {ui_->editTcpPort, ui_->editTcpConTime, ui_->editTcpReadTime})
        e->setValidator(new QIntValidator(0, INT_MAX, e));
}

SettingsTcpLinkPage::~SettingsTcpLinkPage() = default;

std::vector<ConfigRow> SettingsTcpLinkPage::configRows(const SettingsPageServices&) const {
    using C = AppConfig;
    return {
        bind<C>("editTcpIp", "PRINTER.tcpHost", Conv::Text, SETTING_AT(tcpHost)),
        bind<C>("editTcpPort", "PRINTER.tcpPort", Conv::Decimal, SETTING_AT(tcpPort)),
        bind<C>("editTcpConTime", "PRINTER.tcpConTime", Conv::Decimal, SETTING_AT(tcpConTime)),
        bind<C>("editTcpReadTime", "PRINTER.tcpReadTime", Conv::Decimal, SETTING_AT(tcpReadTime)),
    };
}

void SettingsTcpLinkPage::connectHandlers() {
    connect(ui_->btnTestTcp, &QAbstractButton::clicked, this, [this] { testTcp(); });
}

TcpPrinterConfig SettingsTcpLinkPage::tcpTestConfig() const {
    TcpPrinterConfig config;
    commonTestOptions(window(), config);
    config.host = toAnsi(ui_->editTcpIp->text());
    config.port = fieldNumber(ui_->editTcpPort);
    config.connectTimeout = fieldNumber(ui_->editTcpConTime);
    config.readTimeout = fieldNumber(ui_->editTcpReadTime);
    return config;
}

void SettingsTcpLinkPage::testTcp() {
    // Hands over a builder, not a finished configuration, so the edits are read, and a bad field
    // throws, when testPrinterLink calls it.
    testPrinterLink(window(), ui_->btnTestTcp, [this] { return tcpTestConfig().clone(); });
}

}  // namespace orvik::zk7300::gui
