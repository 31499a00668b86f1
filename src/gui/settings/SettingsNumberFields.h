#pragma once
// The settings pages' number fields with a default, and the one rule that gives it
// back: a field left empty (blanks only), or left holding a number its validator
// refuses (a show time outside 15..180 s), shows its default again. The save click
// applies the same rule to an empty field; a text that is no number there stops the
// save instead (SettingsBindings names the field). Main thread.
#include <QObject>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class QLineEdit;

namespace orvik::zk7300::gui {

// The fields by object name with their defaults.
const std::vector<std::pair<const char*, int>>& numberFieldDefaults();
// The field's default; nothing for a field without one.
std::optional<int> numberFieldDefault(const QString& field);

// The rule on the fields of the table that the window holds, each time one is left
// (focus out, or Enter where the field accepts its text).
class NumberFieldDefaults final : public QObject {
    Q_OBJECT
public:
    // Watches every field of the table among the window's children.
    explicit NumberFieldDefaults(QWidget& window);

    // The field's default into it when it is empty, or when `refused` counts and its
    // validator refuses the text; true when the default was given back.
    static bool giveBack(QLineEdit* field, bool refusedCounts);

    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace orvik::zk7300::gui
