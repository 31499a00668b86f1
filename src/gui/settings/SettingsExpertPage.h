#pragma once
// The settings window's expert page: the printer's test mode (shown by a switch,
// switched by its button and read afresh whenever the page is shown), the cash
// drawer test, and the precision lists that follow the fixed-formatting switch.
//
// The controls belong to the window; the page adds the test mode switch and the
// handlers. Main thread; the printer operations are synchronous.
#include <QObject>

namespace orvik::zk7300::gui {

class SettingsWindow;

class SettingsExpertPage final : public QObject {
    Q_OBJECT
public:
    explicit SettingsExpertPage(SettingsWindow& window);

    void updateTestModeButton();
    void switchTestMode();
    void testDrawer();
    void formatSwitchClicked();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SettingsWindow& window_;
};

}  // namespace orvik::zk7300::gui
