/*
 * The page for the customer display, from port, texts, colours and pictures to the QR window's
 * monitor. qrRows ties the controls to the QR settings, so loading and saving run through those
 * rows, while connectHandlers gives the buttons their actions on the QrPort. Some actions only
 * send, such as setTexts, which works on a copy; storeColours and setPlayback update the shared
 * settings first and send what the update returned. Colours travel as one number with red in the
 * lowest byte, kept in step between the pickers and the edit fields. The monitor list is refilled
 * each time windowTabShown is emitted, and the picture list's check boxes are redrawn when its
 * palette changes.
 */
#include "gui/settings/SettingsDisplayPage.h"

#include "config/Configuration.h"
#include "foundation/Files.h"
#include "foundation/Languages.h"
#include "gui/common/Dialogs.h"
#include "gui/common/ReadableColour.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsQrCodePage.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/QrHelpers.h"
#include "qr/QrPort.h"
#include "qr/QrSettings.h"
#include "ui_SettingsDisplayPage.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTreeWidget>

#include <filesystem>
#include <functional>

namespace orvik::zk7300::gui {

namespace {

// The colours a picker offers: the sixteen standard colours and the four extended ones.
void fillColours(QComboBox* box) {
    // Each item carries its QColor as data, which setColourBox searches by and colourChosen reads
    // back; the name is only the label.
    static const struct {
        const char* name;
        QColor colour;
    } colours[] = {{"Black", QColor(0, 0, 0)},          {"Maroon", QColor(128, 0, 0)},
                   {"Green", QColor(0, 128, 0)},        {"Olive", QColor(128, 128, 0)},
                   {"Navy", QColor(0, 0, 128)},         {"Purple", QColor(128, 0, 128)},
                   {"Teal", QColor(0, 128, 128)},       {"Gray", QColor(128, 128, 128)},
                   {"Silver", QColor(192, 192, 192)},   {"Red", QColor(255, 0, 0)},
                   {"Lime", QColor(0, 255, 0)},         {"Yellow", QColor(255, 255, 0)},
                   {"Blue", QColor(0, 0, 255)},         {"Fuchsia", QColor(255, 0, 255)},
                   {"Aqua", QColor(0, 255, 255)},       {"White", QColor(255, 255, 255)},
                   {"Money Green", QColor(192, 220, 192)}, {"Sky Blue", QColor(166, 202, 240)},
                   {"Cream", QColor(255, 251, 240)},    {"Medium Gray", QColor(160, 160, 164)}};
    for (const auto& c : colours) {
        QPixmap swatch(12, 12);
        swatch.fill(c.colour);
        box->addItem(QIcon(swatch), QString::fromLatin1(c.name), c.colour);
    }
    // Adding the first item to an empty combo box selects it. Taking the selection back leaves the
    // picker without a colour, so that choosing Black later still counts as a change and reaches
    // the edit field.
    box->setCurrentIndex(-1);
}

}  // namespace

SettingsDisplayPage::SettingsDisplayPage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsDisplayPage>()) {
    ui_->setupUi(this);
    acceptWholeNumbers({ui_->EditQrShowTime}, 15, 180);
    acceptWholeNumbers({ui_->EditTimeStandby, ui_->EditTimeRotation}, 0, 255);
    // 16777215 is 0xFFFFFF, the largest number three colour bytes can form, which is white.
    acceptWholeNumbers({ui_->EditColorText, ui_->EditColorBkg}, 0, 16777215);
    fillColours(ui_->ColorBoxText);
    fillColours(ui_->ColorBoxBkg);
    // The window tab comes into view when it is chosen, and when the page or the window
    // is shown again with that tab current.
    connect(ui_->pgcQr, &QTabWidget::currentChanged, this, [this] {
        if (ui_->pgcQr->currentWidget() == ui_->tsFormDisplay) emit windowTabShown();
    });
    ui_->tsFormDisplay->installEventFilter(this);
    // The list's palette may come from the window, the application or a style sheet.
    ui_->CheckListBoxPict->installEventFilter(this);
    // The first painting is done here, since the filter calls it again only when a palette change
    // arrives.
    paintPictureChecks();
}

SettingsDisplayPage::~SettingsDisplayPage() {
    // The form goes before its controls, whose last events must not reach the filter.
    ui_->tsFormDisplay->removeEventFilter(this);
    ui_->CheckListBoxPict->removeEventFilter(this);
}

// The filter only observes: after its own reaction the base class decides, so both widgets still
// handle their events themselves.
bool SettingsDisplayPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->tsFormDisplay && event->type() == QEvent::Show) emit windowTabShown();
    if (watched == ui_->CheckListBoxPict && event->type() == QEvent::PaletteChange) paintPictureChecks();
    return QWidget::eventFilter(watched, event);
}

void SettingsDisplayPage::paintPictureChecks() {
    // The style's own boxes take their frame from the window colour, which on a dark
    // palette nearly matches the list's background.
    QListWidget* list = ui_->CheckListBoxPict;
    const QPalette p = list->palette();
    const QColor base = p.color(QPalette::Base);
    // Frame and mark are both worked out against the list's Base colour, because that is what the
    // boxes are drawn on. They start from the text and highlight colours of the same palette.
    const QColor frame = readableOn(p.color(QPalette::Text), base);
    const QColor mark = readableOn(p.color(QPalette::Highlight), base);
    // The checked rule replaces only the background, so a checked box keeps the frame and size of
    // the first rule.
    const QString sheet = QStringLiteral("QListWidget#CheckListBoxPict::indicator { width: 11px; height: 11px; "
                                         "border: 2px solid %1; background: %2; }\n"
                                         "QListWidget#CheckListBoxPict::indicator:checked { background: %3; }")
                              .arg(frame.name(), base.name(), mark.name());
    // Setting a style sheet can itself raise a PaletteChange, which eventFilter brings back here.
    // The comparison ends that round, as the second pass builds the same text and sets nothing.
    if (list->styleSheet() != sheet) list->setStyleSheet(sheet);
}

std::vector<QrRow> SettingsDisplayPage::qrRows(const SettingsPageServices& services) const {
    using Q = qr::QrSettings;
    // Each row names a control and its settings key. A rule has its own load and store functions,
    // while a bind names a conversion and a field. Rows with an empty key and no store function
    // only put the control into its starting state on load. The port function is captured by
    // value, so the row does not depend on the services argument living on.
    return {
        rule<Q>("ComboBoxDspPort", "PD500.PORT",
                [ports = services.serialPorts](SettingsWindow& w, const Q& q) {
                    // Without a port function the list of found ports is empty; the configured
                    // port is handed over separately in either case.
                    fillPorts(w.displayPage().form().ComboBoxDspPort, ports ? ports() : std::vector<std::string>{},
                              fromAnsi(q.pd500.port));
                },
                [](Q& q, const Snapshot& s) { storePort(q.pd500.port, shown(s, "ComboBoxDspPort")); }),
        rule<Q>("ComboBoxDspBaud", "PD500.BAUD",
                [](SettingsWindow& w, const Q& q) {
                    // A stored rate that the list does not offer shows the first entry instead of
                    // an empty box.
                    auto* box = w.displayPage().form().ComboBoxDspBaud;
                    const int at = box->findText(QString::number(q.pd500.baud), Qt::MatchExactly);
                    box->setCurrentIndex(at >= 0 ? at : 0);
                },
                [](Q& q, const Snapshot& s) { q.pd500.baud = qr::textToInt(shown(s, "ComboBoxDspBaud").text.toStdU16String()); }),
        rule<Q>("ComboBoxDspBaudNew", "", [](SettingsWindow& w, const Q&) { w.displayPage().form().ComboBoxDspBaudNew->setCurrentIndex(4); },
                {}),
        rule<Q>("ComboBoxColor", "", [](SettingsWindow& w, const Q&) { w.displayPage().form().ComboBoxColor->setCurrentIndex(-1); },
                {}),
        bind<Q>("NumberBoxLeft", "DSPSCREEN.LEFT", Conv::Number, SETTING_AT(screenLeft)),
        bind<Q>("NumberBoxTop", "DSPSCREEN.TOP", Conv::Number, SETTING_AT(screenTop)),
        bind<Q>("NumberBoxWidth", "DSPSCREEN.WIDTH", Conv::Number, SETTING_AT(screenWidth)),
        bind<Q>("NumberBoxHeigh", "DSPSCREEN.HEIGH", Conv::Number, SETTING_AT(screenHeight)),
        bind<Q>("NumberBoxDisplay", "DSPSCREEN.SCREEN", Conv::Number, SETTING_AT(screenIndex)),
        bind<Q>("switchUseDsp", "PD500.ENABLE", Conv::Switch, SETTING_AT(pd500.enable)),
        bind<Q>("EditQrShowTime", "PD500.TIME_WIN", Conv::Number, SETTING_AT(pd500.timeWindow)),
        bind<Q>("EditDspHead", "PD500.HEAD", Conv::Text, SETTING_AT(pd500.head)),
        bind<Q>("EditBodyLine1", "PD500.LINE_1", Conv::Text, SETTING_AT(pd500.line1)),
        bind<Q>("EditBodyLine2", "PD500.LINE_2", Conv::Text, SETTING_AT(pd500.line2)),
        bind<Q>("EditCelkom", "PD500.CELKOM", Conv::Text, SETTING_AT(pd500.celkom)),
        bind<Q>("EditDspFooter", "PD500.FOOT", Conv::Text, SETTING_AT(pd500.foot)),
        bind<Q>("CheckBoxScroll", "PD500.FOOT_SCROLL", Conv::Check, SETTING_AT(pd500.footScroll)),
        bind<Q>("ComboBoxBrightness", "PD500.BRIGHT", Conv::Index, SETTING_AT(pd500.bright)),
        bind<Q>("EditTimeStandby", "PD500.TIME_STB", Conv::QrDecimal, SETTING_AT(pd500.timeStandby)),
        bind<Q>("EditTimeRotation", "PD500.TIME_INT", Conv::QrDecimal, SETTING_AT(pd500.timeInterval)),
        bind<Q>("CheckBoxShowQrWindow", "DSPSCREEN.SHOW_WIN", Conv::Check, SETTING_AT(showWindow)),
        // Picture i rotates when bit i is set.
        rule<Q>("CheckListBoxPict", "PD500.PICTS",
                [](SettingsWindow& w, const Q& q) {
                    // The reverse of the mask built in setPlayback: a stored 5 (binary 101) checks
                    // items 0 and 2 and unchecks the rest. Items from the eleventh on are left
                    // alone.
                    auto* list = w.displayPage().form().CheckListBoxPict;
                    for (int i = 0; i < list->count() && i < 10; ++i)
                        list->item(i)->setCheckState((q.pd500.picts >> i) & 1 ? Qt::Checked : Qt::Unchecked);
                },
                [](Q& q, const Snapshot& s) { q.pd500.picts = static_cast<int32_t>(shown(s, "CheckListBoxPict").number); }),
    };
}

namespace {

namespace fs = std::filesystem;

std::string ansi(const QLineEdit* e) { return toAnsi(e->text()); }
// An empty text or one that is no number gives 0.
int number(const QLineEdit* e) { return e->text().toInt(); }

// The text and background colour of a part (0 header, 1 body, 2 footer).
std::pair<int32_t*, int32_t*> colours(qr::Pd500Settings& p, int part) {
    // The pointers lead into the given settings, so they are valid only as long as that object.
    // For another part, such as the -1 of a list without a selection, both are null together, so
    // testing one is enough.
    switch (part) {
        case 0: return {&p.ctHead, &p.cbHead};
        case 1: return {&p.ctBody, &p.cbBody};
        case 2: return {&p.ctFoot, &p.cbFoot};
        default: return {nullptr, nullptr};
    }
}

// Colour pickers are combo boxes whose items carry their QColor.
void setColourBox(QComboBox* box, int32_t value) {
    // Unpacks the stored number from the low byte up: 15780518 is 0xF0CAA6, so red 166, green 202
    // and blue 240, which finds Sky Blue.
    const QColor colour(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
    int at = box->findData(colour);
    // A colour outside the standard list is appended under its #rrggbb name. It stays in the
    // picker, so the next search for it succeeds.
    if (at < 0) {
        box->addItem(colour.name(), colour);
        at = box->count() - 1;
    }
    // Kept quiet so that showing a stored colour does not run colourChosen as if the user had
    // picked it; showColours fills the edit fields itself.
    QSignalBlocker quiet(box);
    box->setCurrentIndex(at);
}

void colourChosen(const QComboBox* box, QLineEdit* edit) {
    // With nothing selected the item data is empty and gives an invalid colour, so the number in
    // the edit field stays. Otherwise the bytes are packed as setColourBox unpacks them: Maroon
    // becomes 128, Navy 128 << 16 = 8388608.
    const QColor c = box->currentData().value<QColor>();
    if (c.isValid()) edit->setText(QString::number(c.red() | (c.green() << 8) | (c.blue() << 16)));
}

}  // namespace

QStringList monitorItems(const std::vector<QSize>& screens) {
    QStringList items;
    // The number in front is the screen's index from 0, so the first of two screens reads like "0
    // - 1920 x 1080". The row in the list therefore equals the screen index.
    for (size_t i = 0; i < screens.size(); ++i)
        items << QStringLiteral("%1 - %2 x %3").arg(i).arg(screens[i].width()).arg(screens[i].height());
    return items;
}

// Call it once, after the services are set: a second call would connect each handler again and
// send every command twice. Without a QR port no handler is connected, not even those that only
// touch the page, such as the monitor list. The handlers keep a reference to the port, so it must
// outlive their connections.
void SettingsDisplayPage::connectHandlers() {
    if (!services().qrPort) return;
    ::qr::QrPort& m = *services().qrPort;
    const Ui::SettingsDisplayPage& d = *ui_;
    auto onClick = [this](QAbstractButton* b, std::function<void()> handler) {
        connect(b, &QAbstractButton::clicked, this, std::move(handler));
    };
    // The raw commands go to PD500 PORT as last loaded or saved; the test to the port
    // chosen on the page.
    onClick(d.ButtonDspTest, [this, &m] { m.testDisplay(ui_->ComboBoxDspPort->currentText().toStdString()); });
    onClick(d.ButtonDspClear, [&m] { m.clearDisplay(); });
    onClick(d.ButtonRestart, [&m] { m.restartDisplay(); });
    onClick(d.ButtonSetBaud, [this, &m] {
        // The present rate is also taken from the page's list, not from the loaded settings.
        m.changeDisplayBaudrate(ui_->ComboBoxDspBaud->currentText().toInt(), ui_->ComboBoxDspBaudNew->currentText().toInt());
    });
    onClick(d.ButtonSetCP, [&m] { m.setDisplayCodePage(); });
    onClick(d.ButtonSetBright, [this, &m] {
        // The row itself is the level; with no row selected the index is -1 and nothing is sent.
        const int level = ui_->ComboBoxBrightness->currentIndex();
        if (level < 0) return;
        m.setDisplayBrightness(level);
    });
    onClick(d.ButtonSetLines, [this] { setTexts(); });
    onClick(d.ButtonColor, [this] { storeColours(); });
    // Pictures are numbered from 1 in this call and the upload below, list rows from 0, so the
    // first row means picture 1.
    onClick(d.ButtonShowPicture, [this, &m] { m.showDisplayPicture(ui_->cbbPicture->currentIndex() + 1); });
    onClick(d.ButtonGetPicture, [this] { choosePicture(); });
    onClick(d.ButtonSavePicture, [this, &m] { m.uploadDisplayPicture(ui_->cbbPicture->currentIndex() + 1, ansi(ui_->EditPicture)); });
    onClick(d.ButtonSetPicture, [this] { setPlayback(); });
    onClick(d.ButtonDspFormTest, [this] { window().qrCodePage().testPayment(); });
    connect(d.ComboBoxColor, &QComboBox::currentIndexChanged, this, [this] { showColours(); });
    connect(d.ColorBoxText, &QComboBox::currentIndexChanged, this, [this] { colourChosen(ui_->ColorBoxText, ui_->EditColorText); });
    connect(d.ColorBoxBkg, &QComboBox::currentIndexChanged, this, [this] { colourChosen(ui_->ColorBoxBkg, ui_->EditColorBkg); });
    // The monitor list has no settings row of its own. Its choice is saved through
    // NumberBoxDisplay, which qrRows binds to DSPSCREEN.SCREEN.
    connect(d.ComboBoxDisplay, &QComboBox::currentIndexChanged, this, [this](int i) { ui_->NumberBoxDisplay->setValue(i); });
    // The monitors are counted again each time the tab comes into view.
    connect(this, &SettingsDisplayPage::windowTabShown, this, [this] { fillMonitors(); });
}

// Sends the texts as they stand on the page without storing them. The copy supplies the other
// display fields from the current settings, which stay unchanged.
void SettingsDisplayPage::setTexts() const {
    qr::Pd500Settings copy = qr::QrSettingsLocator::get()->pd500;
    copy.head = ansi(ui_->EditDspHead);
    copy.foot = ansi(ui_->EditDspFooter);
    copy.celkom = ansi(ui_->EditCelkom);
    copy.line1 = ansi(ui_->EditBodyLine1);
    copy.line2 = ansi(ui_->EditBodyLine2);
    copy.footScroll = ui_->CheckBoxScroll->isChecked();
    services().qrPort->setDisplayTexts(copy);
}


// Shows the stored colours of the chosen part and drops numbers typed but not stored. Loading the
// page resets the part list to no selection, so choosing a part afterwards is a change and reads
// the settings anew.
void SettingsDisplayPage::showColours() const {
    // A copy, because colours() hands out writable pointers; it must live until both values have
    // been shown.
    qr::Pd500Settings p = qr::QrSettingsLocator::get()->pd500;
    auto [text, background] = colours(p, ui_->ComboBoxColor->currentIndex());
    if (!text) return;
    setColourBox(ui_->ColorBoxText, *text);
    setColourBox(ui_->ColorBoxBkg, *background);
    ui_->EditColorText->setText(QString::number(*text));
    ui_->EditColorBkg->setText(QString::number(*background));
}

void SettingsDisplayPage::storeColours() const {
    const int part = ui_->ComboBoxColor->currentIndex();
    if (part < 0 || part > 2) return;  // no part chosen: nothing stored, nothing sent
    // Read before the update, so the change itself only assigns. An empty field counts as 0, which
    // is black.
    const int32_t text = number(ui_->EditColorText), background = number(ui_->EditColorBkg);
    auto settings = qr::QrSettingsLocator::update([&](qr::QrSettings& q) {
        // The check above keeps the part within 0..2, so neither pointer is null here.
        auto [t, b] = colours(q.pd500, part);
        *t = text;
        *b = background;
    });
    // The whole display block of the updated settings is passed on, so the port gets the same
    // values that were just stored.
    services().qrPort->setDisplayColours(settings->pd500);
}

void SettingsDisplayPage::setPlayback() const {
    int32_t picts = 0;
    QListWidget* list = ui_->CheckListBoxPict;
    // Builds one bit per checked picture: items 0 and 3 checked give 1 | 8 = 9. The limit of ten
    // matches the load row in qrRows.
    for (int i = 0; i < 10 && i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked) picts |= 1 << i;
    const int32_t standby = number(ui_->EditTimeStandby), interval = number(ui_->EditTimeRotation);
    auto settings = qr::QrSettingsLocator::update([&](qr::QrSettings& q) {
        q.pd500.timeStandby = standby;
        q.pd500.timeInterval = interval;
        q.pd500.picts = picts;
    });
    services().qrPort->setDisplayPlayback(settings->pd500);
}

void SettingsDisplayPage::fillMonitors() const {
    QComboBox* list = ui_->ComboBoxDisplay;
    std::vector<QSize> sizes;
    // A screens function in the services takes the place of Qt's own list.
    if (services().screens) {
        sizes = services().screens();
    } else {
        for (QScreen* screen : QGuiApplication::screens()) sizes.push_back(screen->size());
    }
    // Without the blocker, clear() would report index -1 to the handler that writes
    // NumberBoxDisplay, and the stored screen would be lost before it is read below.
    QSignalBlocker quiet(list);  // the list's own fill is no choice of the user
    list->clear();
    list->addItems(monitorItems(sizes));
    const int active = ui_->NumberBoxDisplay->value();
    // A screen index outside the present monitors shows the first row, but the number field keeps
    // its value. With two monitors and a stored 2, row 0 is shown and 2 remains, so a monitor that
    // is switched off for a while does not change the setting.
    list->setCurrentIndex(active >= static_cast<int>(sizes.size()) || active < 0 ? 0 : active);
}

void SettingsDisplayPage::choosePicture() const {
    const QString current = ui_->EditPicture->text();
    const QString title = QStringLiteral("Nalistujte súbor s obrázkom.");
    // The dialog starts in the folder of the picture already entered, or in the program folder
    // when the field is empty.
    const QString folder = current.isEmpty() ? QString::fromStdString(window().programFolder())
                                      : QString::fromStdString(fs::path(current.toStdString()).parent_path().string());
    const QString filter = tr8("fileTypeBmp", "BMP pictures") + QStringLiteral(" (*.bmp)");
    // Only the path is entered here; ButtonSavePicture does the upload. When no file comes back,
    // the old path stays.
    if (auto file = chooseFile(services().files, &window(), title, folder, filter)) ui_->EditPicture->setText(*file);
}

}  // namespace orvik::zk7300::gui
