/*
 * Connects the controls of the settings sub-pages and the window frame to their actions. A link
 * test reads the current contents of the controls into a fresh configuration and passes it through
 * testLink, which hands it to the model and shows the resulting status or the error text. The
 * field readers throw FmException for text that is no whole number, and testLink is where that
 * exception ends. The switches react to clicks only, so a state set by code starts no handler.
 */
#include "gui/settings/SettingsConnectionPage.h"

#include "config/PrinterConfig.h"
#include "foundation/FmException.h"
#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsBindings.h"
#include "gui/settings/SettingsControls.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsExpertOptionsPage.h"
#include "gui/settings/SettingsFilesPage.h"
#include "gui/settings/SettingsMessagePage.h"
#include "gui/settings/SettingsMoxaPage.h"
#include "gui/settings/SettingsSerialPage.h"
#include "gui/settings/SettingsTcpLinkPage.h"
#include "gui/settings/SettingsWindow.h"
#include "model/ModelPort.h"
#include "foundation/SerialLine.h"
#include "ui_SettingsExpertOptionsPage.h"
#include "ui_SettingsFilesPage.h"
#include "ui_SettingsMessagePage.h"
#include "ui_SettingsMoxaPage.h"
#include "ui_SettingsSerialPage.h"
#include "ui_SettingsTcpLinkPage.h"
#include "ui_SettingsWindow.h"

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


}  // namespace

// DTR wins over RTS: both on gives 0, RTS alone gives 1, neither gives 2. The USB switch has no
// value here and travels separately in config.usb.
int serialHandshake(bool dtr, bool rts) { return dtr ? 0 : rts ? 1 : 2; }

SettingsConnectionPage::SettingsConnectionPage(SettingsWindow& window)
    : QObject(&window),
      window_(window),
      serial_(window.serialPage().form()),
      moxa_(window.moxaPage().form()),
      message_(window.messagePage().form()),
      tcp_(window.tcpLinkPage().form()) {
    serial_.swDtr->setToolTip(
        tr8("dtrNoEffect", "DTR/DSR: kept in the settings; a serial link on Linux has no DTR/DSR handshake"));
    connect(serial_.btnTestSerial, &QAbstractButton::clicked, this, [this] { testSerial(); });
    connect(tcp_.btnTestTcp, &QAbstractButton::clicked, this, [this] { testTcp(); });
    connect(moxa_.btnMoxaTest, &QAbstractButton::clicked, this, [this] { testPreparation(); });
    connect(message_.btnRegisterMsg, &QAbstractButton::clicked, this, [this] { registerMessage(); });
    connect(window_.frame().swConnected, &QAbstractButton::clicked, this, [this] { connectedSwitchClicked(); });
    connect(serial_.btnDefault, &QAbstractButton::clicked, this, [this] { serialDefaults(); });
    // Connected to clicked and not to toggled, because handshakeClicked calls setChecked on the
    // other switches; that can emit toggled but never clicked, so the handlers do not call one
    // another.
    for (QAbstractButton* sw : handshakeSwitches())
        connect(sw, &QAbstractButton::clicked, this, [this, sw] { handshakeClicked(sw); });
    serial_.comboComPort->installEventFilter(this);
}

std::array<QAbstractButton*, 3> SettingsConnectionPage::handshakeSwitches() const {
    return {serial_.swDtr, serial_.swRts, serial_.swUsb};
}

bool SettingsConnectionPage::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed: the base class returns false, so the combo box still handles its
    // focus as usual.
    if (event->type() == QEvent::FocusIn && watched == serial_.comboComPort) refreshPorts();
    return QObject::eventFilter(watched, event);
}

namespace {

// The whole number of a field; FmException naming the field otherwise.
int32_t fieldNumber(const QLineEdit* edit) {
    const QString name = edit->objectName();
    bool ok = false;
    // Spaces around the number are accepted, so " 1000 " gives 1000. Empty text, "12a" and a value
    // beyond the int range leave ok false and end in the exception.
    const int value = edit->text().trimmed().toInt(&ok);
    if (!ok)
        throw FmException(kNotANumber, toAnsi(tr8("fieldNotNumber", "The field does not hold a whole number:") +
                                              QStringLiteral(" ") + name + QStringLiteral(" (\"") +
                                              edit->text() + QStringLiteral("\")")));
    return value;
}

// May throw for editTimeInfo. It runs first in both builders, so a bad value there is reported
// before any field of the link itself.
void commonTestOptions(const SettingsWindow& window, PrinterConfig& config) {
    config.releaseSocket = false;
    config.canCloseMessage = window.expertPage().form().swCanClose->isChecked();
    config.infoTimeout = fieldNumber(window.filesPage().form().editTimeInfo);
}

}  // namespace

ComPrinterConfig SettingsConnectionPage::serialTestConfig() const {
    ComPrinterConfig config;
    commonTestOptions(window_, config);
    config.portName = toAnsi(serial_.comboComPort->currentText());
    // This rate stays when the combo box has no selection or its current text is empty; other text
    // has to be a whole number.
    config.baud = 115200;
    if (const QComboBox* baud = serial_.comboBaud; baud->currentIndex() >= 0) {
        const QString text = baud->currentText();
        if (!text.isEmpty()) {
            bool ok = false;
            const int value = text.toInt(&ok);
            if (!ok) throw FmException(kNotANumber, toAnsi(tr8("fieldNotNumber", "The field does not hold a whole number:") +
                                                           QStringLiteral(" comboBaud")));
            config.baud = value;
        }
    }
    config.timeouts.writeConstant = fieldNumber(serial_.editComWConst);
    config.timeouts.writeMultiplier = fieldNumber(serial_.editComWMult);
    config.timeouts.readConstant = fieldNumber(serial_.editComRConst);
    config.timeouts.readMultiplier = fieldNumber(serial_.editComRMult);
    config.timeouts.readInterval = fieldNumber(serial_.editComRInter);
    config.handshake = serialHandshake(serial_.swDtr->isChecked(), serial_.swRts->isChecked());
    config.usb = serial_.swUsb->isChecked();
    return config;
}

TcpPrinterConfig SettingsConnectionPage::tcpTestConfig() const {
    TcpPrinterConfig config;
    commonTestOptions(window_, config);
    config.host = toAnsi(tcp_.editTcpIp->text());
    config.port = fieldNumber(tcp_.editTcpPort);
    config.connectTimeout = fieldNumber(tcp_.editTcpConTime);
    config.readTimeout = fieldNumber(tcp_.editTcpReadTime);
    return config;
}

// The common course of both link tests. build runs inside the try block, so a bad field ends in a
// message box and the model is not called.
void SettingsConnectionPage::testLink(QWidget* button, const std::function<std::unique_ptr<PrinterConfig>()>& build) {
    if (refusedWhileSaving(window_)) return;
    bll::ModelPort* model = window_.model();
    if (!model) return;
    DisabledWhile disabled(button);
    try {
        const std::unique_ptr<PrinterConfig> config = build();
        int status = 0;
        {
            // The inner block destroys busy before pageBox opens, also when the model throws.
            BusyCursor busy;
            status = model->testPrinterConnection(config.get());
        }
        pageBox(printerStatusText(status));
    } catch (const FmException& e) {
        pageBox(fromAnsi(e.what()));
    }
}

void SettingsConnectionPage::testSerial() {
    // serialTestConfig returns a temporary of the derived type; clone gives testLink a copy that
    // it owns through the base type until the model call is over.
    testLink(serial_.btnTestSerial, [this] { return serialTestConfig().clone(); });
}

void SettingsConnectionPage::testTcp() {
    testLink(tcp_.btnTestTcp, [this] { return tcpTestConfig().clone(); });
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
    const std::string name = toAnsi(message_.editMsgId->text());
    const std::string title = toAnsi(message_.editAppId->text());
    const uint32_t id = model->registerWindowMessage(name.c_str(), title.c_str());
    // Zero is the failure value; any other number is shown to the user.
    if (id != 0)
        pageBox(tr8("msgRegWNum", "Message registered with number:") + QString::number(id));
    else
        pageBox(tr8("msgFailedToReg", "Message registration failed"));
}

void SettingsConnectionPage::connectedSwitchClicked() {
    const Ui::SettingsWindow& frame = window_.frame();
    QAbstractButton* sw = frame.swConnected;
    // The click has already flipped the switch: it was on when it is off now.
    const bool wasOn = !sw->isChecked();
    // With the message page selected the switch controls only the use flag; the connection type
    // stays as it is.
    if (frame.btnMessage->isChecked()) {
        window_.messages().use = !wasOn;
    } else if (wasOn) {
        // Turning off sets -1 whichever link page is open. Turning on picks the type by the
        // checked page button, with 0 when neither TCP nor Moxa is checked.
        window_.setConnectionType(-1);
    } else if (frame.btnTcpIp->isChecked()) {
        window_.setConnectionType(1);
    } else if (frame.btnMoxa->isChecked()) {
        window_.setConnectionType(3);
    } else {
        window_.setConnectionType(0);
    }
    window_.updateConnectedSwitch();
}

// Turning a switch off returns early and leaves the others alone, so all three may be off. Turning
// swUsb on clears swDtr and swRts.
void SettingsConnectionPage::handshakeClicked(QWidget* clicked) {
    auto* sw = qobject_cast<QAbstractButton*>(clicked);
    if (!sw || !sw->isChecked()) return;
    for (QAbstractButton* other : handshakeSwitches())
        if (other != sw) other->setChecked(false);
}

void SettingsConnectionPage::serialDefaults() {
    for (QLineEdit* e :
         {serial_.editComWConst, serial_.editComWMult, serial_.editComRConst, serial_.editComRMult, serial_.editComRInter})
        e->setText(QStringLiteral("1000"));
    // setChecked emits no clicked, so handshakeClicked does not run here; these three calls
    // themselves leave only swRts on, which is handshake 1.
    serial_.swUsb->setChecked(false);
    serial_.swDtr->setChecked(false);
    serial_.swRts->setChecked(true);
    if (serial_.comboBaud->count() > 1) serial_.comboBaud->setCurrentIndex(1);
}

void SettingsConnectionPage::refreshPorts() {
    QComboBox* combo = serial_.comboComPort;
    const QString previous = combo->currentText();
    std::vector<std::string> ports;
    listSerialPorts(&ports);
    // Silences the combo box while the list is rebuilt, so that passing selections do not reach
    // its listeners as a change.
    const QSignalBlocker block(combo);
    // The port chosen before stays chosen, also when it is not attached now: the
    // setting is not lost by opening the list.
    fillPorts(combo, ports, previous);
}

}  // namespace orvik::zk7300::gui
