/*
 * Puts a default back into a listed number field that the user leaves without a usable value. The
 * constructor finds the fields by object name, and two paths then lead to giveBack:
 * editingFinished, which counts only blank text, and the focus-out event, which also counts text
 * the validator refuses.
 */
#include "gui/settings/SettingsNumberFields.h"

#include <QEvent>
#include <QLineEdit>
#include <QWidget>

namespace orvik::zk7300::gui {

const std::vector<std::pair<const char*, int>>& numberFieldDefaults() {
    static const std::vector<std::pair<const char*, int>> table = {
        // Bill channels.
        {"editRepeatTime", 200}, {"editTimeInfo", 5000}, {"editDelay", 300}, {"editPTlac", 300},
        {"editTcpServerPort", 12000}, {"editTcpMaxTimeout", 300}, {"editTcpServerRead", 2000},
        // Printer connection.
        {"editComWConst", 2000}, {"editComWMult", 300}, {"editComRConst", 5000}, {"editComRMult", 200},
        {"editComRInter", 500}, {"editMoxaPort", 1}, {"editMoxaIT", 5000}, {"editMoxaWT", 2000}, {"editMoxaRT", 2000},
        {"editTcpPort", 20543}, {"editTcpConTime", 5000}, {"editTcpReadTime", 15000},
        // eKasa.
        {"editHttpResTime", 2000},
        // VAT rates.
        {"editDph1", 20}, {"editDph2", 10}, {"editDph3", 0}, {"editDphFree", 0}, {"editDph1O", 0}, {"editDph2O", 0},
        {"editDph3O", 0}, {"editDph1N", 0}, {"editDph2N", 0}, {"editDph3N", 0},
        // Receipt texts: the printer's own widths.
        {"editOutWidth", 40}, {"editSumOutWidth", 27},
        // E-mail.
        {"editMailPort", 587}, {"editMailTime", 5000},
        // QR payment and display.
        {"EditNopBankTimeout", 8000}, {"EditQrShowTime", 60},
    };
    return table;
}

// An optional result, because 0 is itself a default (editDph3) and must differ from a field that
// is not listed.
std::optional<int> numberFieldDefault(const QString& field) {
    for (const auto& [name, value] : numberFieldDefaults())
        if (field == QLatin1String(name)) return value;
    return std::nullopt;
}

NumberFieldDefaults::NumberFieldDefaults(QWidget& window) : QObject(&window) {
    for (const auto& [name, value] : numberFieldDefaults()) {
        auto* field = window.findChild<QLineEdit*>(QString::fromLatin1(name));
        // A name in the table without a matching edit in the window is skipped. The lookup happens
        // once, so the edits must exist before this object is built.
        if (!field) continue;
        // QLineEdit emits editingFinished only for text its validator accepts, so focus-out is
        // watched as well; the signal in turn covers Enter, where the focus stays.
        field->installEventFilter(this);
        connect(field, &QLineEdit::editingFinished, this, [field] { giveBack(field, false); });
    }
}

bool NumberFieldDefaults::giveBack(QLineEdit* field, bool refusedCounts) {
    if (!field) return false;
    const std::optional<int> value = numberFieldDefault(field->objectName());
    if (!value) return false;
    // With a validator of 15..180, EditQrShowTime holding 10 is kept when refusedCounts is false
    // and becomes 60 when it is true; blank text becomes 60 either way.
    if (!field->text().trimmed().isEmpty() && !(refusedCounts && !field->hasAcceptableInput())) return false;
    field->setText(QString::number(*value));
    return true;
}

bool NumberFieldDefaults::eventFilter(QObject* watched, QEvent* event) {
    // A cast, not the table: the events of a field being destroyed come here too.
    if (event->type() == QEvent::FocusOut) giveBack(qobject_cast<QLineEdit*>(watched), true);
    // The base class returns false, so the field still handles the event itself.
    return QObject::eventFilter(watched, event);
}

}  // namespace orvik::zk7300::gui
