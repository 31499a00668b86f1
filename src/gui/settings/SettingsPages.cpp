/*
 * Fills cards that the window already holds with captioned fields at run time. buildSettingsPages
 * calls one builder after another; a builder finds its cards by object name, makes controls with
 * small factories such as digits and combo, and adds them mostly through row and block, which
 * append to the form that pageForm keeps for a card. Object names are the shared state: pageForm
 * and pageButtonRow find their holders again by a name derived from the card's, so a container
 * needs its name before its first row. Labels and switches that the window made earlier are
 * detached and moved.
 */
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
    // A card without a layout gets a column holding just a stretch, which insertIndex later uses
    // as the mark to insert above. Qt refuses a second layout on a widget, so a card must come
    // with a box layout or with none.
    if (auto* box = qobject_cast<QBoxLayout*>(card->layout())) return box;
    auto* box = new QVBoxLayout(card);
    box->addStretch();
    return box;
}

// Where a new block goes: before the closing stretch (and before the button row when
// the block is the form).
int insertIndex(QBoxLayout* column, QWidget* before) {
    // indexOf gives -1 when the widget sits in a nested layout rather than directly in this
    // column; the search then goes on to the stretch as if no widget had been passed.
    if (before) {
        const int at = column->indexOf(before);
        if (at >= 0) return at;
    }
    // Counting down finds the last spacer, so spacing higher up does not attract the block. In a
    // column of form and stretch the result is 1, between the two. Without a spacer the block goes
    // to the end.
    for (int i = column->count() - 1; i >= 0; --i)
        if (column->itemAt(i)->spacerItem()) return i;
    return column->count();
}

// findChild searches the whole subtree, so a holder is still found after it has moved deeper
// inside the card, as gbEmailForm does. A missing name gives null, which insertIndex and pageForm
// take as not there yet.
QWidget* child(QWidget* card, const QString& name) { return card->findChild<QWidget*>(name); }

// A label the frame made (moved out of the card's column), or a caption of our own.
QWidget* caption(QWidget* page, const char* frameLabel, const char* text) {
    // The search starts at the window, since the label may sit outside the page that gets the row.
    // It leaves its old layout first because a widget belongs in one layout at a time; addRow then
    // gives it its new parent.
    if (frameLabel) {
        if (auto* label = page->window()->findChild<QLabel*>(QString::fromLatin1(frameLabel))) {
            if (auto* parentLayout = label->parentWidget() ? label->parentWidget()->layout() : nullptr)
                parentLayout->removeWidget(label);
            return label;
        }
    }
    // Also reached when the named label does not exist. Without a text the object name itself
    // becomes the visible caption, so a missing labelSum would show as "labelSum".
    return new QLabel(u8(text ? text : frameLabel), page);
}

// A field the frame made, taken out of its column so the form can hold it.
template <typename T>
T* taken(QWidget& window, const char* name) {
    // Null when the window has no such child of type T. The widget keeps its old parent here and
    // gets the new one when the form takes it in, so it has an owner throughout.
    auto* w = window.findChild<T*>(QString::fromLatin1(name));
    if (w && w->parentWidget() && w->parentWidget()->layout()) w->parentWidget()->layout()->removeWidget(w);
    return w;
}

// Hands back the same pointer with its concrete type, so a factory can create, name and return a
// control in one expression.
template <typename T>
T* named(T* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QLineEdit* edit(QWidget* parent, const char* name) { return named(new QLineEdit(parent), name); }

// A digits-only box: a whole number, no sign.
QLineEdit* digits(QWidget* parent, const char* name) {
    auto* e = edit(parent, name);
    // The edit owns the validator, which is deleted with it. It limits what the user types;
    // setText from code is not checked against it, though a maximum length does cut such text.
    e->setValidator(new QIntValidator(0, INT_MAX, e));
    return e;
}

QLineEdit* masked(QWidget* parent, const char* name) {
    auto* e = edit(parent, name);
    // Password mode changes what is drawn; text() still returns the typed characters.
    e->setEchoMode(QLineEdit::Password);
    return e;
}

ToggleSwitch* toggle(QWidget* parent, const char* name) {
    auto* sw = named(new ToggleSwitch(parent), name);
    // The fixed policy keeps the switch at its size hint when the layout offers more room.
    sw->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return sw;
}

QComboBox* combo(QWidget* parent, const char* name, std::initializer_list<const char*> items) {
    auto* c = named(new QComboBox(parent), name);
    // The position in the braces is the index that currentIndex reports, so inserting an item in
    // the middle shifts those after it. Adding the first item to the empty box also selects it.
    for (const char* item : items) c->addItem(u8(item));
    return c;
}

QSpinBox* spin(QWidget* parent, const char* name, int lo, int hi) {
    auto* s = named(new QSpinBox(parent), name);
    // A value outside the range is pulled to the nearest limit: a new box holds 0, so a range of
    // 400 to 800 makes it start at 400. The range has to come before a setValue above 99, the
    // default maximum.
    s->setRange(lo, hi);
    return s;
}

QDateEdit* datePicker(QWidget* parent, const char* name) {
    auto* d = named(new QDateEdit(parent), name);
    d->setCalendarPopup(true);
    d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    // An earlier date set from code ends up at this limit.
    d->setMinimumDate(QDate(1899, 12, 30));
    return d;
}

QCheckBox* check(QWidget* parent, const char* name, const char* text) {
    return named(new QCheckBox(u8(text), parent), name);
}

QPlainTextEdit* memo(QWidget* parent, const char* name) { return named(new QPlainTextEdit(parent), name); }

QGroupBox* group(QWidget* parent, const char* name, const char* title) {
    return named(new QGroupBox(u8(title), parent), name);
}

// One row: the frame's label when it made one, else the caption text.
void row(QWidget* page, const char* frameLabel, const char* text, QWidget* field) {
    // addRow moves the caption and the field under the widget that holds the form, whatever parent
    // they were created with. Rows are appended, so the order of calls is the order on the screen.
    pageForm(page)->addRow(caption(page, frameLabel, text), field);
}

// A block of its own (heading, list, memo) above the form's rows.
void block(QWidget* page, QWidget* w) { pageForm(page)->addRow(w); }

// --- the pages ---------------------------------------------------------------------

void buildVat(QWidget& window) {
    // The card has to exist before this runs, because its layout is used at once; the same goes
    // for the cards the other builders look up.
    QWidget* card = window.findChild<QWidget*>(QStringLiteral("cardDphEmail"));
    auto* panel = named(new QWidget(card), "panelDph");
    QBoxLayout* column = columnOf(card);
    // The panel goes into the column itself, not into the card's form. It lands above btnSaveDph
    // when that button is a direct item of the column, otherwise above the stretch.
    column->insertWidget(insertIndex(column, child(card, QStringLiteral("btnSaveDph"))), panel);
    auto* grid = new QGridLayout(panel);
    struct Box {
        const char* name;
        const char* caption;
        int row;
        int col;
    };
    // Grid column 0 holds the current rates, 1 the original and 2 the new ones, with DPH1 to DPH3
    // in rows 0 to 2. The exempt rate has a current value alone, in row 3, which leaves row 3,
    // column 2 free for the date of the change.
    static const Box boxes[] = {
        {"editDph1", "Aktuálna - DPH1", 0, 0},  {"editDph2", "Aktuálna - DPH2", 1, 0},
        {"editDph3", "Aktuálna - DPH3", 2, 0},  {"editDphFree", "Oslobodená", 3, 0},
        {"editDph1O", "Pôvodná - DPH1", 0, 1},  {"editDph2O", "Pôvodná - DPH 2", 1, 1},
        {"editDph3O", "Pôvodná - DPH3", 2, 1},  {"editDph1N", "Nová - DPH1", 0, 2},
        {"editDph2N", "Nová - DPH2", 1, 2},     {"editDph3N", "Nová - DPH3", 2, 2},
    };
    for (const auto& b : boxes) {
        // Caption and edit share a small widget, so one grid cell carries both and a rate takes
        // one grid row instead of two.
        auto* cell = new QWidget(panel);
        auto* form = new QVBoxLayout(cell);
        form->setContentsMargins(0, 0, 0, 0);
        form->addWidget(new QLabel(u8(b.caption), cell));
        auto* e = digits(cell, b.name);
        // Three digits at most, so 0 to 999 can be typed.
        e->setMaxLength(3);
        form->addWidget(e);
        grid->addWidget(cell, b.row, b.col);
    }
    auto* dateCell = new QWidget(panel);
    auto* dateForm = new QVBoxLayout(dateCell);
    dateForm->setContentsMargins(0, 0, 0, 0);
    dateForm->addWidget(new QLabel(u8("Dátum zmeny DPH"), dateCell));
    dateForm->addWidget(datePicker(dateCell, "dphDatePicker"));
    grid->addWidget(dateCell, 3, 2);
}

void buildReceiptTexts(QWidget& window) {
    QWidget* settings = window.findChild<QWidget*>(QStringLiteral("cardEZT6300Settings"));
    auto* width = digits(settings, "editOutWidth");
    width->setMaxLength(3);
    // Rows with nullptr as text rely on a label the window already has; rows with nullptr as label
    // name bring their own caption.
    row(settings, "labelOutWidth", nullptr, width);
    row(settings, "labelSum", nullptr, edit(settings, "editSumaStr"));
    auto* sumWidth = digits(settings, "editSumOutWidth");
    sumWidth->setMaxLength(3);
    row(settings, "labelOutSumWidth", nullptr, sumWidth);
    row(settings, "labelBillCopy", nullptr, toggle(settings, "swBillCopy"));
    row(settings, nullptr, "QR kód ako grafika", toggle(settings, "swQrGraphic"));
    row(settings, nullptr, "Ukladať XML", toggle(settings, "swStoreXml"));
    // This switch and the next three already exist in the window, so they are moved, not created.
    // A second control under the same name would make a lookup by name ambiguous.
    row(settings, "LabelZeroLines", nullptr, taken<QWidget>(window, "swPrintZeroLines"));
    row(settings, "LabelSendDc1", nullptr, taken<QWidget>(window, "swSendDC1"));
    row(settings, "LabelGetInfo", nullptr, taken<QWidget>(window, "swGetInfo"));
    row(settings, "LabelGetInfoJson", nullptr, taken<QWidget>(window, "swGetInfoJson"));

    // The account in two columns: the server and the user beside the security.
    auto* mail = group(settings, "gbEmail", "E-mail");
    block(settings, mail);
    // pageForm puts its holder straight into the group's column; the lines below lift it out and
    // set it on the left of a two-column widget at the top. The pointer stays valid because the
    // layout belongs to the holder. A later pageForm(mail) finds this same form, so rows added
    // then join the left side.
    QFormLayout* left = pageForm(mail);
    QWidget* leftHolder = child(mail, QStringLiteral("gbEmailForm"));
    QBoxLayout* mailColumn = columnOf(mail);
    mailColumn->removeWidget(leftHolder);
    auto* pair = named(new QWidget(mail), "gbEmailColumns");
    auto* columns = new QHBoxLayout(pair);
    columns->setContentsMargins(0, 0, 0, 0);
    // Stretch 3 against 2 for the right side: of 500 pixels about 300 go left, as far as minimum
    // sizes allow.
    columns->addWidget(leftHolder, 3);
    auto* rightHolder = new QWidget(pair);
    auto* right = new QFormLayout(rightHolder);
    right->setContentsMargins(0, 0, 0, 0);
    columns->addWidget(rightHolder, 2);
    mailColumn->insertWidget(0, pair);
    auto leftRow = [&](const char* text, QWidget* field) { left->addRow(new QLabel(u8(text), mail), field); };
    auto rightRow = [&](const char* text, QWidget* field) { right->addRow(new QLabel(u8(text), mail), field); };
    leftRow("SMTP server", edit(mail, "editMailHost"));
    leftRow("Port", digits(mail, "editMailPort"));
    leftRow("Timeout [ms]", digits(mail, "editMailTime"));
    leftRow("Užívateľ", edit(mail, "editMailUser"));
    leftRow("Heslo", masked(mail, "editMailPass"));
    leftRow("Odosielateľ", edit(mail, "editMailFrom"));
    rightRow("Externý klient", toggle(mail, "swUseExtern"));
    rightRow("SSL", toggle(mail, "swUseSSL"));
    rightRow("SSL typ", combo(mail, "ComboBoxSslType", {"TLSv1", "TLSv1_1", "TLSv1_2", "SSLv2", "SSLv23", "SSLv3"}));
    rightRow("Autentifikácia", toggle(mail, "swUseAuth"));
    rightRow("Typ autentifikácie",
             combo(mail, "ComboBoxAuthType",
                   {"AUTH CRAM-MD5", "AUTH CRAM-SHA1", "AUTH OTP", "AUTH SKEY", "EXTERNAL", "ANONYMOUS", "AUTH LOGIN",
                    "AUTH PLAIN", "AUTH DIGEST"}));

    QWidget* texts = window.findChild<QWidget*>(QStringLiteral("cardHeaderFooter"));
    auto* header = memo(texts, "memoCustomHeader");
    auto* footer = memo(texts, "memoCustomFooter");
    row(texts, "labelHeader", nullptr, header);
    row(texts, "labelFooter", nullptr, footer);
    row(texts, "labelPrnInit", nullptr, edit(texts, "editInitSeq"));
    row(texts, "labelFontNorm", nullptr, edit(texts, "editNormalFont"));
    row(texts, "labelFontHigh", nullptr, edit(texts, "editHighFont"));
    row(texts, "labelFontBold", nullptr, edit(texts, "editBoldFont"));
    row(texts, "labelOpenDrw", nullptr, edit(texts, "editOpenDrw"));
    row(texts, nullptr, "Orezanie", edit(texts, "editCut"));

    QWidget* tenders = window.findChild<QWidget*>(QStringLiteral("cardTenders"));
    auto* names = new QWidget(tenders);
    auto* grid = new QGridLayout(names);
    grid->setContentsMargins(0, 0, 0, 0);
    // Five rows, then a second pair of columns: i = 6 makes P7 and editPlat7 in row 1, the label
    // in column 2 and the edit in column 3.
    for (int i = 0; i < 10; ++i) {
        const QString n = QStringLiteral("editPlat%1").arg(i + 1);
        auto* e = new QLineEdit(names);
        e->setObjectName(n);
        grid->addWidget(new QLabel(QStringLiteral("P%1").arg(i + 1), names), i % 5, (i / 5) * 2);
        grid->addWidget(e, i % 5, (i / 5) * 2 + 1);
    }
    block(tenders, names);
    row(tenders, "labelCurrencies", nullptr, toggle(tenders, "swCurrencies"));
    // The switch is hidden, not left out, so a lookup by name still finds it. The label must come
    // from the window: caption gives no object name to a label it makes itself, and the next line
    // looks it up by name.
    tenders->findChild<QWidget*>(QStringLiteral("swCurrencies"))->hide();
    window.findChild<QWidget*>(QStringLiteral("labelCurrencies"))->hide();
    auto* round = window.findChild<QGroupBox*>(QStringLiteral("GroupBoxRound"));
    // Called for its effect of detaching the box from its old layout; round already points to the
    // same widget.
    taken<QWidget>(window, "GroupBoxRound");
    block(tenders, round);
    auto* use = toggle(round, "swRound");
    // A disabled switch still shows its state and can be set from code, but does not react to the
    // user.
    use->setEnabled(false);
    row(round, "labelRound", nullptr, use);
    row(round, nullptr, "Zaokrúhľovať obe", toggle(round, "swRoundBoth"));
    row(round, nullptr, "Počítať hotovosť", toggle(round, "swCalcCash"));
    row(round, nullptr, "Platné od", datePicker(round, "roundDatePicker"));
    row(round, nullptr, "Platidlo", spin(round, "roundTendre", 1, 8));
}

void buildQr(QWidget& window) {
    QWidget* card = window.findChild<QWidget*>(QStringLiteral("cardQrCode"));
    row(card, nullptr, "QR Code", toggle(card, "switchQrUse"));
    row(card, nullptr, "Produkčné", toggle(card, "switchQrProdukcne"));
    // X is index 0, so a tender's number equals its index: P3 gives 3.
    row(card, nullptr, " Platidlá ESC Px ",
        combo(card, "rgPayments", {"X", "P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8"}));

    auto* groups = new QWidget(card);
    auto* grid = new QGridLayout(groups);
    grid->setContentsMargins(0, 0, 0, 0);
    block(card, groups);

    auto* bank = group(groups, "gbBank", "Bankový účet");
    auto* iban = edit(bank, "EditBankIban");
    iban->setMaxLength(34);
    row(bank, nullptr, "IBAN", iban);
    // Read in step with symbolCaptions: i = 2 pairs EditBankKs and its 4 digits with KS. A further
    // symbol needs an entry in both arrays and a higher loop bound.
    const std::pair<const char*, int> symbols[] = {{"EditBankVs", 10}, {"EditBankSs", 10}, {"EditBankKs", 4}};
    const char* symbolCaptions[] = {"VS", "SS", "KS"};
    for (size_t i = 0; i < 3; ++i) {
        auto* e = digits(bank, symbols[i].first);
        e->setMaxLength(symbols[i].second);
        row(bank, nullptr, symbolCaptions[i], e);
    }
    auto* msg = edit(bank, "EditBankMsg");
    msg->setMaxLength(140);
    row(bank, nullptr, "MSG", msg);
    auto* owner = edit(bank, "EditBankOwner");
    owner->setMaxLength(70);
    row(bank, nullptr, "OWNER", owner);
    auto* currency = edit(bank, "EditBankMena");
    currency->setMaxLength(3);
    row(bank, nullptr, "Mena", currency);
    row(bank, nullptr, "PayMe", combo(bank, "ComboBoxPayMe", {"verzia 1.x", "verzia 2.0"}));
    // The bank group spans both grid rows on the left, beside the two server groups stacked on the
    // right.
    grid->addWidget(bank, 0, 0, 2, 1);

    auto* api = group(groups, "gbAuthSrv", "Platobné API");
    row(api, nullptr, "Autentifikačný server", edit(api, "EditAuthSrv"));
    row(api, nullptr, "Connect Timeout [mS]", digits(api, "EditAuthConnTimeout"));
    row(api, nullptr, "Read Timeout [mS]", digits(api, "EditAuthReadTimeout"));
    row(api, nullptr, "Password", masked(api, "EditPassword"));
    grid->addWidget(api, 0, 1);

    auto* nop = group(groups, "gbNopSrv", "Notifikačný server");
    row(nop, nullptr, "Notifikačný server", edit(nop, "EditNopSrv"));
    row(nop, nullptr, "Port", digits(nop, "EditNopPort"));
    row(nop, nullptr, "Connect Timeout [mS]", digits(nop, "EditNopConnTimeout"));
    row(nop, nullptr, "Read Timeout [mS]", digits(nop, "EditNopReadTimeout"));
    // 0 is a valid entry here: as the tooltip tells the user, no ping is sent then.
    auto* ping = digits(nop, "EditNopPingTimeout");
    ping->setToolTip(u8("Ak je nastavená 0, ping sa neposiela"));
    row(nop, nullptr, "Ping Timeout [mS]", ping);
    // No wait (0) would reject every bank confirmation at once.
    auto* bankTimeout = digits(nop, "EditNopBankTimeout");
    // Replaces the validator that digits set, as a line edit uses one at a time. A typed 0 now
    // counts as unfinished input, not as an acceptable value.
    bankTimeout->setValidator(new QIntValidator(1, 999999999, bankTimeout));
    row(nop, nullptr, "Bank Timeout [mS]", bankTimeout);
    row(nop, nullptr, "Logger", combo(nop, "cbbLogger", {"NONE", "FATAL", "ERROR", "WARNING", "INFO", "DEBUG"}));
    block(nop, check(nop, "CheckBoxShowBank", "Show bank Window"));
    grid->addWidget(nop, 1, 1);
}

QWidget* tab(QTabWidget* tabs, const char* name, const char* title) {
    auto* page = named(new QWidget(tabs), name);
    columnOf(page);
    tabs->addTab(page, u8(title));
    return page;
}

void buildDisplay(QWidget& window) {
    QWidget* card = window.findChild<QWidget*>(QStringLiteral("cardDisplay"));
    auto* heading = new QLabel(u8("Display DSP500"), card);
    block(card, heading);
    row(card, nullptr, "use Display", toggle(card, "switchUseDsp"));
    auto* tabs = named(new QTabWidget(card), "pgcQr");
    block(card, tabs);

    // Both rate boxes are filled from this list, so an index means the same rate in either: index
    // 1 is 19200.
    const std::initializer_list<const char*> bauds = {"9600", "19200", "38400", "57600", "115200"};
    QWidget* display = tab(tabs, "tsDisplay", "Display");
    auto* port = combo(display, "ComboBoxDspPort", {});
    port->setPlaceholderText(QStringLiteral("COMx"));
    row(display, nullptr, "Port", port);
    row(display, nullptr, "Baud Rate", combo(display, "ComboBoxDspBaud", bauds));
    row(display, nullptr, "New Baud Rate", combo(display, "ComboBoxDspBaudNew", bauds));
    auto* showTime = named(new QLineEdit(display), "EditQrShowTime");
    // A number below the range, such as 9, counts as unfinished rather than refused, so the text
    // can hold less than 15 while it is being typed.
    showTime->setValidator(new QIntValidator(15, 180, showTime));
    showTime->setMaxLength(3);
    row(display, nullptr, "Show QR time [S]", showTime);
    row(display, nullptr, "Brightness", combo(display, "ComboBoxBrightness", {"20%", "40%", "60%", "100%"}));

    QWidget* text = tab(tabs, "tsText", "Text");
    // The length becomes the character limit of the edit: 33 for the footer, 10 for EditCelkom.
    const struct {
        const char* name;
        const char* caption;
        int length;
    } texts[] = {{"EditDspHead", "Header", 19},
                 {"EditBodyLine1", "1. line", 20},
                 {"EditBodyLine2", "2. line ", 20},
                 {"EditDspFooter", "Footer", 33},
                 {"EditCelkom", "Celkom", 10}};
    for (const auto& t : texts) {
        auto* e = edit(text, t.name);
        e->setMaxLength(t.length);
        row(text, nullptr, t.caption, e);
    }
    block(text, check(text, "CheckBoxScroll", "Scroll footer "));

    QWidget* color = tab(tabs, "tsColor", "Font Color");
    auto* part = combo(color, "ComboBoxColor", {"Header", "Body", "Footer"});
    // Filling the box selected Header; -1 clears that, so no part is chosen at first and picking
    // Header also counts as a change of index.
    part->setCurrentIndex(-1);
    row(color, nullptr, "Part", part);

    QWidget* pictures = tab(tabs, "tsPicture", "Pictures");
    auto* list = named(new QListWidget(pictures), "CheckListBoxPict");
    for (int i = 1; i <= 10; ++i) {
        // Passing the list as parent appends the item and makes the list its owner, so number i
        // sits in row i - 1: picture 10 is row 9.
        auto* item = new QListWidgetItem(QString::number(i), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The box is drawn once a check state is set; the flag above is what lets the user toggle
        // it.
        item->setCheckState(Qt::Unchecked);
    }
    list->setFlow(QListView::LeftToRight);
    list->setWrapping(true);
    list->setMaximumHeight(64);
    block(pictures, list);
    auto* standby = named(new QLineEdit(pictures), "EditTimeStandby");
    standby->setValidator(new QIntValidator(0, 255, standby));
    row(pictures, nullptr, "Time standby [Sec]", standby);
    auto* rotation = named(new QLineEdit(pictures), "EditTimeRotation");
    rotation->setValidator(new QIntValidator(0, 255, rotation));
    row(pictures, nullptr, "Time pict. rotation [Sec]", rotation);

    QWidget* screen = tab(tabs, "tsFormDisplay", "WinDisplay");
    row(screen, nullptr, "Left", spin(screen, "NumberBoxLeft", -32768, 32767));
    row(screen, nullptr, "Top", spin(screen, "NumberBoxTop", -32768, 32767));
    row(screen, nullptr, "Size X", spin(screen, "NumberBoxWidth", 400, 800));
    row(screen, nullptr, "Size Y", spin(screen, "NumberBoxHeigh", 200, 600));
    auto* active = spin(screen, "NumberBoxDisplay", 0, 5);
    // Closed to the user; setValue from code still works, within 0 to 5.
    active->setEnabled(false);
    row(screen, nullptr, "Active display", active);
    block(screen, check(screen, "CheckBoxShowQrWindow", "Show QR window form"));
}

}  // namespace

QFormLayout* pageForm(QWidget* card) {
    // The holder is named after the card: cardQrCode gives cardQrCodeForm. The name must stay
    // reserved for this function, as the cast relies on the layout made here. Renaming a card
    // after the first call would start a second, empty form.
    const QString name = card->objectName() + QStringLiteral("Form");
    if (auto* existing = child(card, name)) return static_cast<QFormLayout*>(existing->layout());
    auto* holder = new QWidget(card);
    holder->setObjectName(name);
    auto* form = new QFormLayout(holder);
    form->setContentsMargins(0, 0, 0, 0);
    // Edits grow with the page; switches and lists keep their own width.
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    QBoxLayout* column = columnOf(card);
    // In front of the button row if that was made first, otherwise in front of the stretch, so
    // either order of the first calls ends as form, buttons, stretch.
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
    // Reaches the switches that exist at this moment; those the builders make afterwards get the
    // same policy in toggle.
    for (auto* sw : window.findChildren<ToggleSwitch*>()) sw->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    buildVat(window);
    buildReceiptTexts(window);
    buildQr(window);
    buildDisplay(window);
}

}  // namespace orvik::zk7300::gui
