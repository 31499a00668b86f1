/*
 * Appends printer control sequences to the receipt header or footer text and ties those texts and
 * sequences to the configuration. An event filter on the two memos remembers which one got the
 * focus last, and a choice in the sequence list makes `insertSequence` write into that memo.
 * Entries are matched by position, so the order of the list and the two tables in `insertSequence`
 * have to change together.
 */
#include "gui/settings/SettingsHeaderFooterPage.h"

#include "config/Configuration.h"
#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/QrHelpers.h"
#include "qr/QrSettings.h"
#include "ui_SettingsHeaderFooterPage.h"

#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <array>
#include <initializer_list>

namespace orvik::zk7300::gui {

SettingsHeaderFooterPage::SettingsHeaderFooterPage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsHeaderFooterPage>()) {
    ui_->setupUi(this);
}

// Defined here because the header only forward-declares the form class, and `unique_ptr` needs the
// complete type to delete it.
SettingsHeaderFooterPage::~SettingsHeaderFooterPage() = default;

std::vector<ConfigRow> SettingsHeaderFooterPage::configRows(const SettingsPageServices&) const {
    using C = AppConfig;
    return {
        bind<C>("editInitSeq", "PRINTER:SEQ.init", Conv::Text, SETTING_AT(printer.init)),
        bind<C>("editNormalFont", "PRINTER:SEQ.normalFont", Conv::Text, SETTING_AT(printer.normalFont)),
        bind<C>("editHighFont", "PRINTER:SEQ.highFont", Conv::Text, SETTING_AT(printer.highFont)),
        bind<C>("editBoldFont", "PRINTER:SEQ.boldFont", Conv::Text, SETTING_AT(printer.boldFont)),
        bind<C>("editOpenDrw", "PRINTER:SEQ.drawer", Conv::Text, SETTING_AT(printer.drawer)),
        bind<C>("editCut", "PRINTER:SEQ.cut", Conv::Text, SETTING_AT(printer.cut)),
        bind<C>("memoCustomFooter", "EZT6300.footer", Conv::Text, SETTING_AT(footer)),
        bind<C>("memoCustomHeader", "EZT6300.header", Conv::Text, SETTING_AT(header)),
    };
}

void SettingsHeaderFooterPage::connectHandlers() {
    for (QObject* watched : std::initializer_list<QObject*>{ui_->memoCustomHeader, ui_->memoCustomFooter})
        watched->installEventFilter(this);
    // `activated` fires on a user's choice, even of the entry already selected, so the same
    // sequence can be added several times; a selection changed by code inserts nothing.
    connect(ui_->comboCustomSeq, &QComboBox::activated, this, [this](int index) { insertSequence(index); });
}

bool SettingsHeaderFooterPage::eventFilter(QObject* watched, QEvent* event) {
    // A cast, not the form: the events of a control being destroyed come here too.
    if (event->type() == QEvent::FocusIn)
        if (auto* memo = qobject_cast<QPlainTextEdit*>(watched)) lastMemo_ = memo;
    // The focus event is passed on, so the memo still handles it itself.
    return SettingsPage::eventFilter(watched, event);
}

void SettingsHeaderFooterPage::insertSequence(int index) {
    const auto& t = *ui_;
    // By list index: the drawer sequences are fixed, the others are the fields' texts as
    // they stand (an edited, unsaved sequence included).
    const std::array<QLineEdit*, 10> fields = {t.editNormalFont, t.editBoldFont, t.editHighFont, t.editInitSeq, nullptr,
                                               nullptr,          nullptr,        nullptr,        t.editCut,   t.editOpenDrw};
    // Each row has a value in exactly one of the two tables: a text here wins, and a null here
    // means that the field of the same row is read. A row left null in both would dereference a
    // null field.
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
    if (index < 0) return;
    // The list's last item is always the custom drawer sequence.
    const size_t row = index == t.comboCustomSeq->count() - 1 ? 9 : static_cast<size_t>(index);
    // In a list of 12 entries index 11 becomes row 9, while index 10 stays 10 and is dropped here
    // instead of reading past the tables.
    if (row >= fields.size()) return;
    const QString text = fixed[row] ? QString::fromLatin1(fixed[row]) : fields[row]->text();
    QPlainTextEdit* target = lastMemo_ ? lastMemo_.data() : t.memoCustomHeader;
    // The sequence goes to the end of the text, wherever the cursor stands, and no separator is
    // added. `setPlainText` also clears the memo's undo history.
    target->setPlainText(target->toPlainText() + text);
}

}  // namespace orvik::zk7300::gui
