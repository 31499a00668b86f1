#include "gui/settings/SettingsReceiptTextsPage.h"

#include "gui/settings/SettingsHeaderFooterPage.h"
#include "gui/settings/SettingsWindow.h"
#include "ui_SettingsHeaderFooterPage.h"

#include <QEvent>

#include <array>

namespace orvik::zk7300::gui {

SettingsReceiptTextsPage::SettingsReceiptTextsPage(SettingsWindow& window)
    : QObject(&window), texts_(window.headerFooterPage()) {
    const auto& t = texts_.form();
    for (QObject* watched : std::initializer_list<QObject*>{t.memoCustomHeader, t.memoCustomFooter})
        watched->installEventFilter(this);
    connect(t.comboCustomSeq, &QComboBox::activated, this, [this](int index) { insertSequence(index); });
}

bool SettingsReceiptTextsPage::eventFilter(QObject* watched, QEvent* event) {
    // Casts, not the form: the events of a control being destroyed come here too.
    if (event->type() == QEvent::FocusIn) {
        if (auto* memo = qobject_cast<QPlainTextEdit*>(watched)) lastMemo_ = memo;
    }
    return QObject::eventFilter(watched, event);
}

void SettingsReceiptTextsPage::insertSequence(int index) {
    const auto& t = texts_.form();
    // By list index: the drawer sequences are fixed, the others are the fields' texts as
    // they stand (an edited, unsaved sequence included).
    const std::array<QLineEdit*, 10> fields = {t.editNormalFont, t.editBoldFont, t.editHighFont, t.editInitSeq, nullptr,
                                               nullptr,          nullptr,        nullptr,        t.editCut,   t.editOpenDrw};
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
    if (row >= fields.size()) return;
    const QString text = fixed[row] ? QString::fromLatin1(fixed[row]) : fields[row]->text();
    QPlainTextEdit* target = lastMemo_ ? lastMemo_.data() : t.memoCustomHeader;
    target->setPlainText(target->toPlainText() + text);
}

}  // namespace orvik::zk7300::gui
