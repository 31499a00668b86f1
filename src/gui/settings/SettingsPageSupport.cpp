#include "gui/settings/SettingsPageSupport.h"

#include "config/BusinessEntities.h"
#include "config/PrinterConfig.h"
#include "foundation/FmException.h"
#include "foundation/Languages.h"
#include "gui/common/Dialogs.h"
#include "gui/common/FileChooser.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsExpertOptionsPage.h"
#include "gui/settings/SettingsFilesPage.h"
#include "gui/settings/SettingsWindow.h"
#include "model/ModelPort.h"
#include "ui_SettingsExpertOptionsPage.h"
#include "ui_SettingsFilesPage.h"

#include <QApplication>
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

void dropFocus(SettingsWindow& window) {
    if (QWidget* focused = window.focusWidget()) focused->clearFocus();
}

QString printerStatusText(int code) {
    const auto& texts = be::printerStatusTexts();
    auto it = texts.find(code);
    if (it != texts.end()) return fromAnsi(it->second);
    return tr8("unknownPrinterStatus", "Unknown printer status") + QStringLiteral(" ") + QString::number(code);
}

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

void commonTestOptions(const SettingsWindow& window, PrinterConfig& config) {
    config.releaseSocket = false;
    config.canCloseMessage = window.expertPage().form().swCanClose->isChecked();
    config.infoTimeout = fieldNumber(window.filesPage().form().editTimeInfo);
}

void testPrinterLink(SettingsWindow& window, QWidget* button,
                     const std::function<std::unique_ptr<PrinterConfig>()>& build) {
    if (refusedWhileSaving(window)) return;
    bll::ModelPort* model = window.model();
    if (!model) return;
    DisabledWhile disabled(button);
    try {
        const std::unique_ptr<PrinterConfig> config = build();
        int status = 0;
        {
            BusyCursor busy;
            status = model->testPrinterConnection(config.get());
        }
        pageBox(printerStatusText(status));
    } catch (const FmException& e) {
        pageBox(fromAnsi(e.what()));
    }
}

BusyCursor::BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

BusyCursor::~BusyCursor() { QApplication::restoreOverrideCursor(); }

std::optional<QString> chooseFile(IFileChooser* files, QWidget* parent, const QString& title, const QString& folder,
                                  const QString& filter) {
    if (files) return files->chooseFile(parent, title, folder, filter);
    QtFileChooser dialog;
    return dialog.chooseFile(parent, title, folder, filter);
}

void acceptWholeNumbers(std::initializer_list<QLineEdit*> edits, int bottom, int top) {
    for (QLineEdit* e : edits) e->setValidator(new QIntValidator(bottom, top, e));
}

}  // namespace orvik::zk7300::gui
