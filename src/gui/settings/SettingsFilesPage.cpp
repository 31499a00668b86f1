#include "gui/settings/SettingsFilesPage.h"

#include "ui_SettingsFilesPage.h"

#include <QIntValidator>

#include <climits>

namespace orvik::zk7300::gui {

SettingsFilesPage::SettingsFilesPage(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::SettingsFilesPage>()) {
    ui_->setupUi(this);
    ui_->editRepeatTime->setValidator(new QIntValidator(0, INT_MAX, ui_->editRepeatTime));
}

SettingsFilesPage::~SettingsFilesPage() = default;

}  // namespace orvik::zk7300::gui
