#pragma once
// The handlers of the settings window's receipt texts ("Hlavička/Pätička"): the
// control sequences the list appends to the header or footer memo entered last.
//
// The controls are the two pages' forms; this unit only connects them. Main thread.
#include <QObject>
#include <QPointer>

class QPlainTextEdit;

namespace orvik::zk7300::gui {

class SettingsHeaderFooterPage;
class SettingsWindow;

class SettingsReceiptTextsPage final : public QObject {
    Q_OBJECT
public:
    explicit SettingsReceiptTextsPage(SettingsWindow& window);

    void insertSequence(int index);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SettingsHeaderFooterPage& texts_;
    QPointer<QPlainTextEdit> lastMemo_;
};

}  // namespace orvik::zk7300::gui
