/*
 * Runs the CHDU preparation from a button click and shows the status it returns, leaving the
 * device call to the window's device job.
 */
#include "gui/settings/SettingsMoxaPage.h"

#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsWindow.h"
#include "model/ModelPort.h"
#include "ui_SettingsMoxaPage.h"

#include <QAbstractButton>

#include <memory>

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
    // Shared by both lambdas because this function may return before the job ends. The body writes
    // the status and the second lambda reads it afterwards; it is skipped when the body throws.
    auto status = std::make_shared<int>(0);
    onDevice(window(), [model, status] { *status = model->prepareChdu(); },
             [status] { pageBox(printerStatusText(*status)); });
}

}  // namespace orvik::zk7300::gui
