#include "gui/settings/SettingsQrCodePage.h"

#include "gui/settings/SettingsPageSupport.h"
#include "ui_SettingsQrCodePage.h"

namespace orvik::zk7300::gui {

SettingsQrCodePage::SettingsQrCodePage(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::SettingsQrCodePage>()) {
    ui_->setupUi(this);
    acceptWholeNumbers({ui_->EditBankVs, ui_->EditBankSs, ui_->EditBankKs, ui_->EditAuthConnTimeout,
                        ui_->EditAuthReadTimeout, ui_->EditNopPort, ui_->EditNopConnTimeout, ui_->EditNopReadTimeout,
                        ui_->EditNopPingTimeout});
    // No wait (0) would reject every bank confirmation at once.
    acceptWholeNumbers({ui_->EditNopBankTimeout}, 1, 999999999);
}

SettingsQrCodePage::~SettingsQrCodePage() = default;

}  // namespace orvik::zk7300::gui
