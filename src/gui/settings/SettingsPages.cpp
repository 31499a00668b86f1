#include "gui/settings/SettingsPages.h"

#include "gui/settings/SettingsControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <climits>
#include <initializer_list>

namespace orvik::zk7300::gui {

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

// The card's own column; a group box or tab without one gets it here.
QBoxLayout* columnOf(QWidget* card) {
    if (auto* box = qobject_cast<QBoxLayout*>(card->layout())) return box;
    auto* box = new QVBoxLayout(card);
    box->addStretch();
    return box;
}

// Where a new block goes: before the closing stretch (and before the button row when
// the block is the form).
int insertIndex(QBoxLayout* column, QWidget* before) {
    if (before) {
        const int at = column->indexOf(before);
        if (at >= 0) return at;
    }
    for (int i = column->count() - 1; i >= 0; --i)
        if (column->itemAt(i)->spacerItem()) return i;
    return column->count();
}

QWidget* child(QWidget* card, const QString& name) { return card->findChild<QWidget*>(name); }

// A label the frame made (moved out of the card's column), or a caption of our own.
QWidget* caption(QWidget* page, const char* frameLabel, const char* text) {
    if (frameLabel) {
        if (auto* label = page->window()->findChild<QLabel*>(QString::fromLatin1(frameLabel))) {
            if (auto* parentLayout = label->parentWidget() ? label->parentWidget()->layout() : nullptr)
                parentLayout->removeWidget(label);
            return label;
        }
    }
    return new QLabel(u8(text ? text : frameLabel), page);
}

// A field the frame made, taken out of its column so the form can hold it.
template <typename T>
T* taken(QWidget& window, const char* name) {
    auto* w = window.findChild<T*>(QString::fromLatin1(name));
    if (w && w->parentWidget() && w->parentWidget()->layout()) w->parentWidget()->layout()->removeWidget(w);
    return w;
}

template <typename T>
T* named(T* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QLineEdit* edit(QWidget* parent, const char* name) { return named(new QLineEdit(parent), name); }

// A digits-only box: a whole number, no sign.
QLineEdit* digits(QWidget* parent, const char* name) {
    auto* e = edit(parent, name);
    e->setValidator(new QIntValidator(0, INT_MAX, e));
    return e;
}

ToggleSwitch* toggle(QWidget* parent, const char* name) {
    auto* sw = named(new ToggleSwitch(parent), name);
    sw->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return sw;
}

QComboBox* combo(QWidget* parent, const char* name, std::initializer_list<const char*> items) {
    auto* c = named(new QComboBox(parent), name);
    for (const char* item : items) c->addItem(u8(item));
    return c;
}

QPlainTextEdit* memo(QWidget* parent, const char* name) { return named(new QPlainTextEdit(parent), name); }

// One row: the frame's label when it made one, else the caption text.
void row(QWidget* page, const char* frameLabel, const char* text, QWidget* field) {
    pageForm(page)->addRow(caption(page, frameLabel, text), field);
}

// A block of its own (heading, list, memo) above the form's rows.
void block(QWidget* page, QWidget* w) { pageForm(page)->addRow(w); }

// --- the pages ---------------------------------------------------------------------

void buildFiles(QWidget& window) {
    QWidget* subory = window.findChild<QWidget*>(QStringLiteral("cardSubory"));
    if (auto* e = window.findChild<QLineEdit*>(QStringLiteral("editRepeatTime"))) e->setValidator(new QIntValidator(0, INT_MAX, e));
    row(subory, "labelDelInput", nullptr, toggle(subory, "swDel"));
    row(subory, "labelReleaseInput", nullptr, toggle(subory, "swRelease"));
    row(subory, "labelCopyInput", nullptr, toggle(subory, "swCopy"));
    row(subory, "labelDelInfo", nullptr, toggle(subory, "swRemoveInfo"));
    row(subory, nullptr, "Čakanie na info [ms]", edit(subory, "editTimeInfo"));
    row(subory, "labelStartUpDelay", nullptr, edit(subory, "editDelay"));
    row(subory, "labelInputTimer", nullptr, edit(subory, "editPTlac"));

    QWidget* tcp = window.findChild<QWidget*>(QStringLiteral("cardTcpServer"));
    row(tcp, "labelUseTcpListener", nullptr, toggle(tcp, "swUseTcp"));
    auto* address = edit(tcp, "editTcpServerAddress");
    address->setReadOnly(true);
    row(tcp, "labelListenerAddres", nullptr, address);
    row(tcp, "labelListenerPort", nullptr, digits(tcp, "editTcpServerPort"));
    row(tcp, "labelListenerInactivity", nullptr, digits(tcp, "editTcpMaxTimeout"));
    row(tcp, "labelListenerTimeout", nullptr, digits(tcp, "editTcpServerRead"));
    row(tcp, nullptr, "Uvítacia správa", toggle(tcp, "swTcpWelcomeMsg"));
    row(tcp, "labelFilterAddress", nullptr, toggle(tcp, "swFilterTcp"));
    auto* peers = named(new QTreeWidget(tcp), "listViewTcpServer");
    peers->setColumnCount(2);
    peers->setHeaderLabels({u8("Povolená"), u8("IP adresa")});
    peers->setRootIsDecorated(false);
    peers->setMinimumHeight(120);
    block(tcp, peers);
}

void buildConnect(QWidget& window) {
    QWidget* serial = window.findChild<QWidget*>(QStringLiteral("cardSerial"));
    auto* port = combo(serial, "comboComPort", {});
    port->setPlaceholderText(QStringLiteral("COMx"));
    row(serial, "labelPort", nullptr, port);
    row(serial, nullptr, "Rýchlosť [Bd]", combo(serial, "comboBaud", {"57600", "115200", "230400"}));
    row(serial, "labelDtr", nullptr, toggle(serial, "swDtr"));
    row(serial, nullptr, "RTS/CTS", toggle(serial, "swRts"));
    row(serial, "labelUsb", nullptr, toggle(serial, "swUsb"));
    row(serial, nullptr, "Zápis - konštanta [ms]", edit(serial, "editComWConst"));
    row(serial, nullptr, "Zápis - násobiteľ [ms]", edit(serial, "editComWMult"));
    row(serial, nullptr, "Čítanie - konštanta [ms]", edit(serial, "editComRConst"));
    row(serial, nullptr, "Čítanie - násobiteľ [ms]", edit(serial, "editComRMult"));
    row(serial, nullptr, "Čítanie - interval [ms]", edit(serial, "editComRInter"));
    row(serial, nullptr, "Potvrdiť zatvorenie", toggle(serial, "swCanClose"));

    QWidget* message = window.findChild<QWidget*>(QStringLiteral("cardMessage"));
    row(message, "labelMsgId", nullptr, edit(message, "editMsgId"));
    row(message, "labelAppId", nullptr, edit(message, "editAppId"));

    QWidget* test = window.findChild<QWidget*>(QStringLiteral("cardTest"));
    row(test, nullptr, "Port", digits(test, "editTcpPort"));
    row(test, nullptr, "Pripojenie [ms]", digits(test, "editTcpConTime"));
    row(test, nullptr, "Čítanie [ms]", digits(test, "editTcpReadTime"));
}

void buildId(QWidget& window) {
    QWidget* id = window.findChild<QWidget*>(QStringLiteral("cardIdId"));
    if (auto* pass = window.findChild<QLineEdit*>(QStringLiteral("editCertPass"))) pass->setEchoMode(QLineEdit::Password);
    auto* timeout = taken<QLineEdit>(window, "editHttpResTime");
    timeout->setValidator(new QIntValidator(0, INT_MAX, timeout));
    row(id, nullptr, "Čakanie na odpoveď [ms]", timeout);
    row(id, "labelException", nullptr, taken<QWidget>(window, "swException"));
    row(id, "labelOfflineMsg", nullptr, toggle(id, "swOfflineMsgs"));
    row(id, nullptr, "Testovacie prostredie", toggle(id, "swEkasaTest"));
    row(id, "labelPortable", nullptr, taken<QWidget>(window, "swPortable"));
    row(id, "labelPayer", nullptr, taken<QWidget>(window, "swPayer"));
    auto* auth = memo(id, "memoAuth");
    auth->setReadOnly(true);
    auto* head = memo(id, "memoHead");
    head->setReadOnly(true);
    auto* memos = new QWidget(id);
    auto* pair = new QHBoxLayout(memos);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->addWidget(auth);
    pair->addWidget(head);
    block(id, memos);
}

void buildExpert(QWidget& window) {
    QWidget* expert = window.findChild<QWidget*>(QStringLiteral("cardExpert"));
    row(expert, "labelLang", nullptr, taken<QWidget>(window, "comboLang"));
    row(expert, nullptr, "Štýl", taken<QWidget>(window, "comboStyle"));
    row(expert, "labelAccessControl", nullptr, toggle(expert, "swAccessControl"));
    row(expert, "labelDeleteControl", nullptr, toggle(expert, "swDeleteControl"));
    row(expert, nullptr, "Zobrazovať chyby", toggle(expert, "swShowMsg"));
    row(expert, "labelDebug", nullptr, toggle(expert, "swDebug"));
    row(expert, nullptr, "DEAS", toggle(expert, "swDeas"));
    row(expert, nullptr, "EPSON", toggle(expert, "swEpson"));
    row(expert, nullptr, "Zmazať ESC I", toggle(expert, "swDelEscI"));
    row(expert, nullptr, "Uvoľniť socket", taken<QWidget>(window, "swReleaseSocket"));
    row(expert, "labelKirsa", nullptr, toggle(expert, "swKirsa"));
    expert->findChild<QWidget*>(QStringLiteral("swKirsa"))->hide();
    window.findChild<QWidget*>(QStringLiteral("labelKirsa"))->hide();
    row(expert, "labelCalcSum", nullptr, taken<QWidget>(window, "swCalcSum"));
    row(expert, "labelDefFormat", nullptr, taken<QWidget>(window, "swDefFormat"));
    auto* price = taken<QComboBox>(window, "CB_PdmJc");
    auto* quantity = taken<QComboBox>(window, "CB_PdmCount");
    for (auto* c : {price, quantity}) c->addItems({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
    row(expert, "LabelFormJc", nullptr, price);
    row(expert, "LabelFormMn", nullptr, quantity);
    row(expert, "LabelEditEsci", nullptr, taken<QWidget>(window, "editEsci"));
    row(expert, nullptr, "Priorita", combo(expert, "rgroupPriority", {"Low", "Normal", "High"}));
    row(expert, "labelDrawer", nullptr,
        combo(expert, "comboDrawer", {"EPSON 4-2", "EPSON 4-5", "STAR 4-2", "STAR 4-5", "Zadané ručne"}));
    // The precision lists follow the fixed-formatting switch.
    auto* fixed = window.findChild<ToggleSwitch*>(QStringLiteral("swDefFormat"));
    QObject::connect(fixed, &QAbstractButton::toggled, price, [price, quantity](bool on) {
        price->setEnabled(on);
        quantity->setEnabled(on);
    });
}

}  // namespace

QFormLayout* pageForm(QWidget* card) {
    const QString name = card->objectName() + QStringLiteral("Form");
    if (auto* existing = child(card, name)) return static_cast<QFormLayout*>(existing->layout());
    auto* holder = new QWidget(card);
    holder->setObjectName(name);
    auto* form = new QFormLayout(holder);
    form->setContentsMargins(0, 0, 0, 0);
    // Edits grow with the page; switches and lists keep their own width.
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    QBoxLayout* column = columnOf(card);
    column->insertWidget(insertIndex(column, child(card, card->objectName() + QStringLiteral("Buttons"))), holder);
    return form;
}

QBoxLayout* pageButtonRow(QWidget* card) {
    const QString name = card->objectName() + QStringLiteral("Buttons");
    if (auto* existing = child(card, name)) return static_cast<QBoxLayout*>(existing->layout());
    auto* holder = new QWidget(card);
    holder->setObjectName(name);
    auto* buttons = new QHBoxLayout(holder);
    buttons->setContentsMargins(0, 0, 0, 0);
    QBoxLayout* column = columnOf(card);
    column->insertWidget(insertIndex(column, nullptr), holder);
    return buttons;
}

void buildSettingsPages(QWidget& window) {
    for (auto* sw : window.findChildren<ToggleSwitch*>()) sw->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    buildFiles(window);
    buildConnect(window);
    buildId(window);
    buildExpert(window);
}

}  // namespace orvik::zk7300::gui
