#include "gui/common/FileChooser.h"

#include <QFileDialog>

namespace orvik::zk7300::gui {

std::optional<QString> QtFileChooser::chooseFile(QWidget* parent, const QString& title, const QString& startFolder,
                                                 const QString& filter) {
    const QString chosen = QFileDialog::getOpenFileName(parent, title, startFolder, filter);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

}  // namespace orvik::zk7300::gui
