#pragma once
// The connection page's MOXA sub-page: the converter's address and times (shown
// only) and the CHDU preparation test.
//
// The form is SettingsMoxaPage.ui; the page's rows and handlers are below, and other pages
// reach its controls through `form()`.
#include "gui/settings/SettingsPage.h"

#include <memory>

namespace Ui {
class SettingsMoxaPage;
}

namespace orvik::zk7300::gui {

class SettingsMoxaPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsMoxaPage(QWidget* parent = nullptr);
    ~SettingsMoxaPage() override;

    Ui::SettingsMoxaPage& form() const { return *ui_; }

    // The CHDU preparation through the model, its status shown.
    void testPreparation();

protected:
    void connectHandlers() override;

private:
    std::unique_ptr<Ui::SettingsMoxaPage> ui_;
};

}  // namespace orvik::zk7300::gui
