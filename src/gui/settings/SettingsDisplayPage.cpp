#include "gui/settings/SettingsDisplayPage.h"

#include "gui/common/ReadableColour.h"
#include "gui/settings/SettingsPageSupport.h"
#include "ui_SettingsDisplayPage.h"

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
    : QWidget(parent), ui_(std::make_unique<Ui::SettingsDisplayPage>()) {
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

}  // namespace orvik::zk7300::gui
