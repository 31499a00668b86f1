#pragma once
// What the settings window's page classes share: the program's information box, the
// refusal of a device button while a save runs, the focus dropped after a button, the
// device work on the window's device job, the printer link test, the printer status
// texts, the file choice and the whole-number edits. Main thread.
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
// A page's talk with the printer or the CHDU, on the window's device job under the
// busy cursor: a printer that is gone takes its connect and read times, and the
// window must stay alive meanwhile. `body` runs beside the main thread; then, on the
// main thread, `ended` (both ways) and `done`, or the information box with the text of
// what the body threw. Asked while the device still works for the window, the busy
// box is shown and nothing starts (false).
bool onDevice(SettingsWindow& window, std::function<void()> body, std::function<void()> done = {},
              std::function<void()> ended = {});
// A link test: the configuration built on the main thread, handed to the model on the
// window's device job, its status shown; the button is disabled meanwhile. Refused
// while a save runs; nothing without a model.
void testPrinterLink(SettingsWindow& window, QWidget* button,
                     const std::function<std::unique_ptr<PrinterConfig>()>& build);

}  // namespace orvik::zk7300::gui
