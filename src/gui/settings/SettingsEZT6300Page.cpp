#include "gui/settings/SettingsEZT6300Page.h"

#include "gui/settings/SettingsPageSupport.h"
#include "ui_SettingsEZT6300Page.h"

namespace orvik::zk7300::gui {

SettingsEZT6300Page::SettingsEZT6300Page(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::SettingsEZT6300Page>()) {
    ui_->setupUi(this);
    acceptWholeNumbers({ui_->editOutWidth, ui_->editSumOutWidth, ui_->editMailPort, ui_->editMailTime});
}

SettingsEZT6300Page::~SettingsEZT6300Page() = default;

}  // namespace orvik::zk7300::gui
