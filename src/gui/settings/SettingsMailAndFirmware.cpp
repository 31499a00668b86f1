#include "gui/settings/SettingsMailAndFirmware.h"

#include "config/Configuration.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsEZT6300Page.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsWindow.h"
#include "model/ModelPort.h"
#include "ui_SettingsEZT6300Page.h"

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

// The firmware file's row in its panel.
void addControls(SettingsWindow& window) {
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
    connect(window_.ezt6300Page().form().BitBtnTestEmail, &QAbstractButton::clicked, this, [this] { testMail(); });
    click("ButtonFlashFile", [this] { chooseFirmware(); });
    click("ButtonFlashFirmware", [this] { updateFirmware(); });
}

QString SettingsMailAndFirmware::fieldText(const char* name) const {
    auto* e = window_.control<QLineEdit>(name);
    return e ? e->text() : QString();
}

void SettingsMailAndFirmware::testMail() const {
    const auto& f = window_.ezt6300Page().form();
    EmailSettings copy = ConfigLocator::get()->email;
    copy.host = toAnsi(f.editMailHost->text());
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
    testMailServer(copy, services_.makeEmail);
}

void SettingsMailAndFirmware::chooseFirmware() const {
    const QString title = QStringLiteral("Vyberte súbor s firmware CHDU7300.");
    const QString folder = QString::fromStdString((fs::path(services_.programFolder) / kFirmwareFolder).string());
    const QString filter = QStringLiteral("CHDU7300 firmware (*.orfw)");
    const std::optional<QString> file = chooseFile(services_.files, &window_, title, folder, filter);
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
