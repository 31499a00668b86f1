#pragma once
// The printer settings sub-page of "Konfiguracia" ("Nastavenia"): print widths, the
// sum label, the printer switches and the e-mail account with its test button.
// The controls are the form's (SettingsEZT6300Page.ui); the page is placed in its card by the
// settings window. Main thread.
#include "gui/settings/SettingsPage.h"

#include <memory>

namespace Ui {
class SettingsEZT6300Page;
}

namespace orvik::zk7300::gui {

class SettingsEZT6300Page final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsEZT6300Page(QWidget* parent = nullptr);
    ~SettingsEZT6300Page() override;

    Ui::SettingsEZT6300Page& form() const { return *ui_; }

    std::vector<ConfigRow> configRows(const SettingsPageServices& services) const override;

    // The mail server tested with the e-mail group's values as they stand (nothing
    // stored).
    void testMail() const;

protected:
    void connectHandlers() override;

private:
    std::unique_ptr<Ui::SettingsEZT6300Page> ui_;
};

}  // namespace orvik::zk7300::gui
