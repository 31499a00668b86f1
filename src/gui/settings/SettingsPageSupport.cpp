#include "gui/settings/SettingsPageSupport.h"

#include "config/BusinessEntities.h"
#include "foundation/Languages.h"
#include "gui/common/Dialogs.h"
#include "gui/common/FileChooser.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsWindow.h"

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
