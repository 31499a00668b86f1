#include "gui/settings/SettingsBindings.h"

#include "config/Configuration.h"
#include "ekasa/Identity.h"
#include "foundation/FmException.h"
#include "foundation/Languages.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "foundation/Certificates.h"
#include "foundation/OpenSSLv2.h"
#include "gui/common/Dialogs.h"
#include "gui/settings/SettingsControls.h"
#include "gui/settings/SettingsDisplayPage.h"
#include "gui/settings/SettingsExpertOptionsPage.h"
#include "gui/settings/SettingsIdImportPage.h"
#include "gui/settings/SettingsIdUserPage.h"
#include "gui/settings/SettingsQrCodePage.h"
#include "gui/settings/SettingsSerialPage.h"
#include "gui/settings/SettingsTcpServerPage.h"
#include "gui/settings/SettingsTendersPage.h"
#include "gui/settings/SettingsVatPage.h"
#include "gui/common/TextBridge.h"
#include "model/ModelPort.h"
#include "qr/QrHelpers.h"
#include "qr/QrSettings.h"
#include "ui_SettingsDisplayPage.h"
#include "ui_SettingsExpertOptionsPage.h"
#include "ui_SettingsIdImportPage.h"
#include "ui_SettingsIdUserPage.h"
#include "ui_SettingsQrCodePage.h"
#include "ui_SettingsSerialPage.h"
#include "ui_SettingsTcpServerPage.h"
#include "ui_SettingsTendersPage.h"
#include "ui_SettingsVatPage.h"
#include "ui_SettingsWindow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTreeWidget>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace orvik::zk7300::gui {

namespace {

const char* const kBoxCaption = "QK7300WS";
// Day 0 of the stored day numbers.
const QDate kDayZero(1899, 12, 30);


// A stored value in the three shapes a setting can have.
struct Value {
    std::string text;
    int64_t number = 0;
    bool on = false;
};

Value valueOf(const std::string& x) { return Value{x, 0, false}; }
Value valueOf(bool x) { return Value{{}, x ? 1 : 0, x}; }
template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
Value valueOf(T x) {
    // An integer shown by a switch is on for 1.
    return Value{{}, static_cast<int64_t>(x), x == 1};
}
void assign(std::string& x, const Value& v) { x = v.text; }
void assign(bool& x, const Value& v) { x = v.on; }
template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
void assign(T& x, const Value& v) {
    // Sixteen-bit settings keep the low 16 bits of the number read.
    x = static_cast<T>(v.number);
}

// How a control shows its setting.
enum class Conv {
    Text,       // 8-bit text in the ANSI page
    Utf8,       // text the QR settings hold as UTF-8 (the service hosts)
    Decimal,    // whole number in an edit; a text that is none stops the save
    QrDecimal,  // whole number in an edit of the QR pages; empty or unreadable is 0
    Switch,     // toggle switch
    Check,      // check box
    Index,      // list entry, -1 for none
    Date,       // day number in a date picker
    Number,     // number box
    Rule,       // a fill and a store of its own
};

using Snapshot = SettingsBindings::Snapshot;

// One binding: a control, the setting (section.key, for the reader), the conversion
// and the setting's access; Rule rows bring their own fill and store (either may be
// empty: shown only, or stored only).
template <typename S>
struct Row {
    const char* control;
    const char* setting;
    Conv conv;
    std::function<Value(const S&)> get;
    std::function<void(S&, const Value&)> set;
    std::function<void(SettingsWindow&, const S&)> fill;
    std::function<void(S&, const Snapshot&)> store;
};

template <typename S, typename F>
Row<S> bind(const char* control, const char* setting, Conv conv, F field) {
    Row<S> r{control, setting, conv, {}, {}, {}, {}};
    r.get = [field](const S& s) { return valueOf(field(const_cast<S&>(s))); };
    r.set = [field](S& s, const Value& v) { assign(field(s), v); };
    return r;
}
// A setting behind a getter and a setter.
template <typename S>
Row<S> bindGs(const char* control, const char* setting, Conv conv, std::function<int64_t(const S&)> get,
              std::function<void(S&, int64_t)> set) {
    Row<S> r{control, setting, conv, {}, {}, {}, {}};
    r.get = [get](const S& s) { return Value{{}, get(s), get(s) != 0}; };
    r.set = [set, conv](S& s, const Value& v) { set(s, conv == Conv::Switch ? (v.on ? 1 : 0) : v.number); };
    return r;
}
template <typename S>
Row<S> rule(const char* control, const char* setting, std::function<void(SettingsWindow&, const S&)> fill,
            std::function<void(S&, const Snapshot&)> store) {
    return Row<S>{control, setting, Conv::Rule, {}, {}, std::move(fill), std::move(store)};
}

#define AT(path) [](auto& c) -> auto& { return c.path; }

const ShownValue& shown(const Snapshot& s, const char* name) {
    static const ShownValue none;
    auto it = s.find(name);
    return it == s.end() ? none : it->second;
}

// --- conversions between a control and a value -----------------------------------

QDate dateOfDay(int64_t day) { return kDayZero.addDays(day); }
int64_t dayOfDate(const QDate& date) { return kDayZero.daysTo(date); }

// The whole-number reading of a config.ini page's box: optional sign, decimal digits,
// a 32-bit value; nothing else.
std::optional<int64_t> wholeNumber(const QString& text) {
    const QString t = text.trimmed();
    bool ok = false;
    const int v = t.toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

// The caption of a form's row whose field is the edit, or a row of fields holding it
// (an edit with its unit beside it).
QWidget* captionInForm(QFormLayout& form, QWidget* edit) {
    if (QWidget* label = form.labelForField(edit)) return label;
    for (int row = 0; row < form.rowCount(); ++row) {
        QLayoutItem* fieldItem = form.itemAt(row, QFormLayout::FieldRole);
        QLayoutItem* labelItem = form.itemAt(row, QFormLayout::LabelRole);
        if (fieldItem && labelItem && fieldItem->layout() && fieldItem->layout()->indexOf(edit) >= 0)
            return labelItem->widget();
    }
    return nullptr;
}

void fillControl(SettingsWindow& w, const char* name, Conv conv, const Value& v) {
    QWidget* c = w.control<QWidget>(name);
    if (!c) return;
    switch (conv) {
        case Conv::Text:
        case Conv::Utf8: {
            const QString text = conv == Conv::Text ? fromAnsi(v.text) : QString::fromStdString(v.text);
            if (auto* e = qobject_cast<QLineEdit*>(c)) e->setText(text);
            if (auto* m = qobject_cast<QPlainTextEdit*>(c)) m->setPlainText(text);
            break;
        }
        case Conv::Decimal:
        case Conv::QrDecimal:
            if (auto* e = qobject_cast<QLineEdit*>(c)) e->setText(QString::number(v.number));
            break;
        case Conv::Switch:
        case Conv::Check:
            if (auto* b = qobject_cast<QAbstractButton*>(c)) b->setChecked(v.on);
            break;
        case Conv::Index:
            if (auto* b = qobject_cast<QComboBox*>(c))
                b->setCurrentIndex(v.number >= 0 && v.number < b->count() ? static_cast<int>(v.number) : -1);
            break;
        case Conv::Date:
            if (auto* d = qobject_cast<QDateEdit*>(c)) d->setDate(dateOfDay(v.number));
            break;
        case Conv::Number:
            if (auto* s = qobject_cast<QSpinBox*>(c)) {
                // A stored value beyond the box's range is shown, not clipped: a save
                // without an edit keeps it.
                const int n = static_cast<int>(v.number);
                if (n < s->minimum()) s->setMinimum(n);
                if (n > s->maximum()) s->setMaximum(n);
                s->setValue(n);
            } else if (auto* e = qobject_cast<QLineEdit*>(c)) {
                e->setText(QString::number(v.number));
            }
            break;
        case Conv::Rule:
            break;
    }
}

Value storedValue(Conv conv, const ShownValue& s) {
    Value v;
    switch (conv) {
        case Conv::Text: v.text = toAnsi(s.text); break;
        case Conv::Utf8: v.text = s.text.toStdString(); break;
        case Conv::Decimal: v.number = wholeNumber(s.text).value_or(0); break;
        case Conv::QrDecimal: v.number = qr::textToInt(s.text.toStdU16String()); break;
        case Conv::Switch:
        case Conv::Check:
            v.on = s.on;
            v.number = s.on ? 1 : 0;
            break;
        case Conv::Index: v.number = s.index; break;
        case Conv::Date:
        case Conv::Number: v.number = s.number; break;
        case Conv::Rule: break;
    }
    return v;
}

// --- the rule rows ---------------------------------------------------------------

// The baud rates by list index; a rate beyond the list's three leaves it without a
// selection, an unknown rate shows the first.
int baudIndex(int32_t baud) {
    static const int32_t rates[] = {57600, 115200, 230400, 460800, 921600};
    for (int i = 0; i < 5; ++i)
        if (rates[i] == baud) return i;
    return 0;
}

}  // namespace

void fillPorts(QComboBox* box, const std::vector<std::string>& ports, const QString& stored) {
    box->clear();
    for (const auto& p : ports) box->addItem(QString::fromStdString(p));
    int at = box->findText(stored, Qt::MatchExactly);
    if (at < 0 && !stored.isEmpty() && stored != QStringLiteral("COMx")) {
        box->addItem(stored);
        at = box->count() - 1;
    }
    box->setCurrentIndex(at);
}

namespace {

// The port to store: the shown one, or the stored one kept when nothing (or the
// placeholder) is shown.
void storePort(std::string& port, const ShownValue& s) {
    if (s.index >= 0 && !s.text.isEmpty() && s.text != QStringLiteral("COMx")) port = s.text.toStdString();
}

using Services = SettingsBindings::Services;

// The config.ini pages, in the order of the store steps: receipt texts, e-mail,
// expert, bill channels, connection, identity.
std::vector<Row<AppConfig>> configRows(const Services& services) {
    using C = AppConfig;
    std::vector<Row<C>> rows = {
        // Receipt texts, rounding and info switches.
        bind<C>("editInitSeq", "PRINTER:SEQ.init", Conv::Text, AT(printer.init)),
        bind<C>("editNormalFont", "PRINTER:SEQ.normalFont", Conv::Text, AT(printer.normalFont)),
        bind<C>("editHighFont", "PRINTER:SEQ.highFont", Conv::Text, AT(printer.highFont)),
        bind<C>("editBoldFont", "PRINTER:SEQ.boldFont", Conv::Text, AT(printer.boldFont)),
        bind<C>("editOpenDrw", "PRINTER:SEQ.drawer", Conv::Text, AT(printer.drawer)),
        bind<C>("editCut", "PRINTER:SEQ.cut", Conv::Text, AT(printer.cut)),
        bind<C>("memoCustomFooter", "EZT6300.footer", Conv::Text, AT(footer)),
        bind<C>("memoCustomHeader", "EZT6300.header", Conv::Text, AT(header)),
        bind<C>("editPlat1", "EZT6300.tender0", Conv::Text, AT(tenders[0])),
        bind<C>("editPlat2", "EZT6300.tender1", Conv::Text, AT(tenders[1])),
        bind<C>("editPlat3", "EZT6300.tender2", Conv::Text, AT(tenders[2])),
        bind<C>("editPlat4", "EZT6300.tender3", Conv::Text, AT(tenders[3])),
        bind<C>("editPlat5", "EZT6300.tender4", Conv::Text, AT(tenders[4])),
        bind<C>("editPlat6", "EZT6300.tender5", Conv::Text, AT(tenders[5])),
        bind<C>("editPlat7", "EZT6300.tender6", Conv::Text, AT(tenders[6])),
        bind<C>("editPlat8", "EZT6300.tender7", Conv::Text, AT(tenders[7])),
        bind<C>("editPlat9", "EZT6300.tender8", Conv::Text, AT(tenders[8])),
        bind<C>("editPlat10", "EZT6300.tender9", Conv::Text, AT(tenders[9])),
        bind<C>("editSumaStr", "EZT6300.sumStr", Conv::Text, AT(sumStr)),
        bind<C>("editOutWidth", "EZT6300.outWidth", Conv::Decimal, AT(outWidth)),
        bind<C>("editSumOutWidth", "EZT6300.sumOutWidth", Conv::Decimal, AT(sumOutWidth)),
        bind<C>("swRoundBoth", "GENERAL.roundBoth", Conv::Switch, AT(roundBoth)),
        bind<C>("swCalcCash", "GENERAL.calcCash", Conv::Switch, AT(calcCash)),
        bind<C>("swPrintZeroLines", "GENERAL.printZeroLines", Conv::Switch, AT(printZeroLines)),
        bind<C>("swGetInfoJson", "GENERAL.getInfoJson", Conv::Switch, AT(getInfoJson)),
        bind<C>("swGetInfo", "GENERAL.getInfo", Conv::Switch, AT(getInfo)),
        bind<C>("swSendDC1", "GENERAL.sendDC1", Conv::Switch, AT(sendDC1)),
        rule<C>("roundTendre", "GENERAL.roundTendreIdx",
                [](SettingsWindow& w, const C& c) { fillControl(w, "roundTendre", Conv::Number, Value{{}, c.roundTendreIdx + 1, false}); },
                [](C& c, const Snapshot& s) { c.roundTendreIdx = static_cast<int32_t>(shown(s, "roundTendre").number - 1); }),
        rule<C>("roundDatePicker", "GENERAL.roundDate",
                [today = services.today](SettingsWindow& w, const C& c) {
                    if (c.roundDate == 0)
                        w.tendersPage().form().roundDatePicker->setDate(today ? today() : QDate::currentDate());
                    else
                        fillControl(w, "roundDatePicker", Conv::Date, Value{{}, c.roundDate, false});
                },
                [](C& c, const Snapshot& s) { c.roundDate = static_cast<int32_t>(shown(s, "roundDatePicker").number); }),
        bind<C>("dphDatePicker", "GENERAL.dph_2025", Conv::Date, AT(dph_2025)),
        // Rounding is always on once saved; the switch shows it after the save.
        rule<C>("swRound", "GENERAL.roundUse",
                [](SettingsWindow& w, const C& c) { w.tendersPage().form().swRound->setChecked(c.roundUse); },
                [](C& c, const Snapshot&) { c.roundUse = true; }),

        // E-mail account.
        bind<C>("editMailHost", "EMAIL.host", Conv::Text, AT(email.host)),
        bind<C>("editMailPort", "EMAIL.port", Conv::Decimal, AT(email.port)),
        bind<C>("editMailTime", "EMAIL.timeout", Conv::Decimal, AT(email.timeout)),
        bind<C>("editMailUser", "EMAIL.user", Conv::Text, AT(email.user)),
        bind<C>("editMailPass", "EMAIL.pass", Conv::Text, AT(email.pass)),
        bind<C>("editMailFrom", "EMAIL.fromAddress", Conv::Text, AT(email.fromAddress)),
        bind<C>("swUseExtern", "EMAIL.externClient", Conv::Switch, AT(email.externClient)),
        bind<C>("swUseSSL", "EMAIL.SSL", Conv::Switch, AT(email.SSL)),
        bind<C>("swUseAuth", "EMAIL.auth", Conv::Switch, AT(email.auth)),
        bind<C>("ComboBoxSslType", "EMAIL.sslType", Conv::Index, AT(email.sslType)),
        bind<C>("ComboBoxAuthType", "EMAIL.authType", Conv::Index, AT(email.authType)),

        // Expert switches and lists.
        bind<C>("swAccessControl", "GENERAL.accessControl", Conv::Switch, AT(accessControl)),
        bind<C>("swDeleteControl", "GENERAL.deleteControl", Conv::Switch, AT(deleteControl)),
        bind<C>("swBillCopy", "GENERAL.billPrinterCopy", Conv::Switch, AT(billPrinterCopy)),
        bind<C>("swCurrencies", "GENERAL.current", Conv::Switch, AT(current)),
        bind<C>("swShowMsg", "GENERAL.showErrors", Conv::Switch, AT(showErrors)),
        bind<C>("swDebug", "GENERAL.debug", Conv::Switch, AT(debug)),
        bind<C>("swDelEscI", "GENERAL.delESCI", Conv::Switch, AT(delESCI)),
        bind<C>("swDeas", "LISTENER.deas", Conv::Switch, AT(deas)),
        bind<C>("swKirsa", "GENERAL.useKirsa", Conv::Switch, AT(useKirsa)),
        bind<C>("swCalcSum", "GENERAL.calcSum", Conv::Switch, AT(calcSum)),
        bind<C>("swQrGraphic", "PRINTER.qrGraphic", Conv::Switch, AT(printer.qrGraphic)),
        bind<C>("swEpson", "PRINTER.epson", Conv::Switch, AT(printer.epson)),
        bind<C>("rgroupPriority", "GENERAL.appPriority", Conv::Index, AT(appPriority)),
        bind<C>("comboDrawer", "PRINTER.drawerType", Conv::Index, AT(printer.drawerType)),
        bind<C>("swStoreXml", "GENERAL.storeXml", Conv::Switch, AT(storeXml)),
        bind<C>("swDefFormat", "GENERAL.fixedFormatting", Conv::Switch, AT(fixedFormatting)),
        bind<C>("CB_PdmJc", "GENERAL.pricePrecision", Conv::Index, AT(pricePrecision)),
        bind<C>("CB_PdmCount", "GENERAL.quantityPrecision", Conv::Index, AT(quantityPrecision)),
        // The precision lists follow the fixed-formatting switch.
        rule<C>("CB_PdmJc", "GENERAL.fixedFormatting",
                [](SettingsWindow& w, const C&) {
                    const bool on = w.expertPage().form().swDefFormat->isChecked();
                    w.expertPage().form().CB_PdmJc->setEnabled(on);
                    w.expertPage().form().CB_PdmCount->setEnabled(on);
                },
                {}),
        // The languages with a file; the configured one, else the first. Without a
        // selection the language stays.
        rule<C>("comboLang", "GENERAL.lang",
                [](SettingsWindow& w, const C& c) {
                    auto* box = w.expertPage().form().comboLang;
                    const QSignalBlocker quiet(box);
                    box->clear();
                    for (const auto& name : Lang::languages()) box->addItem(fromAnsi(name));
                    const int at = box->findText(fromAnsi(Lang::languageFile(c.lang)), Qt::MatchExactly);
                    box->setCurrentIndex(at >= 0 ? at : (box->count() > 0 ? 0 : -1));
                },
                [](C& c, const Snapshot& s) {
                    const auto& lang = shown(s, "comboLang");
                    if (lang.index >= 0) c.lang = toAnsi(lang.text);
                }),

        // Bill channels.
        bind<C>("editBillPath", "PATHS.inputPath", Conv::Text, AT(paths.inputPath)),
        // The input files' prefix: the path before its last "*".
        rule<C>("editBillPath", "LISTENER.prefix", {},
                [](C& c, const Snapshot& s) {
                    const std::string path = toAnsi(shown(s, "editBillPath").text);
                    const auto star = path.rfind('*');
                    c.timerListener.prefix = star == std::string::npos ? std::string() : path.substr(0, star);
                }),
        bind<C>("editExtension", "PATHS.extension", Conv::Text, AT(paths.extension)),
        bind<C>("editOutputPath", "PATHS.outPath", Conv::Text, AT(paths.outPath)),
        bind<C>("editInfoPath", "PATHS.infoPath", Conv::Text, AT(paths.infoPath)),
        bind<C>("editPTlac", "LISTENER.interval", Conv::Decimal, AT(timerListener.interval)),
        bind<C>("swDel", "GENERAL.billDelete", Conv::Switch, AT(billDelete)),
        bind<C>("swRelease", "GENERAL.billRelease", Conv::Switch, AT(billRelease)),
        bind<C>("swCopy", "GENERAL.billCopy", Conv::Switch, AT(billCopy)),
        bind<C>("swRemoveInfo", "GENERAL.deleteInfo", Conv::Switch, AT(deleteInfo)),
        bind<C>("editTimeInfo", "PRINTER.infoTimeout", Conv::Decimal, AT(printer.infoTimeout)),
        bind<C>("editDelay", "GENERAL.appDelay", Conv::Decimal, AT(appDelay)),
        bind<C>("editRepeatTime", "GENERAL.fileDelay", Conv::Decimal, AT(timerListener.fileDelay)),
        bindGs<C>("editTcpServerPort", "LISTENER.tcpPort", Conv::Decimal, [](const C& c) { return c.tcpListener.port(); },
                  [](C& c, int64_t v) { c.tcpListener.setPort(static_cast<int32_t>(v)); }),
        bindGs<C>("editTcpMaxTimeout", "LISTENER.tcpDisconnectTime", Conv::Decimal,
                  [](const C& c) { return c.tcpListener.disconnectTime(); },
                  [](C& c, int64_t v) { c.tcpListener.setDisconnectTime(static_cast<int32_t>(v)); }),
        bindGs<C>("swFilterTcp", "LISTENER.tcpFiltering", Conv::Switch, [](const C& c) { return c.tcpListener.filtering() ? 1 : 0; },
                  [](C& c, int64_t v) { c.tcpListener.setFiltering(v != 0); }),
        bindGs<C>("editTcpServerRead", "LISTENER.tcpReadTimeout", Conv::Decimal,
                  [](const C& c) { return c.tcpListener.readTimeout(); },
                  [](C& c, int64_t v) { c.tcpListener.setReadTimeout(static_cast<int32_t>(v)); }),
        bind<C>("swTcpWelcomeMsg", "LISTENER.tcpWelcomeMsg", Conv::Switch, AT(tcpListener.welcomeMessage)),
        rule<C>("swUseTcp", "LISTENER.type",
                [](SettingsWindow& w, const C& c) { w.tcpServerPage().form().swUseTcp->setChecked(c.listenerType == 1); },
                [](C& c, const Snapshot& s) { c.listenerType = shown(s, "swUseTcp").on ? 1 : 0; }),
        // One row per peer, in the table's order; a second row of one address is
        // dropped (the first row's flag holds).
        rule<C>("listViewTcpServer", "LISTENER:TCP_PEERS",
                [](SettingsWindow& w, const C& c) {
                    auto* list = w.tcpServerPage().form().listViewTcpServer;
                    list->clear();
                    for (const auto& [address, allowed] : c.tcpListener.peersCopy()) {
                        auto* item = new QTreeWidgetItem(list);
                        item->setText(0, allowed ? QString::fromUtf8("Áno") : QStringLiteral("Nie"));
                        item->setText(1, fromAnsi(address));
                        item->setCheckState(0, allowed ? Qt::Checked : Qt::Unchecked);
                    }
                },
                [](C& c, const Snapshot& s) {
                    c.tcpListener.peers().clear();
                    for (const auto& [address, allowed] : shown(s, "listViewTcpServer").rows)
                        c.tcpListener.addPeer(toAnsi(address), allowed);
                }),
        rule<C>("editTcpServerAddress", "",
                [local = services.localAddress](SettingsWindow& w, const C&) {
                    w.tcpServerPage().form().editTcpServerAddress->setText(local ? local() : QString());
                },
                {}),

        // Printer connection.
        rule<C>("connectionType", "PRINTER.type", [](SettingsWindow& w, const C& c) { w.setConnectionType(c.printerType); },
                [](C& c, const Snapshot& s) { c.printerType = static_cast<int32_t>(shown(s, "connectionType").number); }),
        bind<C>("editComWConst", "PRINTER.comWriteConst", Conv::Decimal, AT(comTimeouts.writeConstant)),
        bind<C>("editComWMult", "PRINTER.comWriteMult", Conv::Decimal, AT(comTimeouts.writeMultiplier)),
        bind<C>("editComRConst", "PRINTER.comReadConst", Conv::Decimal, AT(comTimeouts.readConstant)),
        bind<C>("editComRMult", "PRINTER.comReadMult", Conv::Decimal, AT(comTimeouts.readMultiplier)),
        bind<C>("editComRInter", "PRINTER.comReadInter", Conv::Decimal, AT(comTimeouts.readInterval)),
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
        bind<C>("swUsb", "PRINTER.comUsb", Conv::Switch, AT(comUsb)),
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
        // Connecting per use is never saved on.
        rule<C>("swReleaseSocket", "PRINTER.releaseSocket",
                [](SettingsWindow& w, const C& c) {
                    w.expertPage().form().swReleaseSocket->setChecked(c.printer.releaseSocket);
                },
                [](C& c, const Snapshot&) { c.printer.releaseSocket = false; }),
        bind<C>("swCanClose", "PRINTER.canCloseMessage", Conv::Switch, AT(printer.canCloseMessage)),
        rule<C>("comboComPort", "PRINTER.comPort",
                [ports = services.serialPorts](SettingsWindow& w, const C& c) {
                    fillPorts(w.serialPage().form().comboComPort, ports ? ports() : std::vector<std::string>{},
                              fromAnsi(c.comPort));
                },
                [](C& c, const Snapshot& s) { storePort(c.comPort, shown(s, "comboComPort")); }),
        rule<C>("messages", "MESSAGES.use",
                [](SettingsWindow& w, const C& c) {
                    w.messages() = SettingsWindow::Messages{c.messages.idMessage, c.messages.idApp, c.messages.use};
                },
                [](C& c, const Snapshot& s) { c.messages.use = shown(s, "messages").on; }),
        bind<C>("editMsgId", "MESSAGES.idMessage", Conv::Text, AT(messages.idMessage)),
        bind<C>("editAppId", "MESSAGES.idApp", Conv::Text, AT(messages.idApp)),
        bind<C>("editEsci", "GENERAL.infoEsci", Conv::Text, AT(infoEsci)),
        bind<C>("editTcpIp", "PRINTER.tcpHost", Conv::Text, AT(tcpHost)),
        bind<C>("editTcpPort", "PRINTER.tcpPort", Conv::Decimal, AT(tcpPort)),
        bind<C>("editTcpConTime", "PRINTER.tcpConTime", Conv::Decimal, AT(tcpConTime)),
        bind<C>("editTcpReadTime", "PRINTER.tcpReadTime", Conv::Decimal, AT(tcpReadTime)),

        // eKasa service settings.
        bind<C>("swException", "EET.exception", Conv::Switch, AT(eet.exception)),
        bindGs<C>("editHttpResTime", "EET.responseTimeout", Conv::Decimal, [](const C& c) { return c.eet.responseTimeout(); },
                  [](C& c, int64_t v) { c.eet.setResponseTimeout(static_cast<int32_t>(v)); }),
        bind<C>("editCertPass", "EET.password", Conv::Text, AT(eet.password)),
        bind<C>("swOfflineMsgs", "EET.offlineMessage", Conv::Switch, AT(eet.offlineMessage)),
        bind<C>("swEkasaTest", "EET.test", Conv::Switch, AT(eet.test)),
    };
    return rows;
}

// The QR CODE and DISPLEJ pages (pavrix.ini).
std::vector<Row<qr::QrSettings>> qrRows(const Services& services) {
    using Q = qr::QrSettings;
    std::vector<Row<Q>> rows = {
        rule<Q>("ComboBoxDspPort", "PD500.PORT",
                [ports = services.serialPorts](SettingsWindow& w, const Q& q) {
                    fillPorts(w.displayPage().form().ComboBoxDspPort, ports ? ports() : std::vector<std::string>{},
                              fromAnsi(q.pd500.port));
                },
                [](Q& q, const Snapshot& s) { storePort(q.pd500.port, shown(s, "ComboBoxDspPort")); }),
        rule<Q>("ComboBoxDspBaud", "PD500.BAUD",
                [](SettingsWindow& w, const Q& q) {
                    auto* box = w.displayPage().form().ComboBoxDspBaud;
                    const int at = box->findText(QString::number(q.pd500.baud), Qt::MatchExactly);
                    box->setCurrentIndex(at >= 0 ? at : 0);
                },
                [](Q& q, const Snapshot& s) { q.pd500.baud = qr::textToInt(shown(s, "ComboBoxDspBaud").text.toStdU16String()); }),
        rule<Q>("ComboBoxDspBaudNew", "", [](SettingsWindow& w, const Q&) { w.displayPage().form().ComboBoxDspBaudNew->setCurrentIndex(4); },
                {}),
        rule<Q>("ComboBoxColor", "", [](SettingsWindow& w, const Q&) { w.displayPage().form().ComboBoxColor->setCurrentIndex(-1); },
                {}),
        bind<Q>("switchQrUse", "QR_CODE.QR_ENABLE", Conv::Switch, AT(qrEnable)),
        bind<Q>("switchQrProdukcne", "QR_CODE.IS_PRODUCT", Conv::Switch, AT(isProduct)),
        bind<Q>("rgPayments", "QR_CODE.CURRENCY", Conv::Index, AT(currency)),
        bind<Q>("NumberBoxLeft", "DSPSCREEN.LEFT", Conv::Number, AT(screenLeft)),
        bind<Q>("NumberBoxTop", "DSPSCREEN.TOP", Conv::Number, AT(screenTop)),
        bind<Q>("NumberBoxWidth", "DSPSCREEN.WIDTH", Conv::Number, AT(screenWidth)),
        bind<Q>("NumberBoxHeigh", "DSPSCREEN.HEIGH", Conv::Number, AT(screenHeight)),
        bind<Q>("NumberBoxDisplay", "DSPSCREEN.SCREEN", Conv::Number, AT(screenIndex)),
        bind<Q>("EditBankIban", "BANK.IBAN", Conv::Text, AT(payment.iban)),
        bind<Q>("EditBankVs", "BANK.VS", Conv::Text, AT(payment.variableSymbol)),
        bind<Q>("EditBankSs", "BANK.SS", Conv::Text, AT(payment.specificSymbol)),
        bind<Q>("EditBankKs", "BANK.KS", Conv::Text, AT(payment.constantSymbol)),
        bind<Q>("EditBankMsg", "BANK.MSG", Conv::Text, AT(payment.message)),
        bind<Q>("EditBankOwner", "BANK.FIRMA", Conv::Text, AT(payment.company)),
        bind<Q>("EditBankMena", "BANK.MENA", Conv::Text, AT(payment.currency)),
        bind<Q>("ComboBoxPayMe", "BANK.PAYVER", Conv::Index, AT(payment.linkVersion)),
        bind<Q>("CheckBoxShowBank", "BANK.WINDOW", Conv::Check, AT(bankWindow)),
        bind<Q>("EditAuthSrv", "AUTHSRV.HOST", Conv::Utf8, AT(authServer.host)),
        bind<Q>("EditAuthConnTimeout", "AUTHSRV.CONN_TIM", Conv::QrDecimal, AT(authServer.connectTimeout)),
        bind<Q>("EditAuthReadTimeout", "AUTHSRV.READ_TIM", Conv::QrDecimal, AT(authServer.readTimeout)),
        rule<Q>("EditPassword", "", [](SettingsWindow& w, const Q&) { w.qrCodePage().form().EditPassword->clear(); }, {}),
        bind<Q>("EditNopSrv", "NOPSRV.HOST", Conv::Utf8, AT(nopServer.host)),
        bind<Q>("EditNopPort", "NOPSRV.PORT", Conv::QrDecimal, AT(nopServer.port)),
        bind<Q>("EditNopConnTimeout", "NOPSRV.CONN_TIM", Conv::QrDecimal, AT(nopServer.connectTimeout)),
        bind<Q>("EditNopReadTimeout", "NOPSRV.READ_TIM", Conv::QrDecimal, AT(nopServer.readTimeout)),
        bind<Q>("EditNopPingTimeout", "NOPSRV.PING_TIM", Conv::QrDecimal, AT(nopServer.pingTimeout)),
        bind<Q>("cbbLogger", "NOPSRV.LOG", Conv::Index, AT(nopServer.logLevel)),
        bind<Q>("EditNopBankTimeout", "NOPSRV.BANK_TIM", Conv::QrDecimal, AT(nopServer.bankTimeout)),
        bind<Q>("switchUseDsp", "PD500.ENABLE", Conv::Switch, AT(pd500.enable)),
        bind<Q>("EditQrShowTime", "PD500.TIME_WIN", Conv::Number, AT(pd500.timeWindow)),
        bind<Q>("EditDspHead", "PD500.HEAD", Conv::Text, AT(pd500.head)),
        bind<Q>("EditBodyLine1", "PD500.LINE_1", Conv::Text, AT(pd500.line1)),
        bind<Q>("EditBodyLine2", "PD500.LINE_2", Conv::Text, AT(pd500.line2)),
        bind<Q>("EditCelkom", "PD500.CELKOM", Conv::Text, AT(pd500.celkom)),
        bind<Q>("EditDspFooter", "PD500.FOOT", Conv::Text, AT(pd500.foot)),
        bind<Q>("CheckBoxScroll", "PD500.FOOT_SCROLL", Conv::Check, AT(pd500.footScroll)),
        bind<Q>("ComboBoxBrightness", "PD500.BRIGHT", Conv::Index, AT(pd500.bright)),
        bind<Q>("EditTimeStandby", "PD500.TIME_STB", Conv::QrDecimal, AT(pd500.timeStandby)),
        bind<Q>("EditTimeRotation", "PD500.TIME_INT", Conv::QrDecimal, AT(pd500.timeInterval)),
        bind<Q>("CheckBoxShowQrWindow", "DSPSCREEN.SHOW_WIN", Conv::Check, AT(showWindow)),
        // Picture i rotates when bit i is set.
        rule<Q>("CheckListBoxPict", "PD500.PICTS",
                [](SettingsWindow& w, const Q& q) {
                    auto* list = w.displayPage().form().CheckListBoxPict;
                    for (int i = 0; i < list->count() && i < 10; ++i)
                        list->item(i)->setCheckState((q.pd500.picts >> i) & 1 ? Qt::Checked : Qt::Unchecked);
                },
                [](Q& q, const Snapshot& s) { q.pd500.picts = static_cast<int32_t>(shown(s, "CheckListBoxPict").number); }),
    };
    return rows;
}

#undef AT

template <typename S>
void fillRows(SettingsWindow& w, const std::vector<Row<S>>& rows, const S& settings) {
    for (const auto& r : rows) {
        if (r.conv == Conv::Rule) {
            if (r.fill) r.fill(w, settings);
        } else {
            fillControl(w, r.control, r.conv, r.get(settings));
        }
    }
}

template <typename S>
void storeRows(const std::vector<Row<S>>& rows, S& settings, const Snapshot& s) {
    for (const auto& r : rows) {
        // A field the click did not take (a page the login's rights keep closed)
        // keeps its setting.
        if (!s.count(r.control)) continue;
        if (r.conv == Conv::Rule) {
            if (r.store) r.store(settings, s);
        } else {
            const ShownValue& v = shown(s, r.control);
            // A number the click's check let through unread (a disabled box) keeps
            // the setting.
            if (r.conv == Conv::Decimal && !wholeNumber(v.text)) continue;
            r.set(settings, storedValue(r.conv, v));
        }
    }
}

// The VAT boxes in slot order: the seven rates, then the three new ones.
const char* const kVatBoxes[] = {"editDph1",  "editDph2",  "editDphFree", "editDph3",  "editDph1O",
                                 "editDph2O", "editDph3O", "editDph1N",   "editDph2N", "editDph3N"};

// The rows that carry a value of the window's own instead of a control's.
const char* const kWindowValues[] = {"connectionType", "messages"};

// The numeric boxes of the config.ini pages (checked at the click).
template <typename S>
std::vector<const char*> decimalBoxes(const std::vector<Row<S>>& rows) {
    std::vector<const char*> names;
    for (const auto& r : rows)
        if (r.conv == Conv::Decimal) names.push_back(r.control);
    return names;
}

}  // namespace

SettingsBindings::SettingsBindings(SettingsWindow& window, Services services)
    : window_(window), services_(std::move(services)) {
    QObject::connect(window_.vatPage().form().btnSaveDph, &QPushButton::clicked, &window_, [this] { saveDphButton(); });
    // A numeric box left empty gets its default back.
    for (auto* edit : window_.findChildren<QLineEdit*>()) {
        const QString name = edit->objectName();
        if (!window_.hasFieldDefault(name)) continue;
        QObject::connect(edit, &QLineEdit::editingFinished, edit, [this, edit, name] {
            if (edit->text().trimmed().isEmpty()) edit->setText(QString::number(window_.fieldDefault(name)));
        });
    }
}

SettingsBindings::~SettingsBindings() = default;

std::vector<std::string> SettingsBindings::boundControls() {
    std::vector<std::string> names;
    auto add = [&names](const char* name) {
        for (const char* member : kWindowValues)
            if (std::string_view(name) == member) return;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    };
    const Services none;
    for (const auto& r : configRows(none)) add(r.control);
    for (const auto& r : qrRows(none)) add(r.control);
    add("swRts");
    for (const char* vat : kVatBoxes) add(vat);
    return names;
}

SettingsWindow::PageSteps SettingsBindings::steps() {
    SettingsWindow::PageSteps s;
    s.prepareSave = [this] { return prepareSave(); };
    s.saveVatRates = [this] { saveVatRates(); };
    s.storePages = [this] { storePages(); };
    s.loadAuth = [this] { loadAuth(nullptr); };
    s.loadPages = [this] { loadPages(); };
    s.loadDphCard = [this] { loadDphCard(); };
    return s;
}

// --- the fill ------------------------------------------------------------------------

void SettingsBindings::loadPages() {
    fillConfigPages();
    // The VAT page is filled by every show with a model, just before.
    loadQrCards();
}

void SettingsBindings::fillConfigPages() {
    auto config = ConfigLocator::get();
    fillRows(window_, configRows(services_), *config);
    window_.updateConnectedSwitch();
}

void SettingsBindings::fillQrPages() {
    auto settings = qr::QrSettingsLocator::get();
    fillRows(window_, qrRows(services_), *settings);
}

void SettingsBindings::loadQrCards() {
    if (services_.loadQrConfig) services_.loadQrConfig();
    window_.onMain([this] { fillQrPages(); });
}

void SettingsBindings::loadDphCard() {
    bll::ModelPort* model = window_.model();
    if (!model) return;
    try {
        const auto rates = model->getVatRates();
        for (size_t i = 0; i < rates.size(); ++i)
            window_.onMain([this, i, r = rates[i]] { window_.control<QLineEdit>(kVatBoxes[i])->setText(QString::number(r)); });
        const auto next = model->getNewVatRates();
        for (size_t i = 0; i < next.size(); ++i)
            window_.onMain([this, i, r = next[i]] { window_.control<QLineEdit>(kVatBoxes[7 + i])->setText(QString::number(r)); });
    } catch (const FmException& e) {
        const QString text = fromAnsi(e.what());
        window_.onMain([text] { Dialogs::get().error(QString::fromLatin1(kBoxCaption), text); });
    }
}

void SettingsBindings::authLine(const QString& line, bool head) {
    window_.onMain([this, line, head] {
        window_.idImportPage().form().memoAuth->appendPlainText(line);
        if (head) window_.idUserPage().form().memoHead->appendPlainText(line);
    });
}

void SettingsBindings::loadAuth(const EKasa::Auth* given) {
    bll::ModelPort* model = window_.model();
    if (!model || model->printerType() != 1) return;
    window_.onMain([this] {
        window_.idImportPage().form().memoAuth->clear();
        window_.idUserPage().form().memoHead->clear();
    });
    try {
        std::unique_ptr<EKasa::Auth> read;
        const EKasa::Auth* auth = given;
        if (!auth) {
            read = model->loadAuthFromChdu();
            auth = read.get();
        }
        if (!auth) {
            authLine(tr8("authFailedToLoad", "Auth failed to load"), true);
            return;
        }
        // The certificate store opened first, so that a password it refuses is told
        // as such (the check below reports every failure as a text).
        (void)EKasa::openPkcs12(auth->readAuthData());
        std::string message;
        if (auth->load(message)) {
            window_.onMain([this, auth] {
                if (identity_.showAuthData) identity_.showAuthData(*auth);
                if (identity_.showIdentity) identity_.showIdentity(*auth);
            });
            if (!message.empty()) authLine(fromAnsi(message), false);
        } else {
            authLine(fromAnsi(message), false);
        }
    } catch (const OpenSSL::X509PasswordException& e) {
        const bool empty = e.isEmptyPassword();
        window_.onMain([this, empty] {
            window_.idImportPage().form().editCertPass->setFocus();
            window_.idImportPage().form().memoAuth->appendPlainText(
                empty ? QStringLiteral("Zadajte heslo") : QString::fromUtf8("Heslo je neplatné"));
        });
    } catch (const std::runtime_error& e) {
        authLine(fromAnsi(e.what()), false);
    }
}

// --- the save ------------------------------------------------------------------------

bool SettingsBindings::wholeNumbers(const std::vector<const char*>& names) {
    for (const char* name : names) {
        auto* edit = window_.control<QLineEdit>(name);
        // A disabled box cannot be corrected; the store keeps its setting instead.
        if (!edit || !edit->isEnabled()) continue;
        const QString key = QString::fromLatin1(name);
        // An emptied box stands for its default.
        if (edit->text().trimmed().isEmpty() && window_.hasFieldDefault(key))
            edit->setText(QString::number(window_.fieldDefault(key)));
        if (wholeNumber(edit->text())) continue;
        // The box is named by its caption: the form's label, else the label above it.
        QString field = key;
        QWidget* holder = edit->parentWidget();
        if (auto* form = qobject_cast<QFormLayout*>(holder ? holder->layout() : nullptr)) {
            if (auto* label = qobject_cast<QLabel*>(captionInForm(*form, edit))) field = label->text();
        } else if (holder) {
            if (auto* label = holder->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) field = label->text();
        }
        Dialogs::get().warning(QString::fromLatin1(kBoxCaption),
                               tr8("notWholeNumber", "This field does not hold a whole number:") + QStringLiteral(" ") +
                                   field);
        window_.showControl(edit);
        edit->setFocus();
        edit->selectAll();
        return false;
    }
    return true;
}

ShownValue SettingsBindings::read(const std::string& name) const {
    ShownValue v;
    QWidget* c = window_.control<QWidget>(name.c_str());
    if (!c) return v;
    if (auto* e = qobject_cast<QLineEdit*>(c)) {
        v.text = e->text();
        v.number = e->text().toLongLong();
    } else if (auto* m = qobject_cast<QPlainTextEdit*>(c)) {
        v.text = m->toPlainText();
    } else if (auto* b = qobject_cast<QComboBox*>(c)) {
        v.index = b->currentIndex();
        v.text = b->currentIndex() >= 0 ? b->currentText() : QString();
    } else if (auto* d = qobject_cast<QDateEdit*>(c)) {
        v.number = dayOfDate(d->date());
    } else if (auto* s = qobject_cast<QSpinBox*>(c)) {
        v.number = s->value();
    } else if (auto* b = qobject_cast<QAbstractButton*>(c)) {
        v.on = b->isChecked();
    } else if (auto* t = qobject_cast<QTreeWidget*>(c)) {
        for (int i = 0; i < t->topLevelItemCount(); ++i) {
            auto* item = t->topLevelItem(i);
            v.rows.emplace_back(item->text(1), item->checkState(0) == Qt::Checked);
        }
    } else if (auto* l = qobject_cast<QListWidget*>(c)) {
        for (int i = 0; i < l->count() && i < 10; ++i)
            if (l->item(i)->checkState() == Qt::Checked) v.number |= int64_t{1} << i;
    }
    return v;
}

bool SettingsBindings::prepareSave() {
    // Every box whose number goes to config.ini, the VAT boxes included, must hold a
    // whole number before anything is written.
    std::vector<const char*> boxes = decimalBoxes(configRows(services_));
    for (const char* vat : kVatBoxes) boxes.push_back(vat);
    if (!wholeNumbers(boxes)) return false;
    Snapshot taken;
    // Only the fields the login's rights cover are taken, so only they are stored.
    auto add = [&](const char* name) {
        if (taken.count(name)) return;
        if (QWidget* w = window_.control<QWidget>(name); w && !window_.rightsCover(w)) return;
        taken[name] = read(name);
    };
    for (const auto& r : configRows(services_)) add(r.control);
    for (const auto& r : qrRows(services_)) add(r.control);
    add("swRts");
    for (const char* vat : kVatBoxes) add(vat);
    // The window's members the connection page sets.
    if (window_.rightsCover(window_.frame().cardConnect)) {
        taken["connectionType"].number = window_.connectionType();
        taken["messages"].on = window_.messages().use;
    } else {
        taken.erase("connectionType");
        taken.erase("messages");
    }
    std::lock_guard<std::mutex> l(snapshotMutex_);
    snapshot_ = std::move(taken);
    return true;
}

SettingsBindings::Snapshot SettingsBindings::snapshot() const {
    std::lock_guard<std::mutex> l(snapshotMutex_);
    return snapshot_;
}

void SettingsBindings::vatFromBoxes(const std::function<QString(const char*)>& text) {
    bll::ModelPort* model = window_.model();
    if (!model) return;
    try {
        std::array<uint16_t, 7> rates{};
        for (size_t i = 0; i < 7; ++i) rates[i] = static_cast<uint16_t>(wholeNumber(text(kVatBoxes[i])).value_or(0));
        // The exempt rate is always 0.
        rates[2] = 0;
        std::array<uint16_t, 3> next{};
        for (size_t i = 0; i < 3; ++i) next[i] = static_cast<uint16_t>(wholeNumber(text(kVatBoxes[7 + i])).value_or(0));
        model->applyVatRates(rates);
        model->setNewVatRates(next);
    } catch (const FmException& e) {
        const QString message = fromAnsi(e.what());
        window_.onMain([message] { Dialogs::get().error(QString::fromLatin1(kBoxCaption), message); });
    }
    loadDphCard();
}

void SettingsBindings::saveVatRates() {
    const Snapshot s = snapshot();
    // Rates the login's rights do not cover are not the click's to write.
    for (const char* vat : kVatBoxes)
        if (!s.count(vat)) return;
    vatFromBoxes([&s](const char* name) { return shown(s, name).text; });
}

void SettingsBindings::saveDphButton() {
    if (window_.isSaving()) return;
    // A box that is no whole number stops the button as it stops the save.
    if (!wholeNumbers(std::vector<const char*>(std::begin(kVatBoxes), std::end(kVatBoxes)))) return;
    QPushButton* button = window_.vatPage().form().btnSaveDph;
    button->setEnabled(false);
    vatFromBoxes([this](const char* name) { return window_.control<QLineEdit>(name)->text(); });
    button->setEnabled(true);
}

void SettingsBindings::storePages() {
    const Snapshot s = snapshot();
    const auto config = configRows(services_);
    ConfigLocator::update([&](AppConfig& c) { storeRows(config, c, s); });
    // The rounding switch shows what was stored.
    window_.onMain([this] { window_.tendersPage().form().swRound->setChecked(true); });
    const auto qrTable = qrRows(services_);
    qr::QrSettingsLocator::update([&](qr::QrSettings& q) { storeRows(qrTable, q, s); });
    if (services_.saveQrConfig && !services_.saveQrConfig())
        window_.addSaveNote(tr8("qrConfigNotWritten", "pavrix.ini could not be written"));
    loadQrCards();
}

}  // namespace orvik::zk7300::gui
