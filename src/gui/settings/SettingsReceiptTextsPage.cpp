#include "gui/settings/SettingsReceiptTextsPage.h"

#include "gui/settings/SettingsPages.h"
#include "gui/settings/SettingsWindow.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <array>

namespace orvik::zk7300::gui {

namespace {

QString fieldText(const SettingsWindow& window, const char* name) {
    auto* edit = window.control<QLineEdit>(name);
    return edit ? edit->text() : QString();
}

}  // namespace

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
    if (index < 0 || index >= static_cast<int>(fields.size())) return {};
    if (fixed[index]) return QString::fromLatin1(fixed[index]);
    return fieldText(fields[index]);
}

SettingsReceiptTextsPage::SettingsReceiptTextsPage(SettingsWindow& window) : QObject(&window), window_(window) {
    if (QWidget* texts = window_.control<QWidget>("cardHeaderFooter"); texts && !window_.control<QComboBox>("comboCustomSeq")) {
        auto* seq = new QComboBox(texts);
        seq->setObjectName(QStringLiteral("comboCustomSeq"));
        for (const char* item : {"NORMAL", "BOLD", "HIGH", "PRN INIT", "OPEN DRW. EPSON 4-2", "OPEN DRW. EPSON 4-5",
                                 "OPEN DRW. STAR 4-2", "OPEN DRW. STAR 4-5", "CUTTER", "OPEN DRW. Custom"})
            seq->addItem(QString::fromLatin1(item));
        seq->setCurrentIndex(-1);
        pageForm(texts)->addRow(QStringLiteral("Pridaj sekvenciu"), seq);
    }
    for (const char* name : {"memoCustomHeader", "memoCustomFooter", "editOutWidth", "editSumOutWidth"})
        if (auto* w = window_.control<QWidget>(name)) w->installEventFilter(this);
    if (auto* seq = window_.control<QComboBox>("comboCustomSeq"))
        connect(seq, &QComboBox::activated, this, [this](int index) { insertSequence(index); });
}

bool SettingsReceiptTextsPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        if (auto* memo = qobject_cast<QPlainTextEdit*>(watched)) lastMemo_ = memo;
    } else if (event->type() == QEvent::FocusOut) {
        // An emptied width gives back the printer's own.
        if (auto* edit = qobject_cast<QLineEdit*>(watched); edit && edit->text().isEmpty())
            edit->setText(edit->objectName() == QLatin1String("editOutWidth") ? QStringLiteral("40") : QStringLiteral("27"));
    }
    return QObject::eventFilter(watched, event);
}

void SettingsReceiptTextsPage::insertSequence(int index) {
    if (index < 0) return;
    QPlainTextEdit* target = lastMemo_ ? lastMemo_.data() : window_.control<QPlainTextEdit>("memoCustomHeader");
    if (!target) return;
    auto* combo = window_.control<QComboBox>("comboCustomSeq");
    // The list's last item is always the custom drawer sequence.
    const int row = combo && index == combo->count() - 1 ? 9 : index;
    const QString text = sequenceText(row, [this](const char* field) { return fieldText(window_, field); });
    target->setPlainText(target->toPlainText() + text);
}

}  // namespace orvik::zk7300::gui
