#include "gui/settings/SettingsDisplayPage.h"

#include "gui/common/ReadableColour.h"
#include "gui/settings/SettingsPageSupport.h"
#include "ui_SettingsDisplayPage.h"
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

#include <QEvent>
#include <QPixmap>

namespace orvik::zk7300::gui {

namespace {

// The colours a picker offers: the sixteen standard colours and the four extended ones.
void fillColours(QComboBox* box) {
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
    box->setCurrentIndex(-1);
}

}  // namespace

SettingsDisplayPage::SettingsDisplayPage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsDisplayPage>()) {
    ui_->setupUi(this);
    acceptWholeNumbers({ui_->EditQrShowTime}, 15, 180);
    acceptWholeNumbers({ui_->EditTimeStandby, ui_->EditTimeRotation}, 0, 255);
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
    paintPictureChecks();
}

SettingsDisplayPage::~SettingsDisplayPage() {
    // The form goes before its controls, whose last events must not reach the filter.
    ui_->tsFormDisplay->removeEventFilter(this);
    ui_->CheckListBoxPict->removeEventFilter(this);
}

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
    const QColor frame = readableOn(p.color(QPalette::Text), base);
    const QColor mark = readableOn(p.color(QPalette::Highlight), base);
    const QString sheet = QStringLiteral("QListWidget#CheckListBoxPict::indicator { width: 11px; height: 11px; "
                                         "border: 2px solid %1; background: %2; }\n"
                                         "QListWidget#CheckListBoxPict::indicator:checked { background: %3; }")
                              .arg(frame.name(), base.name(), mark.name());
    if (list->styleSheet() != sheet) list->setStyleSheet(sheet);
}

std::vector<QrRow> SettingsDisplayPage::qrRows(const SettingsPageServices& services) const {
    using Q = qr::QrSettings;
    return {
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
                    auto* list = w.displayPage().form().CheckListBoxPict;
                    for (int i = 0; i < list->count() && i < 10; ++i)
                        list->item(i)->setCheckState((q.pd500.picts >> i) & 1 ? Qt::Checked : Qt::Unchecked);
                },
                [](Q& q, const Snapshot& s) { q.pd500.picts = static_cast<int32_t>(shown(s, "CheckListBoxPict").number); }),
    };
}

}  // namespace orvik::zk7300::gui
