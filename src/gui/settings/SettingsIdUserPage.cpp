/*
 * Shows the receipt header and switches that come from the identity data, and edits the eKasa
 * options with the response time-out. The refresh button has the window's bindings load the data
 * again in a device job, while `showIdentity` fills the controls from whatever data it is given.
 * The time-out is corrected when its field loses the focus, not while it is typed.
 */
#include "gui/settings/SettingsIdUserPage.h"

#include "config/Configuration.h"
#include "ekasa/Identity.h"
#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsBindings.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/QrHelpers.h"
#include "qr/QrSettings.h"
#include "ui_SettingsIdUserPage.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QIntValidator>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <climits>

namespace orvik::zk7300::gui {

SettingsIdUserPage::SettingsIdUserPage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsIdUserPage>()) {
    ui_->setupUi(this);
    // The wide range lets intermediate input through: typing 5000 passes through 5 and 50, which a
    // lower bound of 2000 would not accept as finished values. The field owns the validator.
    ui_->editHttpResTime->setValidator(new QIntValidator(0, INT_MAX, ui_->editHttpResTime));
}

SettingsIdUserPage::~SettingsIdUserPage() = default;

std::vector<ConfigRow> SettingsIdUserPage::configRows(const SettingsPageServices&) const {
    using C = AppConfig;
    return {
        bind<C>("swException", "EET.exception", Conv::Switch, SETTING_AT(eet.exception)),
        bindGs<C>("editHttpResTime", "EET.responseTimeout", Conv::Decimal, [](const C& c) { return c.eet.responseTimeout(); },
                  [](C& c, int64_t v) { c.eet.setResponseTimeout(static_cast<int32_t>(v)); }),
        bind<C>("swOfflineMsgs", "EET.offlineMessage", Conv::Switch, SETTING_AT(eet.offlineMessage)),
        bind<C>("swEkasaTest", "EET.test", Conv::Switch, SETTING_AT(eet.test)),
    };
}

// "1500" becomes "2000" and "90000" becomes "60000", while "5000" and both limits come back as
// typed. A number too large for 64 bits fails the conversion and is kept like other text that is
// no number.
QString responseTimeoutText(const QString& text) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok) return text;
    if (value > 60000) return QStringLiteral("60000");
    if (value < 2000) return QStringLiteral("2000");
    return text;
}

void SettingsIdUserPage::connectHandlers() {
    connect(ui_->btnRefreshAuth, &QAbstractButton::clicked, this, [this] { refreshAuth(); });
    ui_->editHttpResTime->installEventFilter(this);
}

bool SettingsIdUserPage::eventFilter(QObject* watched, QEvent* event) {
    // The filter runs before the field handles the event, so whatever the field does on leaving
    // already sees the corrected text.
    if (event->type() == QEvent::FocusOut && watched == ui_->editHttpResTime)
        ui_->editHttpResTime->setText(responseTimeoutText(ui_->editHttpResTime->text()));
    return SettingsPage::eventFilter(watched, event);
}

void SettingsIdUserPage::showIdentity(const EKasa::Auth& auth) {
    const auto identity = auth.identity();
    ui_->memoHead->clear();
    if (identity)
        ui_->memoHead->appendPlainText(QString::fromStdString(identity->headerText()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // Without an identity the header memo is left empty, but the two switches keep their former
    // state.
    if (!identity) return;
    ui_->swPortable->setChecked(identity->isPortable());
    ui_->swPayer->setChecked(identity->hasIcDph());
}

void SettingsIdUserPage::refreshAuth() {
    // A null argument asks for the data in the CHDU instead of data read from files.
    if (refusedWhileSaving(window())) return;
    // The data are read from the CHDU: beside the main thread, the view filled through it.
    onDevice(window(), [this] { window().bindings().loadAuth(nullptr); });
    dropFocus(window());
}

}  // namespace orvik::zk7300::gui
