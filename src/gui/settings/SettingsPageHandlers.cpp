#include "gui/settings/SettingsPageHandlers.h"

#include "gui/settings/SettingsBillChannelPage.h"
#include "gui/settings/SettingsConnectionPage.h"
#include "gui/settings/SettingsExpertPage.h"
#include "gui/settings/SettingsReceiptTextsPage.h"
#include "gui/settings/SettingsFilesPage.h"
#include "gui/settings/SettingsMoxaPage.h"
#include "gui/settings/SettingsSerialPage.h"
#include "gui/settings/SettingsTcpLinkPage.h"
#include "gui/settings/SettingsTcpServerPage.h"
#include "gui/settings/SettingsWindow.h"
#include "gui/settings/SettingsDisplayPage.h"
#include "gui/settings/SettingsEZT6300Page.h"
#include "gui/settings/SettingsQrCodePage.h"
#include "gui/settings/SettingsVatPage.h"
#include "ui_SettingsDisplayPage.h"
#include "ui_SettingsEZT6300Page.h"
#include "ui_SettingsQrCodePage.h"
#include "ui_SettingsVatPage.h"
#include "ui_SettingsFilesPage.h"
#include "ui_SettingsMoxaPage.h"
#include "ui_SettingsSerialPage.h"
#include "ui_SettingsTcpLinkPage.h"
#include "ui_SettingsTcpServerPage.h"

#include <QEvent>
#include <QLineEdit>

namespace orvik::zk7300::gui {

SettingsPageHandlers::SettingsPageHandlers(SettingsWindow& window, Services services)
    : QObject(&window), window_(window) {
    if (!services.files) {
        ownChooser_ = std::make_unique<QtFileChooser>();
        services.files = ownChooser_.get();
    }
    services.identity.files = services.files;
    billChannel_ = new SettingsBillChannelPage(window, *services.files);
    expert_ = new SettingsExpertPage(window);
    receiptTexts_ = new SettingsReceiptTextsPage(window);
    connection_ = new SettingsConnectionPage(window);
    identity_ = new SettingsIdentityPage(window, std::move(services.identity));
    const Ui::SettingsSerialPage& serial = window.serialPage().form();
    const Ui::SettingsMoxaPage& moxa = window.moxaPage().form();
    const Ui::SettingsTcpLinkPage& tcp = window.tcpLinkPage().form();
    const Ui::SettingsFilesPage& files = window.filesPage().form();
    const Ui::SettingsTcpServerPage& server = window.tcpServerPage().form();
    const Ui::SettingsVatPage& vat = window.vatPage().form();
    const Ui::SettingsEZT6300Page& mail = window.ezt6300Page().form();
    for (QLineEdit* e : {serial.editComWConst, serial.editComWMult, serial.editComRConst, serial.editComRMult,
                         serial.editComRInter, moxa.editMoxaPort, moxa.editMoxaIT, moxa.editMoxaWT, moxa.editMoxaRT,
                         tcp.editTcpPort, tcp.editTcpConTime, tcp.editTcpReadTime, files.editDelay, files.editPTlac,
                         files.editTimeInfo, files.editRepeatTime, server.editTcpServerPort, server.editTcpMaxTimeout,
                         server.editTcpServerRead, vat.editDph1, vat.editDph2, vat.editDph3, vat.editDphFree,
                         vat.editDph1O, vat.editDph2O, vat.editDph3O, vat.editDph1N, vat.editDph2N, vat.editDph3N,
                         mail.editMailPort, mail.editMailTime, window.qrCodePage().form().EditNopBankTimeout,
                         window.displayPage().form().EditQrShowTime})
        e->installEventFilter(this);
}

SettingsPageHandlers::~SettingsPageHandlers() = default;

bool SettingsPageHandlers::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) numericFieldLeft(qobject_cast<QLineEdit*>(watched));
    return QObject::eventFilter(watched, event);
}

void SettingsPageHandlers::numericFieldLeft(QLineEdit* edit) {
    // Emptied, or outside the field's range (a show time of 5 s, a bank wait of 0).
    if (!edit || (!edit->text().isEmpty() && edit->hasAcceptableInput())) return;
    edit->setText(QString::number(window_.fieldDefault(edit->objectName())));
}

}  // namespace orvik::zk7300::gui
