/*
 * Connects the mail test button and builds the firmware panel, both fed from one Services value. A
 * click copies the stored e-mail settings, overwrites the copy with what the form's controls hold
 * and passes it on with the configured sender, so values not saved yet can be tried.
 */
#include "gui/settings/SettingsMailAndFirmware.h"

#include "config/Configuration.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsEZT6300Page.h"
#include "gui/settings/SettingsExpertPage.h"
#include "gui/settings/SettingsWindow.h"
#include "ui_SettingsEZT6300Page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

namespace orvik::zk7300::gui {

SettingsMailAndFirmware::SettingsMailAndFirmware(SettingsWindow& window, Services services)
    : QObject(&window), window_(window), services_(std::move(services)) {
    connect(window_.ezt6300Page().form().BitBtnTestEmail, &QAbstractButton::clicked, this, [this] { testMail(); });
    // The firmware panel lies on the expert page; its handlers are that page's.
    new SettingsFirmwarePanel(window_, {services_.programFolder, services_.files, services_.firmware});
}

void SettingsMailAndFirmware::testMail() const {
    const auto& f = window_.ezt6300Page().form();
    // A copy by value, so the typed values reach the test while the shared configuration stays as
    // it is; a member not overwritten below keeps its stored value.
    EmailSettings copy = ConfigLocator::get()->email;
    copy.host = toAnsi(f.editMailHost->text());
    // toInt gives 0 for a text that is no number.
    copy.port = static_cast<uint32_t>(f.editMailPort->text().toInt());
    copy.user = toAnsi(f.editMailUser->text());
    copy.pass = toAnsi(f.editMailPass->text());
    copy.timeout = static_cast<uint32_t>(f.editMailTime->text().toInt());
    copy.fromAddress = toAnsi(f.editMailFrom->text());
    copy.externClient = f.swUseExtern->isChecked();
    copy.SSL = f.swUseSSL->isChecked();
    copy.auth = f.swUseAuth->isChecked();
    copy.sslType = f.ComboBoxSslType->currentIndex();
    copy.authType = f.ComboBoxAuthType->currentIndex();
    testMailServer(copy, services_.makeEmail);
}

}  // namespace orvik::zk7300::gui
