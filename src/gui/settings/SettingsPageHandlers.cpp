#include "gui/settings/SettingsPageHandlers.h"

#include "gui/settings/SettingsBillChannelPage.h"
#include "gui/settings/SettingsConnectionPage.h"
#include "gui/settings/SettingsExpertPage.h"
#include "gui/settings/SettingsReceiptTextsPage.h"
#include "gui/settings/SettingsWindow.h"

#include <QEvent>
#include <QLineEdit>

namespace orvik::zk7300::gui {

namespace {

// The numeric fields whose emptied or out-of-range text goes back to the default.
const char* const kNumericFields[] = {
    "editComWConst",  "editComWMult",      "editComRConst",     "editComRMult", "editComRInter", "editMoxaPort",
    "editMoxaIT",     "editMoxaWT",        "editMoxaRT",        "editTcpPort",  "editTcpConTime", "editTcpReadTime",
    "editDelay",      "editPTlac",         "editTimeInfo",      "editRepeatTime", "editTcpServerPort",
    "editTcpMaxTimeout", "editTcpServerRead", "editDph1",       "editDph2",     "editDphFree",   "editDph1O",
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
