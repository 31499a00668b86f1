#include "gui/settings/SettingsMailAndFirmware.h"

#include "config/Configuration.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsExpertPage.h"
#include "gui/settings/SettingsPages.h"
#include "gui/settings/SettingsWindow.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>


namespace orvik::zk7300::gui {

namespace {

// The mail test's button under the e-mail group.
void addControls(SettingsWindow& window) {
    if (auto* mail = window.control<QWidget>("gbEmail"); mail && !window.control<QWidget>("BitBtnTestEmail")) {
        auto* test = new QPushButton(QString::fromUtf8("Test mail server"), mail);
        test->setObjectName(QStringLiteral("BitBtnTestEmail"));
        pageButtonRow(mail)->addWidget(test);
    }
}

}  // namespace

SettingsMailAndFirmware::SettingsMailAndFirmware(SettingsWindow& window, Services services)
    : QObject(&window), window_(window), services_(std::move(services)) {
    addControls(window_);
    auto click = [this](const char* name, auto handler) {
        if (auto* b = window_.control<QAbstractButton>(name)) connect(b, &QAbstractButton::clicked, this, handler);
    };
    click("BitBtnTestEmail", [this] { testMail(); });
    if (auto* ssl = window_.control<QComboBox>("ComboBoxSslType"))
        ssl->setToolTip(QStringLiteral("Každá voľba znamená TLS 1.2 alebo novšie s overeným serverom."));
    // The firmware panel lies on the expert page; its handlers are that page's.
    new SettingsFirmwarePanel(window_, {services_.programFolder, services_.files, services_.firmware});
}

QString SettingsMailAndFirmware::fieldText(const char* name) const {
    auto* e = window_.control<QLineEdit>(name);
    return e ? e->text() : QString();
}

void SettingsMailAndFirmware::testMail() const {
    auto ansi = [this](const char* name) { return toAnsi(fieldText(name)); };
    auto number = [this](const char* name) { return fieldText(name).toInt(); };
    auto checked = [this](const char* name) {
        auto* b = window_.control<QAbstractButton>(name);
        return b && b->isChecked();
    };
    auto index = [this](const char* name) {
        auto* c = window_.control<QComboBox>(name);
        return c ? c->currentIndex() : -1;
    };
    EmailSettings copy = ConfigLocator::get()->email;
    copy.host = ansi("editMailHost");
    copy.port = static_cast<uint32_t>(number("editMailPort"));
    copy.user = ansi("editMailUser");
    copy.pass = ansi("editMailPass");
    copy.timeout = static_cast<uint32_t>(number("editMailTime"));
    copy.fromAddress = ansi("editMailFrom");
    copy.externClient = checked("swUseExtern");
    copy.SSL = checked("swUseSSL");
    copy.auth = checked("swUseAuth");
    copy.sslType = index("ComboBoxSslType");
    copy.authType = index("ComboBoxAuthType");
    testMailServer(copy, services_.makeEmail);
}

}  // namespace orvik::zk7300::gui
