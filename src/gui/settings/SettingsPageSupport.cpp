/*
 * Helpers shared by the settings pages, chiefly the path that keeps device work off the main
 * thread. A link test is refused during a save, builds its configuration from the form, then goes
 * through onDevice to the window's device job; a status or an error text comes back as a box.
 */
#include "gui/settings/SettingsPageSupport.h"

#include "config/BusinessEntities.h"
#include "config/PrinterConfig.h"
#include "foundation/FmException.h"
#include "foundation/Languages.h"
#include "gui/common/DeviceJob.h"
#include "gui/common/Dialogs.h"
#include "gui/common/FileChooser.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsExpertOptionsPage.h"
#include "gui/settings/SettingsFilesPage.h"
#include "gui/settings/SettingsWindow.h"
#include "model/ModelPort.h"
#include "ui_SettingsExpertOptionsPage.h"
#include "ui_SettingsFilesPage.h"

#include <QPointer>
#include <QIntValidator>
#include <QLineEdit>

namespace orvik::zk7300::gui {

namespace {

const char* const kBoxCaption = "QK7300WS";


}  // namespace

void pageBox(const QString& text) { Dialogs::get().information(QString::fromLatin1(kBoxCaption), text); }

bool refusedWhileSaving(const SettingsWindow& window) {
    if (!window.isSaving()) return false;
    pageBox(tr8("stillSaving", "Please wait until saving is finished"));
    return true;
}

// Without a focused control in the window there is nothing to clear.
void dropFocus(SettingsWindow& window) {
    if (QWidget* focused = window.focusWidget()) focused->clearFocus();
}

// A code missing from the table is appended to the general text, so the user can still report the
// number.
QString printerStatusText(int code) {
    const auto& texts = be::printerStatusTexts();
    auto it = texts.find(code);
    if (it != texts.end()) return fromAnsi(it->second);
    return tr8("unknownPrinterStatus", "Unknown printer status") + QStringLiteral(" ") + QString::number(code);
}

// Blanks around the number are ignored: " 300 " gives 300. An empty text, "12a" or a number too
// large for int throws, and the message carries the field's object name and its text untrimmed.
int32_t fieldNumber(const QLineEdit* edit) {
    const QString name = edit->objectName();
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok);
    if (!ok)
        throw FmException(kNotANumber, toAnsi(tr8("fieldNotNumber", "The field does not hold a whole number:") +
                                              QStringLiteral(" ") + name + QStringLiteral(" (\"") +
                                              edit->text() + QStringLiteral("\")")));
    return value;
}

// fieldNumber can throw here, so a link test has to call this inside its `build` function, where
// testPrinterLink catches the FmException.
void commonTestOptions(const SettingsWindow& window, PrinterConfig& config) {
    config.releaseSocket = false;
    config.canCloseMessage = window.expertPage().form().swCanClose->isChecked();
    config.infoTimeout = fieldNumber(window.filesPage().form().editTimeInfo);
}

bool onDevice(SettingsWindow& window, std::function<void()> body, std::function<void()> done,
              std::function<void()> ended) {
    if (window.deviceBusy()) {
        pageBox(DeviceJob::busyText());
        return false;
    }
    // The success and the error callback both need `ended`, which can be moved only once, so they
    // share it.
    auto end = std::make_shared<std::function<void()>>(std::move(ended));
    return window.deviceJob().start(
        std::move(body),
        [end, done = std::move(done)] {
            // `ended` goes before `done`, so a button is enabled again before the result box
            // appears. Either function may be empty.
            if (*end) (*end)();
            if (done) done();
        },
        [end](std::exception_ptr error) {
            if (*end) (*end)();
            try {
                // The text of an exception_ptr can be reached only by throwing it again.
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                pageBox(fromAnsi(e.what()));
            }
        });
}

void testPrinterLink(SettingsWindow& window, QWidget* button,
                     const std::function<std::unique_ptr<PrinterConfig>()>& build) {
    if (refusedWhileSaving(window)) return;
    bll::ModelPort* model = window.model();
    if (!model) return;
    // Shared rather than unique because the lambda is stored in a std::function, which needs
    // copyable captures; it also keeps the configuration alive until the job has used it.
    std::shared_ptr<const PrinterConfig> config;
    // The form's controls are read here, before the job starts. A field without a whole number
    // ends the test with a box, and the device is not touched.
    try {
        config = build();
    } catch (const FmException& e) {
        pageBox(fromAnsi(e.what()));
        return;
    }
    auto status = std::make_shared<int>(0);
    // Turns null if the button is destroyed while the job runs, so the callback does not touch a
    // dead widget.
    QPointer<QWidget> tested(button);
    const bool started = onDevice(
        window, [model, config, status] { *status = model->testPrinterConnection(config.get()); },
        [status] { pageBox(printerStatusText(*status)); },
        [tested] {
            if (tested) tested->setEnabled(true);
        });
    // Only a started job disables the button; after a refused start no `ended` would come to
    // enable it again.
    if (started && button) button->setEnabled(false);
}

std::optional<QString> chooseFile(IFileChooser* files, QWidget* parent, const QString& title, const QString& folder,
                                  const QString& filter) {
    // A chooser given by the caller replaces the real dialog entirely; the local one lives just
    // for this call.
    if (files) return files->chooseFile(parent, title, folder, filter);
    QtFileChooser dialog;
    return dialog.chooseFile(parent, title, folder, filter);
}

void acceptWholeNumbers(std::initializer_list<QLineEdit*> edits, int bottom, int top) {
    // setValidator does not take ownership, so each edit is made the parent of its own validator
    // and deletes it.
    for (QLineEdit* e : edits) e->setValidator(new QIntValidator(bottom, top, e));
}

}  // namespace orvik::zk7300::gui
