/*
 * Carries setting values into the page controls and back, one case per Conv: fillControl shows a
 * Value in a control, storedValue makes a Value from the snapshot of the save click. A conversion
 * changed in one has to be changed in the other, or a saved setting comes back different. Rule
 * rows pass through both untouched, and fillPorts with storePort does that work for a serial port
 * list.
 */
#include "gui/settings/SettingsRows.h"

#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/QrHelpers.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

namespace orvik::zk7300::gui {

namespace {

// Day 0 of the stored day numbers.
const QDate kDayZero(1899, 12, 30);

// Day 2 is 1 January 1900; negative days go back from day zero.
QDate dateOfDay(int64_t day) { return kDayZero.addDays(day); }

}  // namespace

// The result refers into the snapshot or to a shared empty value, so it must not outlive the
// snapshot.
const ShownValue& shown(const Snapshot& s, const char* name) {
    static const ShownValue none;
    auto it = s.find(name);
    return it == s.end() ? none : it->second;
}

// a 32-bit value; nothing else.
std::optional<int64_t> wholeNumber(const QString& text) {
    // Blanks at the ends are allowed: 12 between spaces gives 12, while 12a, an empty text and
    // 2147483648, one too big, give nothing.
    const QString t = text.trimmed();
    bool ok = false;
    const int v = t.toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

// The caption of a form's row whose field is the edit, or a row of fields holding it

void fillControl(SettingsWindow& w, const char* name, Conv conv, const Value& v) {
    QWidget* c = w.control<QWidget>(name);
    if (!c) return;
    switch (conv) {
        case Conv::Text:
        case Conv::Utf8: {
            const QString text = conv == Conv::Text ? fromAnsi(v.text) : QString::fromStdString(v.text);
            if (auto* e = qobject_cast<QLineEdit*>(c)) e->setText(text);
            if (auto* m = qobject_cast<QPlainTextEdit*>(c)) m->setPlainText(text);
            break;
        }
        case Conv::Decimal:
        case Conv::QrDecimal:
            if (auto* e = qobject_cast<QLineEdit*>(c)) e->setText(QString::number(v.number));
            break;
        case Conv::Switch:
        case Conv::Check:
            if (auto* b = qobject_cast<QAbstractButton*>(c)) b->setChecked(v.on);
            break;
        case Conv::Index:
            if (auto* b = qobject_cast<QComboBox*>(c))
                b->setCurrentIndex(v.number >= 0 && v.number < b->count() ? static_cast<int>(v.number) : -1);
            break;
        case Conv::Date:
            if (auto* d = qobject_cast<QDateEdit*>(c)) d->setDate(dateOfDay(v.number));
            break;
        case Conv::Number:
            if (auto* s = qobject_cast<QSpinBox*>(c)) {
                // A stored value beyond the box's range is shown, not clipped: a save
                // without an edit keeps it.
                const int n = static_cast<int>(v.number);
                // setValue clips to the range, so the range has to grow first: a box of 0 to 100
                // given 250 gets the maximum 250.
                if (n < s->minimum()) s->setMinimum(n);
                if (n > s->maximum()) s->setMaximum(n);
                s->setValue(n);
            } else if (auto* e = qobject_cast<QLineEdit*>(c)) {
                e->setText(QString::number(v.number));
            }
            break;
        case Conv::Rule:
            break;
    }
}

Value storedValue(Conv conv, const ShownValue& s) {
    Value v;
    switch (conv) {
        case Conv::Text: v.text = toAnsi(s.text); break;
        case Conv::Utf8: v.text = s.text.toStdString(); break;
        // Unreadable text becomes 0 here without notice; a caller that has to refuse it asks
        // wholeNumber first.
        case Conv::Decimal: v.number = wholeNumber(s.text).value_or(0); break;
        case Conv::QrDecimal: v.number = qr::textToInt(s.text.toStdU16String()); break;
        case Conv::Switch:
        case Conv::Check:
            // Both shapes are filled, so the value suits a bool setting and an integer one alike.
            v.on = s.on;
            v.number = s.on ? 1 : 0;
            break;
        case Conv::Index: v.number = s.index; break;
        case Conv::Date:
        case Conv::Number: v.number = s.number; break;
        case Conv::Rule: break;
    }
    return v;
}

void fillPorts(QComboBox* box, const std::vector<std::string>& ports, const QString& stored) {
    box->clear();
    for (const auto& p : ports) box->addItem(QString::fromStdString(p));
    int at = box->findText(stored, Qt::MatchExactly);
    if (at < 0 && !stored.isEmpty() && stored != QStringLiteral("COMx")) {
        box->addItem(stored);
        at = box->count() - 1;
    }
    // For an empty or COMx setting that matches no entry, at is still -1, which clears the
    // selection the first added entry may have taken; storePort then keeps the old port.
    box->setCurrentIndex(at);
}

void storePort(std::string& port, const ShownValue& s) {
    if (s.index >= 0 && !s.text.isEmpty() && s.text != QStringLiteral("COMx")) port = s.text.toStdString();
}

}  // namespace orvik::zk7300::gui
