/*
 * Fills and stores the window message settings and registers a message under the two names typed.
 * The rows carry the settings between configuration and window, while the button's handler reads
 * the edits as they stand, so a registration can use names not saved yet.
 */
#include "gui/settings/SettingsMessagePage.h"

#include "config/Configuration.h"
#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsWindow.h"
#include "model/ModelPort.h"
#include "qr/QrHelpers.h"
#include "qr/QrSettings.h"
#include "ui_SettingsMessagePage.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace orvik::zk7300::gui {

SettingsMessagePage::SettingsMessagePage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsMessagePage>()) {
    ui_->setupUi(this);
}

SettingsMessagePage::~SettingsMessagePage() = default;

std::vector<ConfigRow> SettingsMessagePage::configRows(const SettingsPageServices&) const {
    using C = AppConfig;
    // The first row fills the window's Messages value with both names and the switch but stores
    // only the switch back; the names return to the configuration through the two bind rows, each
    // from its own edit.
    return {
        rule<C>("messages", "MESSAGES.use",
                [](SettingsWindow& w, const C& c) {
                    w.messages() = SettingsWindow::Messages{c.messages.idMessage, c.messages.idApp, c.messages.use};
                },
                [](C& c, const Snapshot& s) { c.messages.use = shown(s, "messages").on; }),
        bind<C>("editMsgId", "MESSAGES.idMessage", Conv::Text, SETTING_AT(messages.idMessage)),
        bind<C>("editAppId", "MESSAGES.idApp", Conv::Text, SETTING_AT(messages.idApp)),
    };
}

void SettingsMessagePage::connectHandlers() {
    connect(ui_->btnRegisterMsg, &QAbstractButton::clicked, this, [this] { registerMessage(); });
}

void SettingsMessagePage::registerMessage() {
    bll::ModelPort* model = window().model();
    // Without a model the click does nothing and shows no box.
    if (!model) return;
    const std::string name = toAnsi(ui_->editMsgId->text());
    const std::string title = toAnsi(ui_->editAppId->text());
    // Both strings are locals, so the pointers handed over stay valid for the whole call. A result
    // of 0 means failure; any other number is shown to the user.
    const uint32_t id = model->registerWindowMessage(name.c_str(), title.c_str());
    if (id != 0)
        pageBox(tr8("msgRegWNum", "Message registered with number:") + QString::number(id));
    else
        pageBox(tr8("msgFailedToReg", "Message registration failed"));
}

}  // namespace orvik::zk7300::gui
