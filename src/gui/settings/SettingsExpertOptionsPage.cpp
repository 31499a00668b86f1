#include "gui/settings/SettingsExpertOptionsPage.h"

#include "ui_SettingsExpertOptionsPage.h"

namespace orvik::zk7300::gui {

SettingsExpertOptionsPage::SettingsExpertOptionsPage(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::SettingsExpertOptionsPage>()) {
    ui_->setupUi(this);
    // The test mode switch shows the mode; its button switches it.
    ui_->swTest->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui_->swTest->setFocusPolicy(Qt::NoFocus);
    ui_->labelKirsa->hide();
    ui_->swKirsa->hide();
    // The precision lists follow the fixed-formatting switch.
    connect(ui_->swDefFormat, &QAbstractButton::toggled, this, [this](bool on) {
        ui_->CB_PdmJc->setEnabled(on);
        ui_->CB_PdmCount->setEnabled(on);
    });
}

SettingsExpertOptionsPage::~SettingsExpertOptionsPage() = default;

}  // namespace orvik::zk7300::gui
