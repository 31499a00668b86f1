#pragma once
// The tenders sub-page ("Platidlá"): the ten tender names and the rounding group.
// The controls are the form's (SettingsTendersPage.ui); the page is placed in its card by the
// settings window. Main thread.
#include "gui/settings/SettingsPage.h"

#include <memory>

namespace Ui {
class SettingsTendersPage;
}

namespace orvik::zk7300::gui {

class SettingsTendersPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsTendersPage(QWidget* parent = nullptr);
    ~SettingsTendersPage() override;

    Ui::SettingsTendersPage& form() const { return *ui_; }

    std::vector<ConfigRow> configRows(const SettingsPageServices& services) const override;

private:
    std::unique_ptr<Ui::SettingsTendersPage> ui_;
};

}  // namespace orvik::zk7300::gui
