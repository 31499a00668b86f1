/*
 * Builds the page from its form; the destructor stands here because unique_ptr needs the complete
 * form type.
 */
#include "gui/settings/SettingsRoundPage.h"

#include "ui_SettingsRoundPage.h"

namespace orvik::zk7300::gui {

SettingsRoundPage::SettingsRoundPage(QWidget* parent) : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsRoundPage>()) {
    ui_->setupUi(this);
}

SettingsRoundPage::~SettingsRoundPage() = default;

}  // namespace orvik::zk7300::gui
