#include "gui/settings/SettingsIdImportPage.h"

#include "ui_SettingsIdImportPage.h"

namespace orvik::zk7300::gui {

SettingsIdImportPage::SettingsIdImportPage(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::SettingsIdImportPage>()) {
    ui_->setupUi(this);
}

SettingsIdImportPage::~SettingsIdImportPage() = default;

}  // namespace orvik::zk7300::gui
