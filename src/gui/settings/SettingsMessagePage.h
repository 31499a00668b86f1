#pragma once
// The connection page's window message sub-page: the message and application
// names and the registration button under them.
//
// The form is SettingsMessagePage.ui; the page's rows and handlers are below, and other pages
// reach its controls through `form()`.
#include "gui/settings/SettingsPage.h"

#include <memory>

namespace Ui {
class SettingsMessagePage;
}

namespace orvik::zk7300::gui {

class SettingsMessagePage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsMessagePage(QWidget* parent = nullptr);
    ~SettingsMessagePage() override;

    Ui::SettingsMessagePage& form() const { return *ui_; }

    std::vector<ConfigRow> configRows(const SettingsPageServices& services) const override;

    // The window message registered under the two names, its number shown.
    void registerMessage();

protected:
    void connectHandlers() override;

private:
    std::unique_ptr<Ui::SettingsMessagePage> ui_;
};

}  // namespace orvik::zk7300::gui
