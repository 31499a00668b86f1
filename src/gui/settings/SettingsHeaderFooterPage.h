#pragma once
// The receipt texts sub-page ("Hlavička/Pätička"): the additional header, the footer
// and the printer control sequences with the list that inserts one into a memo.
// The controls are the form's (SettingsHeaderFooterPage.ui); the page is placed in its card by the
// settings window. Main thread.
#include "gui/settings/SettingsPage.h"

#include <QPointer>

#include <memory>

class QPlainTextEdit;

namespace Ui {
class SettingsHeaderFooterPage;
}

namespace orvik::zk7300::gui {

class SettingsHeaderFooterPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsHeaderFooterPage(QWidget* parent = nullptr);
    ~SettingsHeaderFooterPage() override;

    Ui::SettingsHeaderFooterPage& form() const { return *ui_; }

    std::vector<ConfigRow> configRows(const SettingsPageServices& services) const override;

    // The sequence of the list's entry appended to the header or footer memo entered
    // last (the header before either was entered).
    void insertSequence(int index);

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void connectHandlers() override;

private:
    QPointer<QPlainTextEdit> lastMemo_;
    std::unique_ptr<Ui::SettingsHeaderFooterPage> ui_;
};

}  // namespace orvik::zk7300::gui
