/*
 * Runs the QR payment page of the settings window. qrRows ties the controls to keys and members of
 * QrSettings, while three buttons act at once through the qrPort service: one shows a test
 * payment, one replaces the authentication file, one imports the client certificate. The handlers
 * read the page's current text, so unsaved edits count. Replacing the file and importing the
 * certificate are separate steps that share EditPassword, which has to be filled in before either.
 * Two of the handlers also change the shared settings through QrSettingsLocator::update.
 */
#include "gui/settings/SettingsQrCodePage.h"

#include "config/Configuration.h"
#include "foundation/Languages.h"
#include "gui/common/Dialogs.h"
#include "gui/common/TextBridge.h"
#include "gui/qr/QrWindowTexts.h"
#include "gui/settings/SettingsDisplayPage.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/ClientCertificate.h"
#include "qr/QrHelpers.h"
#include "qr/QrPort.h"
#include "qr/QrSettings.h"
#include "ui_SettingsDisplayPage.h"
#include "ui_SettingsQrCodePage.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTreeWidget>

namespace orvik::zk7300::gui {

SettingsQrCodePage::SettingsQrCodePage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsQrCodePage>()) {
    // Creates the controls and sets the ui_ pointers, so it has to run before the lines below use
    // them.
    ui_->setupUi(this);
    acceptWholeNumbers({ui_->EditBankVs, ui_->EditBankSs, ui_->EditBankKs, ui_->EditAuthConnTimeout,
                        ui_->EditAuthReadTimeout, ui_->EditNopPort, ui_->EditNopConnTimeout, ui_->EditNopReadTimeout,
                        ui_->EditNopPingTimeout});
    // No wait (0) would reject every bank confirmation at once.
    acceptWholeNumbers({ui_->EditNopBankTimeout}, 1, 999999999);
}

// Defaulted here because unique_ptr needs the complete Ui type to delete it, and the generated
// header is included above.
SettingsQrCodePage::~SettingsQrCodePage() = default;

std::vector<QrRow> SettingsQrCodePage::qrRows(const SettingsPageServices&) const {
    using Q = qr::QrSettings;
    // The first string in a row repeats the control's name in the form. The compiler does not
    // check it, so renaming a control means changing it here too. The EditPassword row differs
    // from the rest: its function clears the field instead of showing a value, and on this page it
    // is loadCertificate that stores the password.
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

namespace {

const QString kCertificateCaption = QStringLiteral("Načítanie certifikátu");

// Bank details and the password leave the page in this encoding, and error reasons come back
// through fromAnsi. The chosen file path goes through toStdString instead, which gives UTF-8.
std::string ansi(const QLineEdit* e) { return toAnsi(e->text()); }

}  // namespace

void SettingsQrCodePage::connectHandlers() {
    // Without the port the three buttons stay unconnected, which is why the handlers use
    // services().qrPort without testing it. The port must therefore be set before this is called.
    if (!services().qrPort) return;
    connect(ui_->ButtonTestQr, &QAbstractButton::clicked, this, [this] { testPayment(); });
    connect(ui_->ButtonCert, &QAbstractButton::clicked, this, [this] { chooseAuthData(); });
    connect(ui_->ButtonLoadCertif, &QAbstractButton::clicked, this, [this] { loadCertificate(); });
}

void SettingsQrCodePage::testPayment() const {
    const Ui::SettingsDisplayPage& display = window().displayPage().form();
    const int32_t left = display.NumberBoxLeft->value(), top = display.NumberBoxTop->value(),
                  width = display.NumberBoxWidth->value(), height = display.NumberBoxHeigh->value(),
                  screen = display.NumberBoxDisplay->value();
    // The window position, size and screen are taken from the display page and stored before the
    // payment is shown. They stay changed in the shared settings even when showTestPayment then
    // returns false.
    auto settings = qr::QrSettingsLocator::update([&](qr::QrSettings& q) {
        q.screenLeft = left;
        q.screenTop = top;
        q.screenWidth = width;
        q.screenHeight = height;
        q.screenIndex = screen;
    });
    // Filled from the page and passed straight to the port; the bank details are not written to
    // the settings here.
    qr::BankAccount bank;
    bank.iban = ansi(ui_->EditBankIban);
    bank.name = ansi(ui_->EditBankOwner);
    bank.msg = ansi(ui_->EditBankMsg);
    bank.vs = ansi(ui_->EditBankVs);
    bank.ss = ansi(ui_->EditBankSs);
    bank.ks = ansi(ui_->EditBankKs);
    // The link version chosen on the page; the stored one when none is chosen.
    const int version = ui_->ComboBoxPayMe->currentIndex();
    // currentIndex is -1 when nothing is chosen, while 0 is a real choice, hence the test for >=
    // 0. With index 1 selected, payVer is 1 whatever linkVersion holds.
    bank.payVer = version >= 0 ? version : settings->payment.linkVersion;
    if (!services().qrPort->showTestPayment(bank, 0.50, settings->pd500.celkom))
        Dialogs::get().warning(QStringLiteral("QR"), QString::fromUtf8(kQrPaymentRunningText));
}

void SettingsQrCodePage::chooseAuthData() const {
    const QString title = QStringLiteral("Vyberte súbor s autentifikačnými údajmi.");
    const QString folder = QString::fromStdString(services().qrPort->certFolder());
    const QString filter = QStringLiteral("XML Files (*.xml)");
    auto file = chooseFile(services().files, &window(), title, folder, filter);
    // Cancelling the dialog ends here, with the path field and the authentication file untouched.
    if (!file) return;
    // The path is shown before the outcome is known, so it stays in the field even when the
    // replacement fails.
    ui_->EditCertPath->setText(*file);
    using Outcome = qr::AuthDataReplacement::Outcome;
    const qr::AuthDataReplacement r = services().qrPort->replaceClientAuthData(file->toStdString(), ansi(ui_->EditPassword));
    switch (r.outcome) {
        // Replacing the file does not import the certificate; the message sends the user on to the
        // button that runs loadCertificate.
        case Outcome::Replaced:
            Dialogs::get().information(kCertificateCaption,
                                       QStringLiteral("Súbor s autentifikačnými údajmi je nahradený (pôvodný je "
                                                      "uložený ako clientAuthData.xml.bak). Certifikát načítate "
                                                      "tlačidlom Načítaj."));
            break;
        // The reason is put in brackets after the word "heslom" when there is one; an empty reason
        // leaves no empty brackets behind.
        case Outcome::NotOpened:
            Dialogs::get().warning(
                kCertificateCaption,
                QStringLiteral("Vybraný súbor sa nedá otvoriť zadaným heslom%1; pôvodný súbor s autentifikačnými "
                               "údajmi ostáva nezmenený.")
                    .arg(r.reason.empty() ? QString() : QStringLiteral(" (") + fromAnsi(r.reason) + ")"));
            break;
        case Outcome::NotWritten:
            Dialogs::get().warning(kCertificateCaption,
                                   QStringLiteral("Chyba pri kopírovaní certifikátu: ") + fromAnsi(r.reason));
            break;
    }
}

void SettingsQrCodePage::loadCertificate() const {
    // Read once, so the password stored at the end is the very one the import succeeded with.
    const std::string password = ansi(ui_->EditPassword);
    if (!services().qrPort->importClientCertificate(password)) {
        Dialogs::get().warning(kCertificateCaption, QStringLiteral("Klientský certifikát nenačítaný."));
        // A failed import leaves before the update, so the stored password stays as it was.
        return;
    }
    Dialogs::get().information(kCertificateCaption, QStringLiteral("Klientský certifikát načítaný."));
    // Stores the new password and clears unmarkedPassword in the same update, so no earlier value
    // remains beside it.
    qr::QrSettingsLocator::update([&](qr::QrSettings& q) {
        q.authServer.password = password;
        q.authServer.unmarkedPassword.reset();
    });
}

}  // namespace orvik::zk7300::gui
