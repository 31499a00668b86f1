#include "gui/settings/SettingsHeaderFooterPage.h"

#include "ui_SettingsHeaderFooterPage.h"
#include "config/Configuration.h"
#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/QrHelpers.h"
#include "qr/QrSettings.h"

#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace orvik::zk7300::gui {

SettingsHeaderFooterPage::SettingsHeaderFooterPage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsHeaderFooterPage>()) {
    ui_->setupUi(this);
}

SettingsHeaderFooterPage::~SettingsHeaderFooterPage() = default;

std::vector<ConfigRow> SettingsHeaderFooterPage::configRows(const SettingsPageServices&) const {
    using C = AppConfig;
    return {
        bind<C>("editInitSeq", "PRINTER:SEQ.init", Conv::Text, SETTING_AT(printer.init)),
        bind<C>("editNormalFont", "PRINTER:SEQ.normalFont", Conv::Text, SETTING_AT(printer.normalFont)),
        bind<C>("editHighFont", "PRINTER:SEQ.highFont", Conv::Text, SETTING_AT(printer.highFont)),
        bind<C>("editBoldFont", "PRINTER:SEQ.boldFont", Conv::Text, SETTING_AT(printer.boldFont)),
        bind<C>("editOpenDrw", "PRINTER:SEQ.drawer", Conv::Text, SETTING_AT(printer.drawer)),
        bind<C>("editCut", "PRINTER:SEQ.cut", Conv::Text, SETTING_AT(printer.cut)),
        bind<C>("memoCustomFooter", "EZT6300.footer", Conv::Text, SETTING_AT(footer)),
        bind<C>("memoCustomHeader", "EZT6300.header", Conv::Text, SETTING_AT(header)),
    };
}

}  // namespace orvik::zk7300::gui
