#pragma once
// The settings window's receipt texts page ("Hlavička/Pätička"): the control
// sequences the list appends to the header or footer memo entered last, and the
// line widths that an emptied box gives back.
//
// The controls belong to the window; the page adds the sequence list and the
// handlers. Main thread.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QPlainTextEdit;

namespace orvik::zk7300::gui {

class SettingsWindow;

// The text "Pridaj sekvenciu" inserts for list index `index` (0..9); `fieldText` gives
// the current text of a sequence field by its control name.
QString sequenceText(int index, const std::function<QString(const char* field)>& fieldText);

class SettingsReceiptTextsPage final : public QObject {
    Q_OBJECT
public:
    explicit SettingsReceiptTextsPage(SettingsWindow& window);

    void insertSequence(int index);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SettingsWindow& window_;
    QPointer<QPlainTextEdit> lastMemo_;
};

}  // namespace orvik::zk7300::gui
