#include "gui/settings/SettingsExpertOptionsPage.h"

#include "ui_SettingsExpertOptionsPage.h"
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

SettingsExpertOptionsPage::SettingsExpertOptionsPage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsExpertOptionsPage>()) {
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

std::vector<ConfigRow> SettingsExpertOptionsPage::configRows(const SettingsPageServices&) const {
    using C = AppConfig;
    return {
        bind<C>("swAccessControl", "GENERAL.accessControl", Conv::Switch, SETTING_AT(accessControl)),
        bind<C>("swDeleteControl", "GENERAL.deleteControl", Conv::Switch, SETTING_AT(deleteControl)),
        bind<C>("swShowMsg", "GENERAL.showErrors", Conv::Switch, SETTING_AT(showErrors)),
        bind<C>("swDebug", "GENERAL.debug", Conv::Switch, SETTING_AT(debug)),
        bind<C>("swDelEscI", "GENERAL.delESCI", Conv::Switch, SETTING_AT(delESCI)),
        bind<C>("swDeas", "LISTENER.deas", Conv::Switch, SETTING_AT(deas)),
        bind<C>("swKirsa", "GENERAL.useKirsa", Conv::Switch, SETTING_AT(useKirsa)),
        bind<C>("swCalcSum", "GENERAL.calcSum", Conv::Switch, SETTING_AT(calcSum)),
        bind<C>("swEpson", "PRINTER.epson", Conv::Switch, SETTING_AT(printer.epson)),
        bind<C>("rgroupPriority", "GENERAL.appPriority", Conv::Index, SETTING_AT(appPriority)),
        bind<C>("comboDrawer", "PRINTER.drawerType", Conv::Index, SETTING_AT(printer.drawerType)),
        bind<C>("swDefFormat", "GENERAL.fixedFormatting", Conv::Switch, SETTING_AT(fixedFormatting)),
        bind<C>("CB_PdmJc", "GENERAL.pricePrecision", Conv::Index, SETTING_AT(pricePrecision)),
        bind<C>("CB_PdmCount", "GENERAL.quantityPrecision", Conv::Index, SETTING_AT(quantityPrecision)),
        // The precision lists follow the fixed-formatting switch.
        rule<C>("CB_PdmJc", "GENERAL.fixedFormatting",
                [](SettingsWindow& w, const C&) {
                    const bool on = w.expertPage().form().swDefFormat->isChecked();
                    w.expertPage().form().CB_PdmJc->setEnabled(on);
                    w.expertPage().form().CB_PdmCount->setEnabled(on);
                },
                {}),
        // The languages with a file; the configured one, else the first. Without a
        // selection the language stays.
        rule<C>("comboLang", "GENERAL.lang",
                [](SettingsWindow& w, const C& c) {
                    auto* box = w.expertPage().form().comboLang;
                    const QSignalBlocker quiet(box);
                    box->clear();
                    for (const auto& name : Lang::languages()) box->addItem(fromAnsi(name));
                    const int at = box->findText(fromAnsi(Lang::languageFile(c.lang)), Qt::MatchExactly);
                    box->setCurrentIndex(at >= 0 ? at : (box->count() > 0 ? 0 : -1));
                },
                [](C& c, const Snapshot& s) {
                    const auto& lang = shown(s, "comboLang");
                    if (lang.index >= 0) c.lang = toAnsi(lang.text);
                }),
        // Connecting per use is never saved on.
        rule<C>("swReleaseSocket", "PRINTER.releaseSocket",
                [](SettingsWindow& w, const C& c) {
                    w.expertPage().form().swReleaseSocket->setChecked(c.printer.releaseSocket);
                },
                [](C& c, const Snapshot&) { c.printer.releaseSocket = false; }),
        bind<C>("swCanClose", "PRINTER.canCloseMessage", Conv::Switch, SETTING_AT(printer.canCloseMessage)),
        bind<C>("editEsci", "GENERAL.infoEsci", Conv::Text, SETTING_AT(infoEsci)),
    };
}

}  // namespace orvik::zk7300::gui
