#include "gui/common/FileChooser.h"

#include "gui/common/TextBridge.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QTreeView>
#include <QUrl>

namespace orvik::zk7300::gui {

namespace {

// The patterns of a filter such as "XML (*.xml)".
QStringList patternsOf(const QString& filter) {
    const qsizetype open = filter.indexOf(QLatin1Char('(')), close = filter.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close <= open) return {QStringLiteral("*")};
    return filter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A file's size in the language file's words: bytes below a kibibyte, else the binary
// unit with two decimals.
QString sizeText(qint64 bytes) {
    if (bytes < 1024) return tr8("fileDlgBytes", "%1 bytes").arg(bytes);
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', 2) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

// The file list in the language file's words: QFileSystemModel names its columns, a
// file's size, its kind ("Folder", "plain text document") and its date in English unless
// Qt's own translations are installed, and Qt's words for them would differ from the
// language file's.
class CaptionedColumns final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
            switch (section) {
                case 0:
                    return tr8("fileDlgColName", "Name");
                case 1:
                    return tr8("fileDlgColSize", "Size");
                case 2:
                    return tr8("fileDlgColType", "Type");
                case 3:
                    return tr8("fileDlgColDate", "Date Modified");
                default:
                    break;
            }
        }
        return QIdentityProxyModel::headerData(section, orientation, role);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || files == nullptr || !index.isValid() || index.column() == 0)
            return QIdentityProxyModel::data(index, role);
        const QFileInfo info = files->fileInfo(mapToSource(index));
        switch (index.column()) {
            case 1:
                return info.isDir() ? QString() : sizeText(info.size());
            case 2:
                if (info.isDir()) return tr8("fileDlgFolder", "Folder");
                if (info.suffix().isEmpty()) return tr8("fileDlgFile", "File");
                return tr8("fileDlgFileOfType", "%1 file").arg(info.suffix().toUpper());
            case 3:
                return info.lastModified().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
            default:
                return QIdentityProxyModel::data(index, role);
        }
    }
};

// The one word of Qt's own that the dialog shows and no label setter reaches: the file
// system's root ("Computer") in the look-in list, asked through Qt's translation. It
// comes from the language file, over Qt's own Slovak word.
class QtWordsFromLanguageFile final : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override {
        (void)disambiguation;
        (void)n;
        if (qstrcmp(context, "QFileSystemModel") == 0 && qstrcmp(source, "Computer") == 0)
            return tr8("fileDlgComputer", "Computer");
        return {};
    }
};

// Qt's own Slovak words (the chooser's tooltips and right-click menu, the standard
// buttons) from the distribution's translations; without the file Qt's stay English.
QTranslator* qtOwnSlovakWords() {
    auto* words = new QTranslator(QCoreApplication::instance());
    if (words->load(QLocale(QLocale::Slovak, QLocale::Slovakia), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return words;
    delete words;
    return nullptr;
}

}  // namespace

void installQtWords() {
    static const bool installed = [] {
        // The translator installed last is asked first: the language file's words stand
        // over Qt's.
        if (QTranslator* qtWords = qtOwnSlovakWords()) QCoreApplication::installTranslator(qtWords);
        const bool done = QCoreApplication::installTranslator(new QtWordsFromLanguageFile(QCoreApplication::instance()));
        // The language change is posted: handed out now, so that it does not reach a
        // dialog made next and put Qt's own labels back over the language file's.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        return done;
    }();
    (void)installed;
}

QString existingFolderOf(const QString& path) {
    const QFileInfo at(path.isEmpty() ? QDir::currentPath() : path);
    if (at.isDir()) return at.absoluteFilePath();
    QString folder = at.absolutePath();
    while (!QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).absolutePath();
        if (up == folder) break;
        folder = up;
    }
    return folder;
}

std::unique_ptr<QFileDialog> makeFileDialog(QWidget* parent, const QString& title, const QString& start,
                                            const QString& filter) {
    installQtWords();
    auto dialog = std::make_unique<QFileDialog>(parent);
    // Qt's own widgets, set before anything else: a desktop's dialog takes no labels.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // A chooser picks a file to read: no renaming, deleting or new folders from it (it
    // opens in the data folder, beside the program's own logs).
    dialog->setOption(QFileDialog::ReadOnly);
    dialog->setWindowTitle(title);
    dialog->setNameFilter(filter);
    dialog->setDirectory(existingFolderOf(start));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setViewMode(QFileDialog::Detail);
    dialog->setProxyModel(new CaptionedColumns(dialog.get()));
    // The side list: the home folder and the start folder (not the file system's root).
    dialog->setSidebarUrls({QUrl::fromLocalFile(QDir::homePath()), QUrl::fromLocalFile(existingFolderOf(start))});
    dialog->setLabelText(QFileDialog::LookIn, tr8("fileDlgLookIn", "Look in:"));
    dialog->setLabelText(QFileDialog::FileName, tr8("fileDlgFileName", "File name:"));
    dialog->setLabelText(QFileDialog::FileType, tr8("fileDlgFileType", "Files of type:"));
    dialog->setLabelText(QFileDialog::Accept, tr8("fileDlgOpen", "Open"));
    dialog->setLabelText(QFileDialog::Reject, tr8("dlgBtnCancel", "Cancel"));
    // A file named as the start is preselected when the filter shows it; a file of
    // another kind (the output journal under an XML filter) is not offered.
    const QFileInfo named(start);
    if (!start.isEmpty() && named.isFile() && QDir::match(patternsOf(filter), named.fileName()))
        dialog->selectFile(named.absoluteFilePath());
    dialog->resize(760, 440);
    if (auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < 4; ++column)
            list->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    return dialog;
}

std::optional<QString> QtFileChooser::chooseFile(QWidget* parent, const QString& title, const QString& startFolder,
                                                 const QString& filter) {
    const auto dialog = makeFileDialog(parent, title, startFolder, filter);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
    return dialog->selectedFiles().front();
}

}  // namespace orvik::zk7300::gui
