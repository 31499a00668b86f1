#include "gui/common/FileChooser.h"

#include "gui/common/TextBridge.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QTreeView>

namespace orvik::zk7300::gui {

namespace {

// The patterns of a filter such as "XML (*.xml)".
QStringList patternsOf(const QString& filter) {
    const qsizetype open = filter.indexOf(QLatin1Char('(')), close = filter.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close <= open) return {QStringLiteral("*")};
    return filter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The file list's column captions: QFileSystemModel names them in English unless Qt's
// own translations are installed, which a shop's machine seldom has.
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
};

}  // namespace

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
    auto dialog = std::make_unique<QFileDialog>(parent);
    // Qt's own widgets, set before anything else: a desktop's dialog takes no labels.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowTitle(title);
    dialog->setNameFilter(filter);
    dialog->setDirectory(existingFolderOf(start));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setViewMode(QFileDialog::Detail);
    dialog->setProxyModel(new CaptionedColumns(dialog.get()));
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
