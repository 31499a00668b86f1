#include "gui/settings/SettingsSerialPage.h"

#include "ui_SettingsSerialPage.h"
#include "config/Configuration.h"
#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/QrHelpers.h"
#include "qr/QrSettings.h"

#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace orvik::zk7300::gui {

namespace {

// The baud rates by list index; a rate beyond the list's three leaves it without a
// selection, an unknown rate shows the first.
int baudIndex(int32_t baud) {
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
                    const int at = baudIndex(c.baud);
                    box->setCurrentIndex(at < box->count() ? at : -1);
                },
                [](C& c, const Snapshot& s) {
                    const auto& baud = shown(s, "comboBaud");
                    if (baud.index >= 0 && !baud.text.isEmpty()) c.baud = static_cast<int32_t>(wholeNumber(baud.text).value_or(c.baud));
                }),
        bind<C>("swUsb", "PRINTER.comUsb", Conv::Switch, SETTING_AT(comUsb)),
        // The handshake pair: DTR/DSR (0) before RTS/CTS (1), else none (2).
        rule<C>("swDtr", "PRINTER.comFlowDtr",
                [](SettingsWindow& w, const C& c) {
                    w.serialPage().form().swDtr->setChecked(c.comHandshake == 0);
                    w.serialPage().form().swRts->setChecked(c.comHandshake == 1);
                },
                [](C& c, const Snapshot& s) {
                    c.comHandshake = shown(s, "swDtr").on ? 0 : shown(s, "swRts").on ? 1 : 2;
                }),
        rule<C>("swRts", "PRINTER.comFlowRts", {}, {}),
        rule<C>("comboComPort", "PRINTER.comPort",
                [ports = services.serialPorts](SettingsWindow& w, const C& c) {
                    fillPorts(w.serialPage().form().comboComPort, ports ? ports() : std::vector<std::string>{},
                              fromAnsi(c.comPort));
                },
                [](C& c, const Snapshot& s) { storePort(c.comPort, shown(s, "comboComPort")); }),
    };
}

}  // namespace orvik::zk7300::gui
