/*
 * Moves the serial link's settings between form and configuration: configRows supplies the rows
 * that fill the controls from AppConfig and store a Snapshot back, while serialTestConfig reads
 * the live controls, so edits can be tested before they are saved. DTR/DSR, RTS/CTS and USB share
 * one choice, which handshakeClicked keeps exclusive after user clicks. connectHandlers has to run
 * before the buttons, that exclusion and the port refresh on focus work.
 */
#include "gui/settings/SettingsSerialPage.h"

#include "config/Configuration.h"
#include "config/PrinterConfig.h"
#include "foundation/FmException.h"
#include "foundation/Languages.h"
#include "foundation/SerialLine.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/QrHelpers.h"
#include "qr/QrSettings.h"
#include "ui_SettingsSerialPage.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace orvik::zk7300::gui {

namespace {

// The baud rates by list index; a rate beyond the list's three leaves it without a
// selection, an unknown rate shows the first.
int baudIndex(int32_t baud) {
    // The position here is used as the combo box index, so the order must match the list's
    // entries: 115200 gives 1, 460800 gives 3, and 19200 falls through to 0. The loop bound of 5
    // must follow the table's length.
    static const int32_t rates[] = {57600, 115200, 230400, 460800, 921600};
    for (int i = 0; i < 5; ++i)
        if (rates[i] == baud) return i;
    return 0;
}

}  // namespace

SettingsSerialPage::SettingsSerialPage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsSerialPage>()) {
    ui_->setupUi(this);
}

// Defined here because unique_ptr needs the complete form type to delete it, and the class header
// only declares that type.
SettingsSerialPage::~SettingsSerialPage() = default;

std::vector<ConfigRow> SettingsSerialPage::configRows(const SettingsPageServices& services) const {
    using C = AppConfig;
    return {
        rule<C>("connectionType", "PRINTER.type", [](SettingsWindow& w, const C& c) { w.setConnectionType(c.printerType); },
                [](C& c, const Snapshot& s) { c.printerType = static_cast<int32_t>(shown(s, "connectionType").number); }),
        bind<C>("editComWConst", "PRINTER.comWriteConst", Conv::Decimal, SETTING_AT(comTimeouts.writeConstant)),
        bind<C>("editComWMult", "PRINTER.comWriteMult", Conv::Decimal, SETTING_AT(comTimeouts.writeMultiplier)),
        bind<C>("editComRConst", "PRINTER.comReadConst", Conv::Decimal, SETTING_AT(comTimeouts.readConstant)),
        bind<C>("editComRMult", "PRINTER.comReadMult", Conv::Decimal, SETTING_AT(comTimeouts.readMultiplier)),
        bind<C>("editComRInter", "PRINTER.comReadInter", Conv::Decimal, SETTING_AT(comTimeouts.readInterval)),
        rule<C>("comboBaud", "PRINTER.baud",
                [](SettingsWindow& w, const C& c) {
                    auto* box = w.serialPage().form().comboBaud;
                    // With three entries, 230400 has index 2 and is selected; 460800 gives 3,
                    // which is not below count(), so the box shows no choice instead of a wrong
                    // rate.
                    const int at = baudIndex(c.baud);
                    box->setCurrentIndex(at < box->count() ? at : -1);
                },
                [](C& c, const Snapshot& s) {
                    // No selection, an empty text or a text that is no whole number leaves the
                    // stored rate as it was, so a 460800 that the list cannot show survives a
                    // save.
                    const auto& baud = shown(s, "comboBaud");
                    if (baud.index >= 0 && !baud.text.isEmpty()) c.baud = static_cast<int32_t>(wholeNumber(baud.text).value_or(c.baud));
                }),
        bind<C>("swUsb", "PRINTER.comUsb", Conv::Switch, SETTING_AT(comUsb)),
        // The handshake pair: DTR/DSR (0) before RTS/CTS (1), else none (2).
        rule<C>("swDtr", "PRINTER.comFlowDtr",
                [](SettingsWindow& w, const C& c) {
                    // Both switches are filled here from the one handshake field, which is why the
                    // swRts row below has no functions of its own. A value of 2 clears both.
                    w.serialPage().form().swDtr->setChecked(c.comHandshake == 0);
                    w.serialPage().form().swRts->setChecked(c.comHandshake == 1);
                },
                [](C& c, const Snapshot& s) {
                    c.comHandshake = shown(s, "swDtr").on ? 0 : shown(s, "swRts").on ? 1 : 2;
                }),
        rule<C>("swRts", "PRINTER.comFlowRts", {}, {}),
        rule<C>("comboComPort", "PRINTER.comPort",
                [ports = services.serialPorts](SettingsWindow& w, const C& c) {
                    // The port lookup is copied into the lambda, so the row does not need the
                    // services object to stay alive. Without a lookup the list is built from no
                    // ports.
                    fillPorts(w.serialPage().form().comboComPort, ports ? ports() : std::vector<std::string>{},
                              fromAnsi(c.comPort));
                },
                [](C& c, const Snapshot& s) { storePort(c.comPort, shown(s, "comboComPort")); }),
    };
}

// DTR is asked first, as in the swDtr row's store function; keep the two in step, or a test would
// use another handshake than the saved settings.
int serialHandshake(bool dtr, bool rts) { return dtr ? 0 : rts ? 1 : 2; }

void SettingsSerialPage::connectHandlers() {
    ui_->swDtr->setToolTip(
        tr8("dtrNoEffect", "DTR/DSR: kept in the settings; a serial link on Linux has no DTR/DSR handshake"));
    connect(ui_->btnTestSerial, &QAbstractButton::clicked, this, [this] { testSerial(); });
    connect(ui_->btnDefault, &QAbstractButton::clicked, this, [this] { serialDefaults(); });
    // DTR/DSR, RTS/CTS and USB: at most one of them is on.
    for (QAbstractButton* sw : {static_cast<QAbstractButton*>(ui_->swDtr), static_cast<QAbstractButton*>(ui_->swRts),
                                static_cast<QAbstractButton*>(ui_->swUsb)})
        connect(sw, &QAbstractButton::clicked, this, [this, sw] { handshakeClicked(sw); });
    ui_->comboComPort->installEventFilter(this);
}

bool SettingsSerialPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && watched == ui_->comboComPort) refreshPorts();
    return SettingsPage::eventFilter(watched, event);
}

ComPrinterConfig SettingsSerialPage::serialTestConfig() const {
    ComPrinterConfig config;
    commonTestOptions(window(), config);
    config.portName = toAnsi(ui_->comboComPort->currentText());
    config.baud = 115200;
    if (const QComboBox* baud = ui_->comboBaud; baud->currentIndex() >= 0) {
        const QString text = baud->currentText();
        if (!text.isEmpty()) {
            bool ok = false;
            const int value = text.toInt(&ok);
            // Stops the test instead of going on with the 115200 set above, which the user did not
            // choose.
            if (!ok) throw FmException(kNotANumber, toAnsi(tr8("fieldNotNumber", "The field does not hold a whole number:") +
                                                           QStringLiteral(" comboBaud")));
            config.baud = value;
        }
    }
    config.timeouts.writeConstant = fieldNumber(ui_->editComWConst);
    config.timeouts.writeMultiplier = fieldNumber(ui_->editComWMult);
    config.timeouts.readConstant = fieldNumber(ui_->editComRConst);
    config.timeouts.readMultiplier = fieldNumber(ui_->editComRMult);
    config.timeouts.readInterval = fieldNumber(ui_->editComRInter);
    config.handshake = serialHandshake(ui_->swDtr->isChecked(), ui_->swRts->isChecked());
    config.usb = ui_->swUsb->isChecked();
    return config;
}

void SettingsSerialPage::testSerial() {
    testPrinterLink(window(), ui_->btnTestSerial, [this] { return serialTestConfig().clone(); });
}

void SettingsSerialPage::handshakeClicked(QWidget* clicked) {
    auto* sw = qobject_cast<QAbstractButton*>(clicked);
    // Switching one off leaves the others alone, so all three may be off. Clearing the others
    // cannot call this method again, because setChecked does not emit clicked.
    if (!sw || !sw->isChecked()) return;
    for (QAbstractButton* other : {static_cast<QAbstractButton*>(ui_->swDtr), static_cast<QAbstractButton*>(ui_->swRts),
                                   static_cast<QAbstractButton*>(ui_->swUsb)})
        if (other != sw) other->setChecked(false);
}

void SettingsSerialPage::serialDefaults() {
    for (QLineEdit* e : {ui_->editComWConst, ui_->editComWMult, ui_->editComRConst, ui_->editComRMult, ui_->editComRInter})
        e->setText(QStringLiteral("1000"));
    // USB and DTR/DSR are cleared by hand because setChecked does not run handshakeClicked;
    // setting RTS/CTS alone could leave two switches on.
    ui_->swUsb->setChecked(false);
    ui_->swDtr->setChecked(false);
    ui_->swRts->setChecked(true);
    // Entry 1 is 115200 in the order baudIndex relies on. A list with fewer than two entries keeps
    // its selection.
    if (ui_->comboBaud->count() > 1) ui_->comboBaud->setCurrentIndex(1);
}

void SettingsSerialPage::refreshPorts() {
    QComboBox* combo = ui_->comboComPort;
    const QString previous = combo->currentText();
    std::vector<std::string> ports;
    listSerialPorts(&ports);
    // Without the blocker the refill could emit change signals as if the user had picked another
    // port; it ends with the function.
    const QSignalBlocker block(combo);
    // The port chosen before stays chosen, also when it is not attached now: the
    // setting is not lost by opening the list.
    fillPorts(combo, ports, previous);
}

}  // namespace orvik::zk7300::gui
