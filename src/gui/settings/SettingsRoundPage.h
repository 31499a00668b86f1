#pragma once
// The rounding coefficients card: three coefficients with their valid numbers. No
// button selects it; its boxes keep what the form holds.
// The controls are the form's (SettingsRoundPage.ui); the page is placed in its card by the
// settings window. Main thread.
#include "gui/settings/SettingsPage.h"

#include <memory>

namespace Ui {
class SettingsRoundPage;
}

namespace orvik::zk7300::gui {

class SettingsRoundPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsRoundPage(QWidget* parent = nullptr);
    ~SettingsRoundPage() override;

    Ui::SettingsRoundPage& form() const { return *ui_; }

private:
    std::unique_ptr<Ui::SettingsRoundPage> ui_;
};

}  // namespace orvik::zk7300::gui
