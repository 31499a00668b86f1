#pragma once
// The binding rows of the settings pages: for each control, the setting it shows and
// the conversion between the stored value and what the control holds; the same row
// fills the control and stores it. Settings with a rule of their own (the baud table,
// the serial ports, the handshake pair, the peer list, ...) are rows with their own
// fill and store. Each page lists its rows (SettingsPage::configRows, qrRows);
// SettingsBindings runs them.
#include <QDate>

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class AppConfig;
class QComboBox;

namespace qr {
struct QrSettings;
}

namespace orvik::zk7300::gui {

class SettingsWindow;

// A bound control's state as it was at the save click.
struct ShownValue {
    QString text;      // edits, memos, the shown text of a list
    int index = -1;    // lists: the selected entry, -1 for none
    bool on = false;   // switches and check boxes
    int64_t number = 0;  // number boxes, day numbers of dates, the picture mask
    std::vector<std::pair<QString, bool>> rows;  // the peer list: address, allowed
};

// The bound controls' states at the save click, by control name.
using Snapshot = std::map<std::string, ShownValue>;

// A stored value in the three shapes a setting can have.
struct Value {
    std::string text;
    int64_t number = 0;
    bool on = false;
};

inline Value valueOf(const std::string& x) { return Value{x, 0, false}; }
inline Value valueOf(bool x) { return Value{{}, x ? 1 : 0, x}; }
template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
Value valueOf(T x) {
    // An integer shown by a switch is on for 1.
    return Value{{}, static_cast<int64_t>(x), x == 1};
}
inline void assign(std::string& x, const Value& v) { x = v.text; }
inline void assign(bool& x, const Value& v) { x = v.on; }
template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
void assign(T& x, const Value& v) {
    // Sixteen-bit settings keep the low 16 bits of the number read.
    x = static_cast<T>(v.number);
}

// How a control shows its setting.
enum class Conv {
    Text,       // 8-bit text in the ANSI page
    Utf8,       // text the QR settings hold as UTF-8 (the service hosts)
    Decimal,    // whole number in an edit; a text that is none stops the save
    QrDecimal,  // whole number in an edit of the QR pages; empty or unreadable is 0
    Switch,     // toggle switch
    Check,      // check box
    Index,      // list entry, -1 for none
    Date,       // day number in a date picker
    Number,     // number box
    Rule,       // a fill and a store of its own
};

// One binding: a control, the setting (section.key, for the reader), the conversion
// and the setting's access; Rule rows bring their own fill and store (either may be
// empty: shown only, or stored only).
template <typename S>
struct Row {
    const char* control;
    const char* setting;
    Conv conv;
    std::function<Value(const S&)> get;
    std::function<void(S&, const Value&)> set;
    std::function<void(SettingsWindow&, const S&)> fill;
    std::function<void(S&, const Snapshot&)> store;
};
using ConfigRow = Row<AppConfig>;
using QrRow = Row<qr::QrSettings>;

template <typename S, typename F>
Row<S> bind(const char* control, const char* setting, Conv conv, F field) {
    Row<S> r{control, setting, conv, {}, {}, {}, {}};
    r.get = [field](const S& s) { return valueOf(field(const_cast<S&>(s))); };
    r.set = [field](S& s, const Value& v) { assign(field(s), v); };
    return r;
}
// A setting behind a getter and a setter.
template <typename S>
Row<S> bindGs(const char* control, const char* setting, Conv conv, std::function<int64_t(const S&)> get,
              std::function<void(S&, int64_t)> set) {
    Row<S> r{control, setting, conv, {}, {}, {}, {}};
    r.get = [get](const S& s) { return Value{{}, get(s), get(s) != 0}; };
    r.set = [set, conv](S& s, const Value& v) { set(s, conv == Conv::Switch ? (v.on ? 1 : 0) : v.number); };
    return r;
}
template <typename S>
Row<S> rule(const char* control, const char* setting, std::function<void(SettingsWindow&, const S&)> fill,
            std::function<void(S&, const Snapshot&)> store) {
    return Row<S>{control, setting, Conv::Rule, {}, {}, std::move(fill), std::move(store)};
}

// A setting by reference, for bind.
#define SETTING_AT(path) [](auto& c) -> auto& { return c.path; }

// The state of the named control in the snapshot (an empty one when it was not taken).
const ShownValue& shown(const Snapshot& s, const char* name);
// The whole-number reading of a config.ini page's box: optional sign, decimal digits,
// a 32-bit value; nothing else.
std::optional<int64_t> wholeNumber(const QString& text);
// The control of that name shows the value by the conversion (nothing when the window
// has no such control).
void fillControl(SettingsWindow& w, const char* name, Conv conv, const Value& v);
// The value stored from a control's state by the conversion.
Value storedValue(Conv conv, const ShownValue& s);

// A port list rebuilt from the machine's ports. A stored port that is not among them
// (an adapter unplugged today) is shown as an entry of its own and selected, so that
// a save keeps it; "COMx" is the placeholder, no port.
void fillPorts(QComboBox* box, const std::vector<std::string>& ports, const QString& stored);
// The port to store: the shown one, or the stored one kept when nothing (or the
// placeholder) is shown.
void storePort(std::string& port, const ShownValue& s);

}  // namespace orvik::zk7300::gui
