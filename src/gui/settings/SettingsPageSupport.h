#pragma once
// What the settings window's page classes share: the program's information box, the
// refusal of a device button while a save runs, the focus dropped after a button, the
// busy cursor of a synchronous printer operation, a button disabled for the length of
// a test, the printer status texts, the file choice and the whole-number edits. Main
// thread.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <climits>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

class PrinterConfig;
class QLineEdit;

namespace orvik::zk7300::gui {

class IFileChooser;
class SettingsWindow;

// The information box under the program's caption.
void pageBox(const QString& text);
// True (and a box saying so) while the window's save runs.
bool refusedWhileSaving(const SettingsWindow& window);
// No control keeps the focus (a button's click must not leave an edit to be typed on).
void dropFocus(SettingsWindow& window);
// The text of a printer status code, or "Unknown printer status" with the code.
QString printerStatusText(int code);
// The file the user picks with the chooser given, or with the file dialog when none
// is; nothing when the user cancels.
std::optional<QString> chooseFile(IFileChooser* files, QWidget* parent, const QString& title, const QString& folder,
                                  const QString& filter);
// The edits take only whole numbers from bottom to top (default: any without a sign).
void acceptWholeNumbers(std::initializer_list<QLineEdit*> edits, int bottom = 0, int top = INT_MAX);

// FmException's code for a field that holds no whole number.
inline constexpr int16_t kNotANumber = -507;
// The whole number of a field; FmException naming the field otherwise.
int32_t fieldNumber(const QLineEdit* edit);
// What every printer link test takes from the other pages: the close message switch
// and the info time-out; the link is never released between uses.
void commonTestOptions(const SettingsWindow& window, PrinterConfig& config);
// A link test: the configuration built, handed to the model on the main thread under
// a busy cursor, its status shown; the button is disabled meanwhile. Refused while a
// save runs; nothing without a model.
void testPrinterLink(SettingsWindow& window, QWidget* button,
                     const std::function<std::unique_ptr<PrinterConfig>()>& build);

// Shows the busy cursor while a synchronous printer operation runs.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// A button disabled for the length of a test.
class DisabledWhile {
public:
    explicit DisabledWhile(QWidget* w) : w_(w) {
        if (w_) w_->setEnabled(false);
    }
    ~DisabledWhile() {
        if (w_) w_->setEnabled(true);
    }
    DisabledWhile(const DisabledWhile&) = delete;
    DisabledWhile& operator=(const DisabledWhile&) = delete;

private:
    QPointer<QWidget> w_;
};

}  // namespace orvik::zk7300::gui
