#pragma once
// The VAT page ("DPH"): the rates in force, the former and the new rates, and the
// date of the change; the window's bindings fill and store them, the button hands the
// rates to the printer.
// The controls are the form's (SettingsVatPage.ui); the page is placed in its card by the
// settings window. Main thread.
#include "gui/settings/SettingsPage.h"

#include <memory>

namespace Ui {
class SettingsVatPage;
}

namespace orvik::zk7300::gui {

class SettingsVatPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsVatPage(QWidget* parent = nullptr);
    ~SettingsVatPage() override;

    Ui::SettingsVatPage& form() const { return *ui_; }

    std::vector<ConfigRow> configRows(const SettingsPageServices& services) const override;

private:
    std::unique_ptr<Ui::SettingsVatPage> ui_;
};

}  // namespace orvik::zk7300::gui
