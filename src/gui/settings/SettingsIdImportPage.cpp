#include "gui/settings/SettingsIdImportPage.h"

#include "ui_SettingsIdImportPage.h"

namespace orvik::zk7300::gui {

SettingsIdImportPage::SettingsIdImportPage(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::SettingsIdImportPage>()) {
  ui->setupUi(this);
}

SettingsIdImportPage::~SettingsIdImportPage() = default;

} // namespace orvik::zk7300::gui
