#include "gui/settings/SettingsQrCodePage.h"

#include "gui/settings/SettingsPageSupport.h"
#include "ui_SettingsQrCodePage.h"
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

namespace orvik::zk7300::gui {

SettingsQrCodePage::SettingsQrCodePage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsQrCodePage>()) {
    ui_->setupUi(this);
    acceptWholeNumbers({ui_->EditBankVs, ui_->EditBankSs, ui_->EditBankKs, ui_->EditAuthConnTimeout,
                        ui_->EditAuthReadTimeout, ui_->EditNopPort, ui_->EditNopConnTimeout, ui_->EditNopReadTimeout,
                        ui_->EditNopPingTimeout});
    // No wait (0) would reject every bank confirmation at once.
    acceptWholeNumbers({ui_->EditNopBankTimeout}, 1, 999999999);
}

SettingsQrCodePage::~SettingsQrCodePage() = default;

std::vector<QrRow> SettingsQrCodePage::qrRows(const SettingsPageServices&) const {
    using Q = qr::QrSettings;
    return {
        bind<Q>("switchQrUse", "QR_CODE.QR_ENABLE", Conv::Switch, SETTING_AT(qrEnable)),
        bind<Q>("switchQrProdukcne", "QR_CODE.IS_PRODUCT", Conv::Switch, SETTING_AT(isProduct)),
        bind<Q>("rgPayments", "QR_CODE.CURRENCY", Conv::Index, SETTING_AT(currency)),
        bind<Q>("EditBankIban", "BANK.IBAN", Conv::Text, SETTING_AT(payment.iban)),
        bind<Q>("EditBankVs", "BANK.VS", Conv::Text, SETTING_AT(payment.variableSymbol)),
        bind<Q>("EditBankSs", "BANK.SS", Conv::Text, SETTING_AT(payment.specificSymbol)),
        bind<Q>("EditBankKs", "BANK.KS", Conv::Text, SETTING_AT(payment.constantSymbol)),
        bind<Q>("EditBankMsg", "BANK.MSG", Conv::Text, SETTING_AT(payment.message)),
        bind<Q>("EditBankOwner", "BANK.FIRMA", Conv::Text, SETTING_AT(payment.company)),
        bind<Q>("EditBankMena", "BANK.MENA", Conv::Text, SETTING_AT(payment.currency)),
        bind<Q>("ComboBoxPayMe", "BANK.PAYVER", Conv::Index, SETTING_AT(payment.linkVersion)),
        bind<Q>("CheckBoxShowBank", "BANK.WINDOW", Conv::Check, SETTING_AT(bankWindow)),
        bind<Q>("EditAuthSrv", "AUTHSRV.HOST", Conv::Utf8, SETTING_AT(authServer.host)),
        bind<Q>("EditAuthConnTimeout", "AUTHSRV.CONN_TIM", Conv::QrDecimal, SETTING_AT(authServer.connectTimeout)),
        bind<Q>("EditAuthReadTimeout", "AUTHSRV.READ_TIM", Conv::QrDecimal, SETTING_AT(authServer.readTimeout)),
        rule<Q>("EditPassword", "", [](SettingsWindow& w, const Q&) { w.qrCodePage().form().EditPassword->clear(); }, {}),
        bind<Q>("EditNopSrv", "NOPSRV.HOST", Conv::Utf8, SETTING_AT(nopServer.host)),
        bind<Q>("EditNopPort", "NOPSRV.PORT", Conv::QrDecimal, SETTING_AT(nopServer.port)),
        bind<Q>("EditNopConnTimeout", "NOPSRV.CONN_TIM", Conv::QrDecimal, SETTING_AT(nopServer.connectTimeout)),
        bind<Q>("EditNopReadTimeout", "NOPSRV.READ_TIM", Conv::QrDecimal, SETTING_AT(nopServer.readTimeout)),
        bind<Q>("EditNopPingTimeout", "NOPSRV.PING_TIM", Conv::QrDecimal, SETTING_AT(nopServer.pingTimeout)),
        bind<Q>("cbbLogger", "NOPSRV.LOG", Conv::Index, SETTING_AT(nopServer.logLevel)),
        bind<Q>("EditNopBankTimeout", "NOPSRV.BANK_TIM", Conv::QrDecimal, SETTING_AT(nopServer.bankTimeout)),
    };
}

}  // namespace orvik::zk7300::gui
