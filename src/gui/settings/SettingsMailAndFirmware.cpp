#include "gui/settings/SettingsMailAndFirmware.h"

#include "config/Configuration.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPages.h"
#include "gui/settings/SettingsWindow.h"
#include "model/ModelPort.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>

namespace orvik::zk7300::gui {

namespace {

namespace fs = std::filesystem;

// The mail test's button under the e-mail group, the firmware file's row in its panel.
void addControls(SettingsWindow& window) {
    if (auto* mail = window.control<QWidget>("gbEmail"); mail && !window.control<QWidget>("BitBtnTestEmail")) {
        auto* test = new QPushButton(QString::fromUtf8("Test mail server"), mail);
        test->setObjectName(QStringLiteral("BitBtnTestEmail"));
        pageButtonRow(mail)->addWidget(test);
    }
    if (auto* panel = window.control<QWidget>("PanelFirmware"); panel && !window.control<QWidget>("LabeledEditFlash")) {
        auto* row = panel->layout() ? qobject_cast<QBoxLayout*>(panel->layout()) : new QHBoxLayout(panel);
        if (row) {
            row->addWidget(new QLabel(QString::fromUtf8("Súbor s firmware pre CHDU7300"), panel));
            auto* flash = new QLineEdit(panel);
            flash->setObjectName(QStringLiteral("LabeledEditFlash"));
            row->addWidget(flash, 1);
            auto* browse = new QPushButton(QString::fromUtf8("Nalistuj"), panel);
            browse->setObjectName(QStringLiteral("ButtonFlashFile"));
            row->addWidget(browse);
        }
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
    click("ButtonFlashFile", [this] { chooseFirmware(); });
    click("ButtonFlashFirmware", [this] { updateFirmware(); });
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

void SettingsMailAndFirmware::chooseFirmware() const {
    const QString title = QStringLiteral("Vyberte súbor s firmware CHDU7300.");
    const QString folder = QString::fromStdString((fs::path(services_.programFolder) / kFirmwareFolder).string());
    const QString filter = QStringLiteral("CHDU7300 firmware (*.orfw)");
    std::optional<QString> file;
    if (services_.files) {
        file = services_.files->chooseFile(&window_, title, folder, filter);
    } else {
        QtFileChooser dialog;
        file = dialog.chooseFile(&window_, title, folder, filter);
    }
    if (file)
        if (auto* e = window_.control<QLineEdit>("LabeledEditFlash")) e->setText(*file);
}

void SettingsMailAndFirmware::updateFirmware() const {
    auto config = ConfigLocator::get();
    FirmwareUpdateRequest request;
    request.programFolder = services_.programFolder;
    request.comPort = config->comPort;
    request.baud = config->baud;
    request.firmwareFile = fieldText("LabeledEditFlash").toStdString();
    FirmwareUpdatePorts ports = services_.firmware;
    bll::ModelPort* model = window_.model();
    if (!ports.prepareChdu) ports.prepareChdu = [model] { return model ? model->prepareChdu() : 16; };
    if (!ports.disconnectPrinter)
        ports.disconnectPrinter = [model] {
            if (model) model->disconnectPrinter();
        };
    runFirmwareUpdate(request, ports);
}

}  // namespace orvik::zk7300::gui
