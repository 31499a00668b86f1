/*
 * Ties the form's print and e-mail controls to the configuration and lets the e-mail values be
 * tried out before they are stored. configRows pairs controls with configuration keys and fields,
 * while testMail goes past those rows and reads the e-mail controls directly, so both have to know
 * the same set of e-mail fields. The controls exist once the constructor has run; the test button
 * works after connectHandlers.
 */
#include "gui/settings/SettingsEZT6300Page.h"

#include "config/Configuration.h"
#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsTools.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/QrHelpers.h"
#include "qr/QrSettings.h"
#include "ui_SettingsEZT6300Page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace orvik::zk7300::gui {

SettingsEZT6300Page::SettingsEZT6300Page(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsEZT6300Page>()) {
    ui_->setupUi(this);
    // The same four fields that configRows converts with Conv::Decimal, so a decimal row added
    // there needs its field added here as well.
    acceptWholeNumbers({ui_->editOutWidth, ui_->editSumOutWidth, ui_->editMailPort, ui_->editMailTime});
}

// Defined here because the header merely forward-declares the Ui class, and unique_ptr needs the
// complete type to delete it.
SettingsEZT6300Page::~SettingsEZT6300Page() = default;

std::vector<ConfigRow> SettingsEZT6300Page::configRows(const SettingsPageServices&) const {
    using C = AppConfig;
    // The controls are named by strings the compiler cannot check against the form, so a control
    // renamed there has to be renamed here by hand.
    return {
        bind<C>("editSumaStr", "EZT6300.sumStr", Conv::Text, SETTING_AT(sumStr)),
        bind<C>("editOutWidth", "EZT6300.outWidth", Conv::Decimal, SETTING_AT(outWidth)),
        bind<C>("editSumOutWidth", "EZT6300.sumOutWidth", Conv::Decimal, SETTING_AT(sumOutWidth)),
        bind<C>("swPrintZeroLines", "GENERAL.printZeroLines", Conv::Switch, SETTING_AT(printZeroLines)),
        bind<C>("swGetInfoJson", "GENERAL.getInfoJson", Conv::Switch, SETTING_AT(getInfoJson)),
        bind<C>("swGetInfo", "GENERAL.getInfo", Conv::Switch, SETTING_AT(getInfo)),
        bind<C>("swSendDC1", "GENERAL.sendDC1", Conv::Switch, SETTING_AT(sendDC1)),
        bind<C>("editMailHost", "EMAIL.host", Conv::Text, SETTING_AT(email.host)),
        bind<C>("editMailPort", "EMAIL.port", Conv::Decimal, SETTING_AT(email.port)),
        bind<C>("editMailTime", "EMAIL.timeout", Conv::Decimal, SETTING_AT(email.timeout)),
        bind<C>("editMailUser", "EMAIL.user", Conv::Text, SETTING_AT(email.user)),
        bind<C>("editMailPass", "EMAIL.pass", Conv::Text, SETTING_AT(email.pass)),
        bind<C>("editMailFrom", "EMAIL.fromAddress", Conv::Text, SETTING_AT(email.fromAddress)),
        bind<C>("swUseExtern", "EMAIL.externClient", Conv::Switch, SETTING_AT(email.externClient)),
        bind<C>("swUseSSL", "EMAIL.SSL", Conv::Switch, SETTING_AT(email.SSL)),
        bind<C>("swUseAuth", "EMAIL.auth", Conv::Switch, SETTING_AT(email.auth)),
        bind<C>("ComboBoxSslType", "EMAIL.sslType", Conv::Index, SETTING_AT(email.sslType)),
        bind<C>("ComboBoxAuthType", "EMAIL.authType", Conv::Index, SETTING_AT(email.authType)),
        bind<C>("swBillCopy", "GENERAL.billPrinterCopy", Conv::Switch, SETTING_AT(billPrinterCopy)),
        bind<C>("swQrGraphic", "PRINTER.qrGraphic", Conv::Switch, SETTING_AT(printer.qrGraphic)),
        bind<C>("swStoreXml", "GENERAL.storeXml", Conv::Switch, SETTING_AT(storeXml)),
    };
}

void SettingsEZT6300Page::connectHandlers() {
    connect(ui_->BitBtnTestEmail, &QAbstractButton::clicked, this, [this] { testMail(); });
}

void SettingsEZT6300Page::testMail() const {
    const auto& f = *ui_;
    // A copy by value: the edits below leave the shared configuration as it is. An e-mail setting
    // not overwritten below is tested with its stored value, so a new e-mail row in configRows
    // needs a line here too.
    EmailSettings copy = ConfigLocator::get()->email;
    copy.host = toAnsi(f.editMailHost->text());
    // toInt gives 0 for text that is no number: "587" becomes 587, an empty field becomes 0.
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
    testMailServer(copy, services().makeEmail);
}

}  // namespace orvik::zk7300::gui
