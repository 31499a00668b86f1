#pragma once
// The bill channel page's files sub-page: the input file, output and info
// folders with their path buttons, and the switches and times of the file
// channel.
//
// The form is SettingsFilesPage.ui; the page's rows and handlers are below, and other pages
// reach its controls through `form()`.
#include "gui/settings/SettingsPage.h"

#include <memory>

class QAbstractButton;

namespace Ui {
class SettingsFilesPage;
}

namespace orvik::zk7300::gui {

class SettingsFilesPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsFilesPage(QWidget* parent = nullptr);
    ~SettingsFilesPage() override;

    Ui::SettingsFilesPage& form() const { return *ui_; }

    std::vector<ConfigRow> configRows(const SettingsPageServices& services) const override;

    // The path of the button's field chosen in the file dialog.
    void choosePath(const QAbstractButton* button);

protected:
    void connectHandlers() override;

private:
    std::unique_ptr<Ui::SettingsFilesPage> ui_;
};

}  // namespace orvik::zk7300::gui
