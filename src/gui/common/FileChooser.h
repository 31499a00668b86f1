#pragma once
// The settings pages' file-open dialog (a file picker); tests script it.
#include <QString>

#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

namespace orvik::zk7300::gui {

class IFileChooser {
public:
    virtual ~IFileChooser() = default;
    // The chosen file's full path; nothing when the user cancels. `filter` is a
    // dialog filter such as "Text files (*.txt)".
    virtual std::optional<QString> chooseFile(QWidget* parent, const QString& title, const QString& startFolder,
                                              const QString& filter) = 0;
};

// The dialog the real chooser shows: Qt's own (not the desktop's), read-only (no
// rename, delete or new folder), its labels, buttons and column captions in the
// language file's words, opening in `start` (a folder, or a file whose folder is taken
// and which is preselected only when the filter lists it; a folder that is gone gives
// its nearest existing parent) and wide enough for the date column.
std::unique_ptr<QFileDialog> makeFileDialog(QWidget* parent, const QString& title, const QString& start,
                                            const QString& filter);

// Installs, once, Qt's own Slovak translation (qtbase from Qt's translations folder:
// the standard dialogs' tooltips and menus) and over it the translator that gives the
// one word of Qt's own the dialog shows and no label setter reaches (the file system's
// root, "Computer") from the language file. Installing announces a language change to
// every window: the program does it at its start, before any window; the first dialog
// does it otherwise (main thread).
void installQtWords();

// The folder a chooser opens in for a path that may name a file or be gone.
QString existingFolderOf(const QString& path);

// makeFileDialog, shown modally.
class QtFileChooser final : public IFileChooser {
public:
    std::optional<QString> chooseFile(QWidget* parent, const QString& title, const QString& startFolder,
                                      const QString& filter) override;
};

}  // namespace orvik::zk7300::gui
