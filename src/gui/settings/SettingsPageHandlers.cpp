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
#include "ui_SettingsFilesPage.h"
#include "ui_SettingsMoxaPage.h"
#include "ui_SettingsSerialPage.h"
#include "ui_SettingsTcpLinkPage.h"
#include "ui_SettingsTcpServerPage.h"

#include <QEvent>
#include <QLineEdit>

namespace orvik::zk7300::gui {

namespace {

// The receipt and QR pages' numeric fields whose emptied or out-of-range text goes
// back to the default (those pages are found by name).
const char* const kNumericFields[] = {
    "editDph1",       "editDph2",     "editDphFree",   "editDph1O",
    "editDph2O",      "editDph3",          "editDph3O",         "editDph1N",    "editDph2N",     "editDph3N",
    "editMailPort",   "editMailTime",      "EditNopBankTimeout", "EditQrShowTime"};

}  // namespace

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
    const Ui::SettingsSerialPage& serial = *window.serialPage()->ui;
    const Ui::SettingsMoxaPage& moxa = *window.moxaPage()->ui;
    const Ui::SettingsTcpLinkPage& tcp = *window.tcpLinkPage()->ui;
    const Ui::SettingsFilesPage& files = *window.filesPage()->ui;
    const Ui::SettingsTcpServerPage& server = *window.tcpServerPage()->ui;
    for (QLineEdit* e : {serial.editComWConst, serial.editComWMult, serial.editComRConst, serial.editComRMult,
                         serial.editComRInter, moxa.editMoxaPort, moxa.editMoxaIT, moxa.editMoxaWT, moxa.editMoxaRT,
                         tcp.editTcpPort, tcp.editTcpConTime, tcp.editTcpReadTime, files.editDelay, files.editPTlac,
                         files.editTimeInfo, files.editRepeatTime, server.editTcpServerPort, server.editTcpMaxTimeout,
                         server.editTcpServerRead})
        e->installEventFilter(this);
    for (const char* name : kNumericFields)
        if (auto* w = window_.control<QWidget>(name)) w->installEventFilter(this);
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
