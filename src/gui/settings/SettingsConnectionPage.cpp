#include "gui/settings/SettingsConnectionPage.h"

#include "config/PrinterConfig.h"
#include "foundation/FmException.h"
#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsBindings.h"
#include "gui/settings/SettingsControls.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsPages.h"
#include "gui/settings/SettingsWindow.h"
#include "model/ModelPort.h"
#include "foundation/SerialLine.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace orvik::zk7300::gui {

namespace {

constexpr int16_t kNotANumber = -507;


const char* const kSerialTimeouts[] = {"editComWConst", "editComWMult", "editComRConst", "editComRMult",
                                       "editComRInter"};
const char* const kHandshakeSwitches[] = {"swDtr", "swRts", "swUsb"};

QString fieldText(const SettingsWindow& window, const char* name) {
    auto* edit = window.control<QLineEdit>(name);
    return edit ? edit->text() : QString();
}

}  // namespace

int serialHandshake(bool dtr, bool rts) { return dtr ? 0 : rts ? 1 : 2; }

SettingsConnectionPage::SettingsConnectionPage(SettingsWindow& window) : QObject(&window), window_(window) {
    if (auto* dtr = window_.control<QWidget>("swDtr"))
        dtr->setToolTip(tr8("dtrNoEffect", "DTR/DSR: kept in the settings; a serial link on Linux has no DTR/DSR handshake"));
    // The serial defaults button belongs to the serial sub-page.
    auto* defaults = window_.control<QPushButton>("btnDefault");
    if (QWidget* serial = window_.control<QWidget>("cardSerial"); serial && defaults && defaults->parentWidget() != serial) {
        if (QLayout* old = defaults->parentWidget()->layout()) old->removeWidget(defaults);
        defaults->setParent(serial);
        pageButtonRow(serial)->addWidget(defaults);
        defaults->show();
    }
    auto click = [this](const char* name, auto handler) {
        if (auto* b = window_.control<QAbstractButton>(name)) connect(b, &QAbstractButton::clicked, this, handler);
    };
    click("btnTestSerial", [this] { testSerial(); });
    click("btnTestTcp", [this] { testTcp(); });
    click("btnMoxaTest", [this] { testPreparation(); });
    click("btnRegisterMsg", [this] { registerMessage(); });
    click("swConnected", [this] { connectedSwitchClicked(); });
    click("btnDefault", [this] { serialDefaults(); });
    for (const char* name : kHandshakeSwitches)
        if (auto* sw = window_.control<QAbstractButton>(name))
            connect(sw, &QAbstractButton::clicked, this, [this, sw] { handshakeClicked(sw); });
    if (auto* ports = window_.control<QWidget>("comboComPort")) ports->installEventFilter(this);
}

bool SettingsConnectionPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && watched->objectName() == QLatin1String("comboComPort")) refreshPorts();
    return QObject::eventFilter(watched, event);
}

namespace {

// The whole number of a field; FmException naming the field otherwise.
int32_t fieldNumber(const SettingsWindow& window, const char* name) {
    auto* edit = window.control<QLineEdit>(name);
    if (!edit) return window.fieldDefault(QString::fromLatin1(name));
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok);
    if (!ok)
        throw FmException(kNotANumber, toAnsi(tr8("fieldNotNumber", "The field does not hold a whole number:") +
                                              QStringLiteral(" ") + QString::fromLatin1(name) + QStringLiteral(" (\"") +
                                              edit->text() + QStringLiteral("\")")));
    return value;
}

bool switchOn(const SettingsWindow& window, const char* name) {
    auto* sw = window.control<QAbstractButton>(name);
    return sw && sw->isChecked();
}

void commonTestOptions(const SettingsWindow& window, PrinterConfig& config) {
    config.releaseSocket = false;
    config.canCloseMessage = switchOn(window, "swCanClose");
    config.infoTimeout = fieldNumber(window, "editTimeInfo");
}

}  // namespace

ComPrinterConfig SettingsConnectionPage::serialTestConfig() const {
    ComPrinterConfig config;
    commonTestOptions(window_, config);
    if (auto* port = window_.control<QComboBox>("comboComPort")) config.portName = toAnsi(port->currentText());
    config.baud = 115200;
    if (auto* baud = window_.control<QComboBox>("comboBaud"); baud && baud->currentIndex() >= 0) {
        const QString text = baud->currentText();
        if (!text.isEmpty()) {
            bool ok = false;
            const int value = text.toInt(&ok);
            if (!ok) throw FmException(kNotANumber, toAnsi(tr8("fieldNotNumber", "The field does not hold a whole number:") +
                                                           QStringLiteral(" comboBaud")));
            config.baud = value;
        }
    }
    config.timeouts.writeConstant = fieldNumber(window_, "editComWConst");
    config.timeouts.writeMultiplier = fieldNumber(window_, "editComWMult");
    config.timeouts.readConstant = fieldNumber(window_, "editComRConst");
    config.timeouts.readMultiplier = fieldNumber(window_, "editComRMult");
    config.timeouts.readInterval = fieldNumber(window_, "editComRInter");
    config.handshake = serialHandshake(switchOn(window_, "swDtr"), switchOn(window_, "swRts"));
    config.usb = switchOn(window_, "swUsb");
    return config;
}

TcpPrinterConfig SettingsConnectionPage::tcpTestConfig() const {
    TcpPrinterConfig config;
    commonTestOptions(window_, config);
    config.host = toAnsi(fieldText(window_, "editTcpIp"));
    config.port = fieldNumber(window_, "editTcpPort");
    config.connectTimeout = fieldNumber(window_, "editTcpConTime");
    config.readTimeout = fieldNumber(window_, "editTcpReadTime");
    return config;
}

void SettingsConnectionPage::testLink(const char* button, const std::function<std::unique_ptr<PrinterConfig>()>& build) {
    if (refusedWhileSaving(window_)) return;
    bll::ModelPort* model = window_.model();
    if (!model) return;
    DisabledWhile disabled(window_.control<QWidget>(button));
    try {
        const std::unique_ptr<PrinterConfig> config = build();
        int status = 0;
        {
            BusyCursor busy;
            status = model->testPrinterConnection(config.get());
        }
        pageBox(printerStatusText(status));
    } catch (const FmException& e) {
        pageBox(fromAnsi(e.what()));
    }
}

void SettingsConnectionPage::testSerial() {
    testLink("btnTestSerial", [this] { return serialTestConfig().clone(); });
}

void SettingsConnectionPage::testTcp() {
    testLink("btnTestTcp", [this] { return tcpTestConfig().clone(); });
}

void SettingsConnectionPage::testPreparation() {
    bll::ModelPort* model = window_.model();
    if (!model) return;
    try {
        int status = 0;
        {
            BusyCursor busy;
            status = model->prepareChdu();
        }
        pageBox(printerStatusText(status));
    } catch (const FmException& e) {
        pageBox(fromAnsi(e.what()));
    }
}

void SettingsConnectionPage::registerMessage() {
    bll::ModelPort* model = window_.model();
    if (!model) return;
    const std::string name = toAnsi(fieldText(window_, "editMsgId"));
    const std::string title = toAnsi(fieldText(window_, "editAppId"));
    const uint32_t id = model->registerWindowMessage(name.c_str(), title.c_str());
    if (id != 0)
        pageBox(tr8("msgRegWNum", "Message registered with number:") + QString::number(id));
    else
        pageBox(tr8("msgFailedToReg", "Message registration failed"));
}

void SettingsConnectionPage::connectedSwitchClicked() {
    auto* sw = window_.control<QAbstractButton>("swConnected");
    if (!sw) return;
    // The click has already flipped the switch: it was on when it is off now.
    const bool wasOn = !sw->isChecked();
    auto checked = [this](const char* name) {
        auto* b = window_.control<QToolButton>(name);
        return b && b->isChecked();
    };
    if (checked("btnMessage")) {
        window_.messages().use = !wasOn;
    } else if (wasOn) {
        window_.setConnectionType(-1);
    } else if (checked("btnTcpIp")) {
        window_.setConnectionType(1);
    } else if (checked("btnMoxa")) {
        window_.setConnectionType(3);
    } else {
        window_.setConnectionType(0);
    }
    window_.updateConnectedSwitch();
}

void SettingsConnectionPage::handshakeClicked(QWidget* clicked) {
    auto* sw = qobject_cast<QAbstractButton*>(clicked);
    if (!sw || !sw->isChecked()) return;
    for (const char* name : kHandshakeSwitches)
        if (auto* other = window_.control<QAbstractButton>(name); other && other != sw) other->setChecked(false);
}

void SettingsConnectionPage::serialDefaults() {
    for (const char* name : kSerialTimeouts)
        if (auto* e = window_.control<QLineEdit>(name)) e->setText(QStringLiteral("1000"));
    const std::pair<const char*, bool> switches[] = {{"swUsb", false}, {"swDtr", false}, {"swRts", true}};
    for (const auto& [name, on] : switches)
        if (auto* sw = window_.control<QAbstractButton>(name)) sw->setChecked(on);
    if (auto* baud = window_.control<QComboBox>("comboBaud"); baud && baud->count() > 1) baud->setCurrentIndex(1);
}

void SettingsConnectionPage::refreshPorts() {
    auto* combo = window_.control<QComboBox>("comboComPort");
    if (!combo) return;
    const QString previous = combo->currentText();
    std::vector<std::string> ports;
    listSerialPorts(&ports);
    const QSignalBlocker block(combo);
    // The port chosen before stays chosen, also when it is not attached now: the
    // setting is not lost by opening the list.
    fillPorts(combo, ports, previous);
}

}  // namespace orvik::zk7300::gui
