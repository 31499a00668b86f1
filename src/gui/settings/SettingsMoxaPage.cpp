#include "gui/settings/SettingsMoxaPage.h"

#include "foundation/FmException.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsWindow.h"
#include "model/ModelPort.h"
#include "ui_SettingsMoxaPage.h"

#include <QAbstractButton>

namespace orvik::zk7300::gui {

SettingsMoxaPage::SettingsMoxaPage(QWidget* parent) : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsMoxaPage>()) {
    ui_->setupUi(this);
}

SettingsMoxaPage::~SettingsMoxaPage() = default;

void SettingsMoxaPage::connectHandlers() {
    connect(ui_->btnMoxaTest, &QAbstractButton::clicked, this, [this] { testPreparation(); });
}

void SettingsMoxaPage::testPreparation() {
    bll::ModelPort* model = window().model();
    if (!model) return;
    try {
        int status = 0;
        {
            BusyCursor busy;
            status = model->prepareChdu();
        }
        pageBox(printerStatusText(status));
    } catch (const FmException& e) {
        pageBox(fromAnsi(e.what()));
    }
}

}  // namespace orvik::zk7300::gui
