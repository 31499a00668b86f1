#pragma once
// The connection page's serial sub-page: the port, speed, handshake and
// time-outs, with the defaults and test buttons under them.
//
// The form is SettingsSerialPage.ui; the window places the page in its card and
// the handler units reach the controls through `form()`.
#include "gui/settings/SettingsPage.h"

#include <memory>

namespace Ui {
class SettingsSerialPage;
}

namespace orvik::zk7300::gui {

class SettingsSerialPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsSerialPage(QWidget* parent = nullptr);
    ~SettingsSerialPage() override;

    Ui::SettingsSerialPage& form() const { return *ui_; }

    std::vector<ConfigRow> configRows(const SettingsPageServices& services) const override;

private:
    std::unique_ptr<Ui::SettingsSerialPage> ui_;
};

}  // namespace orvik::zk7300::gui
