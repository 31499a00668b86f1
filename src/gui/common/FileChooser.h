#pragma once
// The settings pages' file-open dialog (a file picker); tests script it.
#include <QString>

#include <optional>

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

// QFileDialog.
class QtFileChooser final : public IFileChooser {
public:
    std::optional<QString> chooseFile(QWidget* parent, const QString& title, const QString& startFolder,
                                      const QString& filter) override;
};

}  // namespace orvik::zk7300::gui
