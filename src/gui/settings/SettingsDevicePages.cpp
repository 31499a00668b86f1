/*
 * Drives the settings pages that deal with devices, identity data and receipt texts: it adds a few
 * controls, connects handlers by object name and runs tests, imports and mode changes against the
 * model. Construction adds the controls before connecting them, since handlers and event filters
 * are attached by lookup. Afterwards clicks start operations, while the event filter fills emptied
 * fields, refreshes the ports and remembers the last used memo and address edit. insertSequence
 * and addPeer rely on those two, because the click that starts them may already have moved the
 * focus. Link tests, CHDU writes and mode switches run under a busy cursor.
 */
#include "gui/settings/SettingsDevicePages.h"
#include "gui/settings/SettingsBindings.h"

#include "config/BusinessEntities.h"
#include "config/PrinterConfig.h"
#include "ekasa/Identity.h"
#include "foundation/Certificates.h"
#include "foundation/FmException.h"
#include "foundation/OpenSSLv2.h"
#include "foundation/Utils.h"
#include "gui/common/Dialogs.h"
#include "gui/settings/SettingsControls.h"
#include "gui/settings/SettingsPages.h"
#include "gui/settings/SettingsWindow.h"
#include "gui/common/TextBridge.h"
#include "model/ModelPort.h"
#include "foundation/SerialLine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QToolButton>
#include <QTreeWidget>

#include <arpa/inet.h>

#include <array>

namespace orvik::zk7300::gui {

namespace {

const char* const kBoxCaption = "QK7300WS";
constexpr int16_t kNotANumber = -507;

// Reads the bytes as UTF-8. Texts of exceptions and printer statuses go through fromAnsi instead,
// so the two conversions must not be exchanged.
QString utf8(const std::string& text) { return QString::fromStdString(text); }

// The numeric fields whose emptied text goes back to the default.
const char* const kNumericFields[] = {
    "editComWConst",  "editComWMult",      "editComRConst",     "editComRMult", "editComRInter", "editMoxaPort",
    "editMoxaIT",     "editMoxaWT",        "editMoxaRT",        "editTcpPort",  "editTcpConTime", "editTcpReadTime",
    "editDelay",      "editPTlac",         "editTimeInfo",      "editRepeatTime", "editTcpServerPort",
    "editTcpMaxTimeout", "editTcpServerRead", "editDph1",       "editDph2",     "editDphFree",   "editDph1O",
    "editDph2O",      "editDph3",          "editDph3O",         "editDph1N",    "editDph2N",     "editDph3N",
    "editMailPort",   "editMailTime"};

// serialDefaults sets these to 1000. They are listed in kNumericFields too, so one that is merely
// emptied gets the window's default for that field instead.
const char* const kSerialTimeouts[] = {"editComWConst", "editComWMult", "editComRConst", "editComRMult",
                                       "editComRInter"};
// At most one of these is meant to be on: handshakeClicked walks this list and clears the others.
const char* const kHandshakeSwitches[] = {"swDtr", "swRts", "swUsb"};

// Shows the busy cursor while a synchronous printer operation runs.
class BusyCursor {
public:
    // Qt keeps override cursors on a stack, so each set needs its restore. Doing that in the
    // destructor keeps the pair balanced also when the model call throws.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// A button disabled for the length of a test.
class DisabledWhile {
public:
    // A null widget is accepted, as a lookup by name may find nothing.
    explicit DisabledWhile(QWidget* w) : w_(w) {
        if (w_) w_->setEnabled(false);
    }
    // Enables the widget whatever its state was before, so the guard suits only a widget that was
    // enabled at the start.
    ~DisabledWhile() {
        if (w_) w_->setEnabled(true);
    }
    DisabledWhile(const DisabledWhile&) = delete;
    DisabledWhile& operator=(const DisabledWhile&) = delete;

private:
    // A QPointer turns null when its widget is destroyed, which can happen while a message box
    // runs its own event loop inside the guarded scope; the destructor then touches nothing.
    QPointer<QWidget> w_;
};

QString statusText(int code) {
    const auto& texts = be::printerStatusTexts();
    // A code absent from the table still yields a text: the unknown-status phrase followed by the
    // number, so an unlisted status stays identifiable.
    auto it = texts.find(code);
    if (it != texts.end()) return fromAnsi(it->second);
    return tr8("unknownPrinterStatus", "Unknown printer status") + QStringLiteral(" ") + QString::number(code);
}

// The first element of that local name (any namespace prefix) below `node`.
pugi::xml_node findElement(pugi::xml_node node, std::string_view name) {
    // Searches depth first in document order: a child is compared before its own descendants, and
    // its whole subtree before the next sibling.
    for (pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        std::string_view full = child.name();
        const auto colon = full.find(':');
        // Only the part after the first colon is compared, so both "x:CertificateAlias" and
        // "CertificateAlias" match the name "CertificateAlias".
        if ((colon == std::string_view::npos ? full : full.substr(colon + 1)) == name) return child;
        if (pugi::xml_node found = findElement(child, name)) return found;
    }
    // Nothing found gives an empty node, not an error; pugixml lets the caller ask it for its text
    // and answers with an empty string.
    return {};
}

QString fieldText(const SettingsWindow& window, const char* name) {
    // A missing control reads the same as an empty edit; the caller cannot tell the two apart.
    auto* edit = window.control<QLineEdit>(name);
    return edit ? edit->text() : QString();
}

std::string certificateAlias(const EKasa::Auth& auth) {
    pugi::xml_document doc;
    const std::string xml = auth.authenticationXml();
    // XML that cannot be parsed gives an empty alias, so authDataLines still writes its line and
    // goes on.
    if (!doc.load_string(xml.c_str())) return {};
    // The pointer from get() belongs to doc; the returned string copies the characters before doc
    // is destroyed.
    return findElement(doc, "CertificateAlias").text().get();
}

}  // namespace

// --- pure rules ------------------------------------------------------------------------

bool isPeerAddress(const QString& text) {
    // The text is judged as typed, without trimming: a host name or an address with a space in
    // front is refused, and so is empty text.
    const std::string address = text.toStdString();
    if (address.empty() || address.size() > 64) return false;
    // Sixteen bytes hold the longer of the two results, an IPv6 address; IPv4 needs four. The
    // bytes are not used, only the return value, which is 1 for a valid address.
    unsigned char buffer[16];
    return inet_pton(AF_INET, address.c_str(), buffer) == 1 || inet_pton(AF_INET6, address.c_str(), buffer) == 1;
}

// swDtr takes precedence: (true, true) gives 0, (false, true) gives 1 and (false, false) gives 2.
int serialHandshake(bool dtr, bool rts) { return dtr ? 0 : rts ? 1 : 2; }

// Keeps the timeout between 2000 and 60000: empty text and "1500" become "2000", "90000" becomes
// "60000", and "2500" comes back as typed. Text that is no number is returned unchanged, so the
// user's entry is not replaced.
QString responseTimeoutText(const QString& text) {
    if (text.isEmpty()) return QStringLiteral("2000");
    bool ok = false;
    // Parsed as 64 bits so that a number too large for int, such as 3000000000, is still
    // recognised and cut to the upper limit.
    const qlonglong value = text.toLongLong(&ok);
    if (!ok) return text;
    if (value > 60000) return QStringLiteral("60000");
    if (value < 2000) return QStringLiteral("2000");
    return text;
}

// Turns a row of the sequence list into text. The two tables run in parallel, and for each index
// exactly one of them holds an entry: rows 4 to 7 are fixed, the others name the edit whose text
// is used. Row 8, for example, reads editCut. The rows must keep the order of the items that
// addControls puts into comboCustomSeq.
QString sequenceText(int index, const std::function<QString(const char*)>& fieldText) {
    static const std::array<const char*, 10> fields = {
        "editNormalFont", "editBoldFont", "editHighFont", "editInitSeq", nullptr, nullptr, nullptr, nullptr, "editCut",
        "editOpenDrw"};
    static const std::array<const char*, 10> fixed = {nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      "0x1B,0x70,0x30,0x14,0x96",
                                                      "0x1B,0x70,0x31,0x14,0x96",
                                                      "0x1B,0x07,0x14,0x0A,0x07",
                                                      "0x1A",
                                                      nullptr,
                                                      nullptr};
    // Covers -1, the index of a combo box without a selection, as well as rows past the tables;
    // both give empty text.
    if (index < 0 || index >= static_cast<int>(fields.size())) return {};
    if (fixed[index]) return QString::fromLatin1(fixed[index]);
    return fieldText(fields[index]);
}

// Country, municipality and street are written even when empty; the other three lines appear only
// when they have a value. authDataLines uses this for both the unit's and the company's address.
QStringList addressLines(const EKasa::PhysicalAddress& address) {
    QStringList lines;
    lines << QStringLiteral("Krajina: ") + utf8(address.country());
    lines << QStringLiteral("Mesto: ") + utf8(address.municipality());
    lines << QStringLiteral("Ulica: ") + utf8(address.streetName());
    if (!address.buildingNumber().empty()) lines << QString::fromUtf8("Číslo budovy: ") + utf8(address.buildingNumber());
    if (!address.postalCode().empty()) lines << QString::fromUtf8("PSČ: ") + utf8(address.postalCode());
    if (!address.propertyRegistrationNumber().empty())
        lines << QStringLiteral("RegNum: ") + utf8(address.propertyRegistrationNumber());
    return lines;
}

QStringList authDataLines(const EKasa::Auth& auth) {
    QStringList lines;
    lines << QString::fromUtf8("Vstupné údaje sú platné") << QString::fromUtf8("Autentifikačné data:");
    lines << QStringLiteral("CertificateAlias: ") + utf8(certificateAlias(auth));
    // Opens the store anew from the authentication data. It has to stay alive while the dates,
    // subject and issuer below are read from it.
    const auto store = EKasa::openPkcs12(auth.readAuthData());
    lines << QString::fromUtf8("Začiatok platnosti certifikátu: ") + fromAnsi(formatDateLong(certificateNotBefore(*store)));
    lines << QString::fromUtf8("Koniec platnosti certifikátu: ") + fromAnsi(formatDateLong(certificateNotAfter(*store)));
    for (const auto& [name, value] : certificateSubject(*store)) lines << utf8(name) + QStringLiteral(" ") + utf8(value);
    for (const auto& [name, value] : certificateIssuer(*store)) lines << utf8(name) + QStringLiteral(" ") + utf8(value);
    lines << QString();
    lines << QString::fromUtf8("Identifikačné data:");
    const auto identity = auth.identity();
    // Without an identity the list ends after the heading, so the certificate part is still shown.
    if (!identity) return lines;
    lines << QStringLiteral("ICO: ") + utf8(identity->ico());
    lines << QStringLiteral("DIC: ") + utf8(identity->dic());
    if (identity->hasIcDph()) lines << QStringLiteral("ICDPH: ") + utf8(identity->icDph());
    lines << QStringLiteral("Organization unit:");
    const auto& unit = identity->organizationUnit();
    lines << QStringLiteral("CRC: ") + utf8(unit.cashRegisterCode());
    lines << QString::fromUtf8("Názov: ") + utf8(unit.name());
    lines << QString::fromUtf8("Typ tlačiarne: ") + (identity->isPortable() ? QStringLiteral("Portable") : QStringLiteral("Standard"));
    // The unit's address is written only for a cash register that is not portable. The company's
    // address below is written in both cases.
    if (!identity->isPortable()) lines << addressLines(unit.physicalAddress());
    lines << QString::fromUtf8("Názov firmy: ") + utf8(identity->corporateBodyFullName());
    lines << addressLines(identity->physicalAddress());
    return lines;
}

// --- the unit --------------------------------------------------------------------------

SettingsDevicePages::SettingsDevicePages(SettingsWindow& window, Services services)
    : QObject(&window), window_(window), services_(std::move(services)) {
    // When the caller supplies no file chooser, this object creates and owns a Qt one.
    // services_.files is only a plain pointer, so ownChooser_ has to live as long as it is used.
    if (!services_.files) {
        ownChooser_ = std::make_unique<QtFileChooser>();
        services_.files = ownChooser_.get();
    }
    // Comes first because the two steps after it look controls up by name: the address edits
    // created here become lastIpEdit_ and get their event filter in connectControls.
    addControls();
    lastIpEdit_ = window_.control<QLineEdit>("editTcpIpv4");
    connectControls();
}

SettingsDevicePages::~SettingsDevicePages() = default;

// The controls of these pages that hold no setting: the peer address edits, the test
// mode display and the sequence list; the serial defaults button to its sub-page.
void SettingsDevicePages::addControls() {
    // Each of the three creating blocks first checks that its page exists and its control does
    // not, so a control already there is not added a second time.
    if (QWidget* tcp = window_.control<QWidget>("cardTcpServer"); tcp && !window_.control<QLineEdit>("editTcpIpv4")) {
        for (const char* name : {"editTcpIpv4", "editTcpIpv6"}) {
            auto* edit = new QLineEdit(tcp);
            edit->setObjectName(QString::fromLatin1(name));
            pageForm(tcp)->addRow(QString::fromLatin1(name == std::string_view("editTcpIpv4") ? "IPv4" : "IPv6"), edit);
        }
    }
    if (QWidget* expert = window_.control<QWidget>("cardExpert"); expert && !window_.control<QWidget>("swTest")) {
        auto* sw = new ToggleSwitch(expert);
        sw->setObjectName(QStringLiteral("swTest"));
        sw->setCheckable(true);
        // It shows the mode; the button switches it.
        sw->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Closes the keyboard way as well: without focus the space key cannot toggle the switch.
        // Its state comes only from updateTestModeButton.
        sw->setFocusPolicy(Qt::NoFocus);
        pageForm(expert)->addRow(QStringLiteral("TEST"), sw);
    }
    if (QWidget* texts = window_.control<QWidget>("cardHeaderFooter"); texts && !window_.control<QComboBox>("comboCustomSeq")) {
        auto* seq = new QComboBox(texts);
        seq->setObjectName(QStringLiteral("comboCustomSeq"));
        // Ten items in the row order of sequenceText; the position is the index passed to it. The
        // last one has to remain the custom drawer entry, since insertSequence recognises it by
        // being last.
        for (const char* item : {"NORMAL", "BOLD", "HIGH", "PRN INIT", "OPEN DRW. EPSON 4-2", "OPEN DRW. EPSON 4-5",
                                 "OPEN DRW. STAR 4-2", "OPEN DRW. STAR 4-5", "CUTTER", "OPEN DRW. Custom"})
            seq->addItem(QString::fromLatin1(item));
        // Starts with no selection, so the box does not suggest that a sequence has already been
        // inserted.
        seq->setCurrentIndex(-1);
        pageForm(texts)->addRow(QStringLiteral("Pridaj sekvenciu"), seq);
    }
    if (auto* dtr = window_.control<QWidget>("swDtr"))
        dtr->setToolTip(tr8("dtrNoEffect", "DTR/DSR: kept in the settings; a serial link on Linux has no DTR/DSR handshake"));
    auto* defaults = window_.control<QPushButton>("btnDefault");
    if (QWidget* serial = window_.control<QWidget>("cardSerial"); serial && defaults && defaults->parentWidget() != serial) {
        // Taken out of the old layout before the move, so that layout keeps no item for it.
        // Changing the parent hides a widget in Qt, hence the show() at the end.
        if (QLayout* old = defaults->parentWidget()->layout()) old->removeWidget(defaults);
        defaults->setParent(serial);
        pageButtonRow(serial)->addWidget(defaults);
        defaults->show();
    }
}

void SettingsDevicePages::connectControls() {
    // A name that finds no control is skipped without a message. With this as the context object,
    // the connection ends when this object is destroyed.
    auto click = [this](const char* name, auto handler) {
        if (auto* b = window_.control<QAbstractButton>(name)) connect(b, &QAbstractButton::clicked, this, handler);
    };
    auto watch = [this](const char* name) {
        if (auto* w = window_.control<QWidget>(name)) w->installEventFilter(this);
    };
    // Connection page.
    click("btnTestSerial", [this] { testSerial(); });
    click("btnTestTcp", [this] { testTcp(); });
    click("btnMoxaTest", [this] { testPreparation(); });
    click("btnRegisterMsg", [this] { registerMessage(); });
    click("swConnected", [this] { connectedSwitchClicked(); });
    click("btnDefault", [this] { serialDefaults(); });
    for (const char* name : kHandshakeSwitches)
        if (auto* sw = window_.control<QAbstractButton>(name))
            connect(sw, &QAbstractButton::clicked, this, [this, sw] { handshakeClicked(sw); });
    watch("comboComPort");
    // These fields have no branch of their own in the event filter; when one loses the focus it
    // falls through to numericFieldLeft.
    for (const char* name : kNumericFields) watch(name);
    // Bill channel page.
    for (const char* name : {"btnInputDial", "btnOutputDial", "btnInfoDial"})
        click(name, [this, name] { choosePath(name); });
    click("btnAddIp", [this] { addPeer(); });
    click("btnDeleteIp", [this] { deletePeer(); });
    if (auto* list = window_.control<QTreeWidget>("listViewTcpServer"))
        connect(list, &QTreeWidget::itemChanged, this, [](QTreeWidgetItem* item, int column) {
            // Only the check box column matters. Setting the caption raises itemChanged again for
            // the same column; the comparison with the current text ends that second call instead
            // of looping.
            if (column != 0) return;
            const QString caption = item->checkState(0) == Qt::Checked ? QString::fromUtf8("Áno") : QStringLiteral("Nie");
            if (item->text(0) != caption) item->setText(0, caption);
        });
    watch("editTcpIpv4");
    watch("editTcpIpv6");
    // Identity page.
    // The two XML files start from the output folder of the bill channel page.
    auto chooseXml = [this](const char* title, const char* field) {
        // Cancelling the dialog returns no value and leaves the field as it was.
        if (auto chosen = services_.files->chooseFile(&window_, QString::fromUtf8(title), fieldText(window_, "editOutputPath"),
                                                      QStringLiteral("XML files (*.xml)")))
            if (auto* e = window_.control<QLineEdit>(field)) e->setText(*chosen);
    };
    // The helper is captured by copy, since it is a local of this method and is gone by the time a
    // click arrives.
    click("btnListAuth", [chooseXml] { chooseXml("Cesta k autentifikačnému XML súboru", "editAuthPath"); });
    click("btnListIdentify", [this, chooseXml] {
        chooseXml("Cesta k identifikačnému XML súboru", "editIdPath");
        dropFocus();
    });
    click("btnLoadImport", [this] { loadImport(); });
    click("btnWriteImport", [this] { writeImport(); });
    click("btnRefreshAuth", [this] { refreshAuth(); });
    watch("editHttpResTime");
    // Expert page.
    click("btnSetTest", [this] { switchTestMode(); });
    click("btnTestDrawer", [this] { testDrawer(); });
    click("swDefFormat", [this] { formatSwitchClicked(); });
    click("swDelEscI", [this] { formatSwitchClicked(); });
    // Watched for its Show event, which makes the filter read the test mode each time the card
    // appears.
    if (auto* expert = window_.control<QWidget>("cardExpert")) expert->installEventFilter(this);
    // Receipt texts page.
    watch("memoCustomHeader");
    watch("memoCustomFooter");
    watch("editOutWidth");
    watch("editSumOutWidth");
    // activated is emitted for the user's choice only, also when the same item is picked again.
    // The same sequence can therefore be inserted repeatedly, and setting the index in code
    // inserts nothing.
    if (auto* seq = window_.control<QComboBox>("comboCustomSeq"))
        connect(seq, &QComboBox::activated, this, [this](int index) { insertSequence(index); });
}

// Decides by the object name and the kind of event. Nothing is consumed: the base class returns
// false, so the widget gets its event after the work here is done.
bool SettingsDevicePages::eventFilter(QObject* watched, QEvent* event) {
    const QString name = watched->objectName();
    if (event->type() == QEvent::FocusIn) {
        if (name == QLatin1String("comboComPort")) refreshPorts();
        if (name == QLatin1String("memoCustomHeader") || name == QLatin1String("memoCustomFooter"))
            lastMemo_ = qobject_cast<QPlainTextEdit*>(watched);
    } else if (event->type() == QEvent::FocusOut) {
        // The cast is null for the memos and the port combo box, so their loss of focus changes
        // nothing.
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (edit) {
            if (name == QLatin1String("editTcpIpv4") || name == QLatin1String("editTcpIpv6")) {
                // Remembered on leaving, because clicking the add button can take the focus away
                // before addPeer runs.
                lastIpEdit_ = edit;
            } else if (name == QLatin1String("editHttpResTime")) {
                edit->setText(responseTimeoutText(edit->text()));
            } else if (name == QLatin1String("editOutWidth") || name == QLatin1String("editSumOutWidth")) {
                // Only an emptied width is replaced, 40 for editOutWidth and 27 for
                // editSumOutWidth; other text stays unchecked here.
                if (edit->text().isEmpty())
                    edit->setText(name == QLatin1String("editOutWidth") ? QStringLiteral("40") : QStringLiteral("27"));
            } else {
                // Whatever watched line edit is left at this point counts as a numeric field. A
                // newly watched edit needs its own branch above unless an empty text should become
                // the window's default.
                numericFieldLeft(edit);
            }
        }
    } else if (event->type() == QEvent::Show && name == QLatin1String("cardExpert")) {
        updateTestModeButton();
    }
    return QObject::eventFilter(watched, event);
}

void SettingsDevicePages::box(const QString& text) { Dialogs::get().information(QString::fromLatin1(kBoxCaption), text); }

// True means that the caller has to stop; the user has already been told, so the caller shows
// nothing more.
bool SettingsDevicePages::refusedWhileSaving() {
    if (!window_.isSaving()) return false;
    box(tr8("stillSaving", "Please wait until saving is finished"));
    return true;
}

void SettingsDevicePages::dropFocus() {
    // Clearing the focus sends FocusOut to the widget, so an emptied watched field gets its
    // default through the event filter.
    if (QWidget* focused = window_.focusWidget()) focused->clearFocus();
}

// --- connection page -------------------------------------------------------------------

namespace {

// The whole number of a field; FmException naming the field otherwise.
int32_t fieldNumber(const SettingsWindow& window, const char* name) {
    auto* edit = window.control<QLineEdit>(name);
    // A control that does not exist gives the window's default, not an exception; only text that
    // was really entered can be refused.
    if (!edit) return window.fieldDefault(QString::fromLatin1(name));
    bool ok = false;
    // " 9100 " gives 9100. Empty text, "91x0" and values beyond the int range leave ok false and
    // lead to the exception, which quotes the untrimmed text.
    const int value = edit->text().trimmed().toInt(&ok);
    if (!ok)
        throw FmException(kNotANumber, toAnsi(tr8("fieldNotNumber", "The field does not hold a whole number:") +
                                              QStringLiteral(" ") + QString::fromLatin1(name) + QStringLiteral(" (\"") +
                                              edit->text() + QStringLiteral("\")")));
    return value;
}

bool switchOn(const SettingsWindow& window, const char* name) {
    auto* sw = window.control<QAbstractButton>(name);
    // A missing switch counts as off.
    return sw && sw->isChecked();
}

void commonTestOptions(const SettingsWindow& window, PrinterConfig& config) {
    config.releaseSocket = false;
    config.canCloseMessage = switchOn(window, "swCanClose");
    // Throws when editTimeInfo holds no number. Both builders call this helper first, so that
    // field is reported ahead of the link's own.
    config.infoTimeout = fieldNumber(window, "editTimeInfo");
}

}  // namespace

ComPrinterConfig SettingsDevicePages::serialTestConfig() const {
    ComPrinterConfig config;
    commonTestOptions(window_, config);
    if (auto* port = window_.control<QComboBox>("comboComPort")) config.portName = toAnsi(port->currentText());
    // The rate used when the combo box is missing, has no selection or shows empty text. A
    // nonempty text must be a whole number, otherwise the test stops here.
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
    // If both switches should be on, DTR decides and the value is 0. USB is a flag of its own and
    // does not affect the handshake.
    config.handshake = serialHandshake(switchOn(window_, "swDtr"), switchOn(window_, "swRts"));
    config.usb = switchOn(window_, "swUsb");
    return config;
}

TcpPrinterConfig SettingsDevicePages::tcpTestConfig() const {
    // Fields are read from top to bottom and the first bad one throws, so the user hears of one
    // field at a time. The host is passed on without a check.
    TcpPrinterConfig config;
    commonTestOptions(window_, config);
    config.host = toAnsi(fieldText(window_, "editTcpIp"));
    config.port = fieldNumber(window_, "editTcpPort");
    config.connectTimeout = fieldNumber(window_, "editTcpConTime");
    config.readTimeout = fieldNumber(window_, "editTcpReadTime");
    return config;
}

// Runs one link test for the button of that name. Saving and a missing model end it before
// anything is disabled or read; after that the configuration is built, handed to the model and
// dropped on return.
void SettingsDevicePages::testLink(const char* button, const std::function<std::unique_ptr<PrinterConfig>()>& build) {
    if (refusedWhileSaving()) return;
    bll::ModelPort* model = window_.model();
    if (!model) return;
    DisabledWhile disabled(window_.control<QWidget>(button));
    try {
        // Built inside the try block, so a field that is not a number is shown by the catch below
        // and the model is not called.
        const std::unique_ptr<PrinterConfig> config = build();
        int status = 0;
        {
            // The inner block restores the cursor before the box opens, so the user does not
            // answer a box under the wait cursor.
            BusyCursor busy;
            status = model->testPrinterConnection(config.get());
        }
        box(statusText(status));
    } catch (const FmException& e) {
        box(fromAnsi(e.what()));
    }
}

void SettingsDevicePages::testSerial() {
    // The configuration is a temporary of the derived type; clone passes a copy to testLink, which
    // owns it through the base type during the call.
    testLink("btnTestSerial", [this] { return serialTestConfig().clone(); });
}

void SettingsDevicePages::testTcp() {
    testLink("btnTestTcp", [this] { return tcpTestConfig().clone(); });
}

void SettingsDevicePages::testPreparation() {
    bll::ModelPort* model = window_.model();
    if (!model) return;
    try {
        // No field is read and no configuration is passed: the model prepares the CHDU by itself.
        // The outcome arrives as a status code or as an FmException.
        int status = 0;
        {
            BusyCursor busy;
            status = model->prepareChdu();
        }
        box(statusText(status));
    } catch (const FmException& e) {
        box(fromAnsi(e.what()));
    }
}

void SettingsDevicePages::registerMessage() {
    bll::ModelPort* model = window_.model();
    if (!model) return;
    // Held in locals because the model receives bare pointers, which must stay valid for the whole
    // call.
    const std::string name = toAnsi(fieldText(window_, "editMsgId"));
    const std::string title = toAnsi(fieldText(window_, "editAppId"));
    const uint32_t id = model->registerWindowMessage(name.c_str(), title.c_str());
    // Zero means that the registration failed; any other value is the message number shown to the
    // user.
    if (id != 0)
        box(tr8("msgRegWNum", "Message registered with number:") + QString::number(id));
    else
        box(tr8("msgFailedToReg", "Message registration failed"));
}

void SettingsDevicePages::connectedSwitchClicked() {
    auto* sw = window_.control<QAbstractButton>("swConnected");
    if (!sw) return;
    // The click has already flipped the switch: it was on when it is off now.
    const bool wasOn = !sw->isChecked();
    auto checked = [this](const char* name) {
        auto* b = window_.control<QToolButton>(name);
        return b && b->isChecked();
    };
    // The message page has a flag of its own, so the connection type is left alone there.
    if (checked("btnMessage")) {
        window_.messages().use = !wasOn;
    } else if (wasOn) {
        // Turning off sets -1 regardless of the page. Turning on takes 1 for TCP, 3 for Moxa and 0
        // when neither button is checked.
        window_.setConnectionType(-1);
    } else if (checked("btnTcpIp")) {
        window_.setConnectionType(1);
    } else if (checked("btnMoxa")) {
        window_.setConnectionType(3);
    } else {
        window_.setConnectionType(0);
    }
    // Called last, once the flag or type has its new value, so the switch is updated from that and
    // not from the click alone.
    window_.updateConnectedSwitch();
}

void SettingsDevicePages::handshakeClicked(QWidget* clicked) {
    auto* sw = qobject_cast<QAbstractButton*>(clicked);
    // Turning a switch off needs no further work, so all three may be off. Turning one on clears
    // the rest; setChecked emits no clicked, so this handler is not entered again.
    if (!sw || !sw->isChecked()) return;
    for (const char* name : kHandshakeSwitches)
        if (auto* other = window_.control<QAbstractButton>(name); other && other != sw) other->setChecked(false);
}

void SettingsDevicePages::serialDefaults() {
    for (const char* name : kSerialTimeouts)
        if (auto* e = window_.control<QLineEdit>(name)) e->setText(QStringLiteral("1000"));
    // Set directly, without clicks, so handshakeClicked does not help here: the list itself has to
    // leave at most one switch on. It results in handshake 1.
    const std::pair<const char*, bool> switches[] = {{"swUsb", false}, {"swDtr", false}, {"swRts", true}};
    for (const auto& [name, on] : switches)
        if (auto* sw = window_.control<QAbstractButton>(name)) sw->setChecked(on);
    // Picks the second rate in the list; a list with fewer than two entries keeps its selection.
    if (auto* baud = window_.control<QComboBox>("comboBaud"); baud && baud->count() > 1) baud->setCurrentIndex(1);
}

void SettingsDevicePages::refreshPorts() {
    auto* combo = window_.control<QComboBox>("comboComPort");
    if (!combo) return;
    // Read before the list is filled again, as filling replaces the items and the current text
    // with them.
    const QString previous = combo->currentText();
    std::vector<std::string> ports;
    listSerialPorts(&ports);
    // Keeps the rebuilding of the list from reaching the combo box's listeners as a change of the
    // port.
    const QSignalBlocker block(combo);
    // The port chosen before stays chosen, also when it is not attached now: the
    // setting is not lost by opening the list.
    fillPorts(combo, ports, previous);
}

void SettingsDevicePages::numericFieldLeft(QLineEdit* edit) {
    // Only an emptied field is filled. Wrong text such as "12a" stays visible and is reported by
    // fieldNumber when a test reads it.
    if (!edit || !edit->text().isEmpty()) return;
    edit->setText(QString::number(window_.fieldDefault(edit->objectName())));
}

// --- bill channel page -----------------------------------------------------------------

void SettingsDevicePages::choosePath(const char* button) {
    // One row for each browse button: the field it fills, the dialog title, and how the path is
    // treated on the way in and out. A new browse button needs a row here and its name in
    // connectControls.
    struct PathDialog {
        const char* button;
        const char* field;
        const char* titleKey;
        const char* title;
        bool startFromFolder;
        bool keepFolder;
    };
    static const PathDialog dialogs[] = {
        {"btnInputDial", "editBillPath", "inputPathDialName", "Input path", true, false},
        {"btnOutputDial", "editOutputPath", "outputPathDialName", "Input path", false, false},
        {"btnInfoDial", "editInfoPath", "infoPathDialName", "Info path", true, true},
    };
    for (const auto& d : dialogs) {
        // Compares the characters, not the pointers, since equal string literals need not share an
        // address.
        if (std::string_view(d.button) != button) continue;
        auto* field = window_.control<QLineEdit>(d.field);
        if (!field) return;
        // With startFromFolder, "/data/in/bill.txt" opens the dialog in "/data/in"; otherwise the
        // field's text is passed on whole.
        const QString start = d.startFromFolder ? QFileInfo(field->text()).path() : field->text();
        auto chosen = services_.files->chooseFile(&window_, tr8(d.titleKey, d.title), start,
                                                  QStringLiteral("Text files (*.txt)"));
        if (!chosen) return;
        // With keepFolder the chosen file only points to its folder: "/data/info/a.txt" is stored
        // as "/data/info". The other two fields take the full file path.
        field->setText(d.keepFolder ? QFileInfo(*chosen).absolutePath() : *chosen);
        return;
    }
}

void SettingsDevicePages::addPeer() {
    auto* v4 = window_.control<QLineEdit>("editTcpIpv4");
    auto* v6 = window_.control<QLineEdit>("editTcpIpv6");
    auto* list = window_.control<QTreeWidget>("listViewTcpServer");
    if (!v4 || !v6 || !list) return;
    QLineEdit* source = v6->text().size() > v4->text().size() ? v6 : v4;
    if (v6->text().size() == v4->text().size() && lastIpEdit_) source = lastIpEdit_;
    const QString address = source->text();
    if (!address.isEmpty()) {
        if (!isPeerAddress(address)) {
            // The refused text stays in its edit, so the user can correct it.
            box(tr8("invalidPeerAddress", "Not an IPv4 or IPv6 address:") + QStringLiteral(" ") + address);
            dropFocus();
            return;
        }
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = list->topLevelItem(i);
            // Letter case is ignored because IPv6 digits may be written either way: "FE80::1" and
            // "fe80::1" are one peer. A duplicate is selected in the list and the edits keep their
            // text.
            if (row->text(1).compare(address, Qt::CaseInsensitive) == 0) {
                list->setCurrentItem(row);
                row->setSelected(true);
                return;
            }
        }
        auto* row = new QTreeWidgetItem;
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        // The caption has to agree with the check state set below; the itemChanged handler keeps
        // them in step from then on. The row is filled before it joins the list, so no signal is
        // raised for it.
        row->setText(0, QString::fromUtf8("Áno"));
        row->setText(1, address);
        row->setCheckState(0, Qt::Checked);
        list->addTopLevelItem(row);
        v4->clear();
        v6->clear();
    }
    dropFocus();
}

void SettingsDevicePages::deletePeer() {
    // The current row may be unselected, so both are checked before deleting. Destroying a
    // QTreeWidgetItem also removes it from its tree.
    if (auto* list = window_.control<QTreeWidget>("listViewTcpServer"))
        if (QTreeWidgetItem* row = list->currentItem(); row && row->isSelected()) delete row;
    dropFocus();
}

// --- identity page ---------------------------------------------------------------------

std::unique_ptr<EKasa::Auth> SettingsDevicePages::readAuthFiles() {
    // Builds an Auth from the paths and the password in the edits and returns it only when its
    // data loaded. The caller owns the result; on null it just stops, as the error text was shown
    // here.
    const QString authPath = fieldText(window_, "editAuthPath");
    const QString idPath = fieldText(window_, "editIdPath");
    auto* passEdit = window_.control<QLineEdit>("editCertPass");
    const QString password = passEdit ? passEdit->text() : QString();
    QString error;
    std::unique_ptr<EKasa::Auth> result;
    if (authPath.isEmpty() || idPath.isEmpty()) {
        error = tr8("fillInAuthPath", "Fill in path to auth and id data");
    } else if (!QFileInfo::exists(authPath) && !QFileInfo::exists(idPath)) {
        error = tr8("invalidFilePath", "File path is invalid");
    } else {
        try {
            // The paths are passed as UTF-8, the password through toAnsi.
            auto auth = std::make_unique<EKasa::Auth>(authPath.toStdString(), idPath.toStdString(), toAnsi(password));
            // The store opened first, so a refused password is told as such and not as
            // a failed check of the data.
            EKasa::openPkcs12(auth->readAuthData());
            std::string message;
            // Both conditions are needed: a true result that comes with a message still counts as
            // an error, and that message is shown.
            if (auth->load(message) && message.empty())
                result = std::move(auth);
            else
                error = fromAnsi(message);
        } catch (const OpenSSL::X509PasswordException&) {
            // Puts the cursor where the mistake is. The text then differs for a password not
            // entered and one that does not match.
            if (passEdit) passEdit->setFocus();
            error = password.isEmpty() ? QString::fromUtf8("Zadajte heslo k certifikátu")
                                       : QString::fromUtf8("Heslo k certifikátu sa nezhoduje");
        } catch (const std::exception& e) {
            error = fromAnsi(e.what());
        }
    }
    // The branches above only record their error, so one box at most is shown for each attempt.
    if (!error.isEmpty()) {
        box(error);
        return nullptr;
    }
    return result;
}

void SettingsDevicePages::showAuthData(const EKasa::Auth& auth) {
    auto* memo = window_.control<QPlainTextEdit>("memoAuth");
    if (!memo) return;
    memo->setUpdatesEnabled(false);
    memo->clear();
    for (const QString& line : authDataLines(auth)) memo->appendPlainText(line);
    // Read from the first line.
    memo->moveCursor(QTextCursor::Start);
    memo->setUpdatesEnabled(true);
}

void SettingsDevicePages::showIdentity(const EKasa::Auth& auth) {
    const auto identity = auth.identity();
    if (auto* memo = window_.control<QPlainTextEdit>("memoHead")) {
        memo->clear();
        // CR LF becomes a single line feed, so each header line is one line of the memo.
        if (identity) memo->appendPlainText(utf8(identity->headerText()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }
    // Without an identity the header memo has been cleared, but the two switches keep their state.
    if (!identity) return;
    if (auto* sw = window_.control<QAbstractButton>("swPortable")) sw->setChecked(identity->isPortable());
    if (auto* sw = window_.control<QAbstractButton>("swPayer")) sw->setChecked(identity->hasIcDph());
}

void SettingsDevicePages::loadImport() {
    if (refusedWhileSaving()) return;
    // The service receives a plain pointer to an object that is destroyed when this statement
    // ends, so it must not keep the pointer. An unset callback is skipped.
    if (auto auth = readAuthFiles(); auth && services_.loadAuth) services_.loadAuth(auth.get());
    dropFocus();
}

// Writes the identity data into the CHDU and then ends the program. The order matters: files are
// checked first, then the CHDU is written, then the settings are saved, and only when all of that
// succeeded does the window close and the program stop.
void SettingsDevicePages::writeImport() {
    if (refusedWhileSaving()) return;
    auto auth = readAuthFiles();
    if (!auth) {
        dropFocus();
        return;
    }
    bll::ModelPort* model = window_.model();
    // Checked after the files, so an error in the user's data is told even while the model is not
    // there yet.
    if (!model) {
        box(tr8("importNoModel", "The program is still starting: nothing was written into the CHDU"));
        dropFocus();
        return;
    }
    try {
        bool written = false;
        {
            BusyCursor busy;
            written = model->importChduData(*auth);
        }
        // Data that did not load were told by the model; nothing reached the CHDU.
        if (!written) {
            dropFocus();
            return;
        }
        // Reached only after the CHDU has taken the data. If saving fails, the program keeps
        // running with the window open; the CHDU write is not undone.
        if (services_.storeAndSave && !services_.storeAndSave()) {
            box(tr8("settingsNotSaved", "The settings could not be saved"));
            dropFocus();
            return;
        }
        box(QString::fromUtf8("Certifikačné údaje zapísané do CHDU.\r\nAplikáciu ") + QString::fromLatin1(kBoxCaption) +
            QString::fromUtf8(" treba reštartovať."));
        // Hidden after the message was confirmed and before the stop is requested, so no further
        // input reaches the pages in between.
        window_.hide();
        if (services_.stopProgram) services_.stopProgram();
    } catch (const FmException& e) {
        box(fromAnsi(e.what()));
        dropFocus();
    }
}

void SettingsDevicePages::refreshAuth() {
    if (refusedWhileSaving()) return;
    if (services_.loadAuth) {
        BusyCursor busy;
        // Null stands in place of the Auth that loadImport passes: here the edits and their files
        // are not read.
        services_.loadAuth(nullptr);
    }
    dropFocus();
}

// --- expert page -----------------------------------------------------------------------

void SettingsDevicePages::updateTestModeButton() {
    bll::ModelPort* model = window_.model();
    // Returns without a box, because this also runs whenever the expert card is shown and not only
    // after a click.
    if (window_.isSaving() || !model || !model->isReady()) return;
    bool on = false;
    try {
        on = model->refreshTestMode();
    } catch (const FmException& e) {
        box(fromAnsi(e.what()));
        // After a failed read the caption and the switch keep what they showed before.
        return;
    }
    // The caption is more than a label: switchTestMode compares it to find out which way to
    // switch, so both must use the same translated text.
    if (auto* b = window_.control<QAbstractButton>("btnSetTest"))
        b->setText(on ? tr8("cancelTestMode", "Cancel test mode") : tr8("btnSetTest", "Set test mode"));
    if (auto* sw = window_.control<QAbstractButton>("swTest")) sw->setChecked(on);
}

void SettingsDevicePages::switchTestMode() {
    if (refusedWhileSaving()) return;
    bll::ModelPort* model = window_.model();
    auto* button = window_.control<QAbstractButton>("btnSetTest");
    if (!model || !button) return;
    // The caption tells the way: anything but the cancel caption switches it on (also
    // the caption key itself, which the button shows before the mode was first read).
    const bool wanted = button->text() != tr8("cancelTestMode", "Cancel test mode");
    try {
        bool now = false;
        {
            BusyCursor busy;
            model->setTestMode(wanted);
            // The mode is read back from the model, and success is judged by that value and not by
            // setTestMode having returned.
            now = model->refreshTestMode();
        }
        // For example, wanted true and now false shows the failure, and the caption stays, so the
        // next click tries the same way again.
        if (now != wanted)
            box(QString::fromUtf8("Nepodarilo sa nastaviť test mód"));
        else
            updateTestModeButton();
    } catch (const FmException& e) {
        box(fromAnsi(e.what()));
    }
    dropFocus();
}

void SettingsDevicePages::testDrawer() {
    if (refusedWhileSaving()) return;
    bll::ModelPort* model = window_.model();
    auto* kind = window_.control<QComboBox>("comboDrawer");
    // Without a selection the index is -1 and the model is not called. Otherwise the position in
    // the list is passed as the kind of drawer.
    if (model && kind && kind->currentIndex() >= 0) {
        try {
            // Lives inside the try block, so an exception restores the cursor before the catch
            // opens its box.
            BusyCursor busy;
            model->testDrawer(kind->currentIndex());
        } catch (const FmException& e) {
            box(fromAnsi(e.what()));
        }
    }
    dropFocus();
}

void SettingsDevicePages::formatSwitchClicked() {
    // Either switch leads here, but the state of swDefFormat alone decides whether the two
    // controls can be used.
    const bool fixed = switchOn(window_, "swDefFormat");
    for (const char* name : {"CB_PdmJc", "CB_PdmCount"})
        if (auto* w = window_.control<QWidget>(name)) w->setEnabled(fixed);
}

// --- receipt texts page ----------------------------------------------------------------

void SettingsDevicePages::insertSequence(int index) {
    if (index < 0) return;
    // The memo that had the focus last is the target, since picking from the list can move the
    // focus away. Before either memo was entered, the header is used.
    QPlainTextEdit* target = lastMemo_ ? lastMemo_.data() : window_.control<QPlainTextEdit>("memoCustomHeader");
    if (!target) return;
    auto* combo = window_.control<QComboBox>("comboCustomSeq");
    // The list's last item is always the custom drawer sequence.
    const int row = combo && index == combo->count() - 1 ? 9 : index;
    const QString text = sequenceText(row, [this](const char* field) { return fieldText(window_, field); });
    // The sequence goes to the end of the text, not to the cursor. setPlainText replaces the whole
    // content and with it the memo's undo history.
    target->setPlainText(target->toPlainText() + text);
}

}  // namespace orvik::zk7300::gui
