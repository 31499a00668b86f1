/*
 * Maps the ten tender names and the rounding settings to their controls. The page has no handlers
 * of its own: its behaviour lies in the rows of configRows, whose fill functions write AppConfig
 * values to the form and whose store functions take them from a Snapshot. Three rounding rows need
 * code because the shown value differs from the stored one or is not read back.
 */
#include "gui/settings/SettingsTendersPage.h"

#include "config/Configuration.h"
#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/QrHelpers.h"
#include "qr/QrSettings.h"
#include "ui_SettingsTendersPage.h"

#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace orvik::zk7300::gui {

SettingsTendersPage::SettingsTendersPage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsTendersPage>()) {
    ui_->setupUi(this);
    // The currencies switch keeps its setting but is not offered.
    ui_->labelCurrencies->hide();
    ui_->swCurrencies->hide();
}

// Stays in this file, where the form type held by unique_ptr is complete and can be deleted.
SettingsTendersPage::~SettingsTendersPage() = default;

std::vector<ConfigRow> SettingsTendersPage::configRows(const SettingsPageServices& services) const {
    using C = AppConfig;
    // Control names count from 1 and the array from 0, so editPlat10 belongs to tenders[9].
    // roundTendre is shifted in the same way: a stored 2 is shown as 3 and saved as 3 - 1 = 2.
    return {
        bind<C>("editPlat1", "EZT6300.tender0", Conv::Text, SETTING_AT(tenders[0])),
        bind<C>("editPlat2", "EZT6300.tender1", Conv::Text, SETTING_AT(tenders[1])),
        bind<C>("editPlat3", "EZT6300.tender2", Conv::Text, SETTING_AT(tenders[2])),
        bind<C>("editPlat4", "EZT6300.tender3", Conv::Text, SETTING_AT(tenders[3])),
        bind<C>("editPlat5", "EZT6300.tender4", Conv::Text, SETTING_AT(tenders[4])),
        bind<C>("editPlat6", "EZT6300.tender5", Conv::Text, SETTING_AT(tenders[5])),
        bind<C>("editPlat7", "EZT6300.tender6", Conv::Text, SETTING_AT(tenders[6])),
        bind<C>("editPlat8", "EZT6300.tender7", Conv::Text, SETTING_AT(tenders[7])),
        bind<C>("editPlat9", "EZT6300.tender8", Conv::Text, SETTING_AT(tenders[8])),
        bind<C>("editPlat10", "EZT6300.tender9", Conv::Text, SETTING_AT(tenders[9])),
        bind<C>("swRoundBoth", "GENERAL.roundBoth", Conv::Switch, SETTING_AT(roundBoth)),
        bind<C>("swCalcCash", "GENERAL.calcCash", Conv::Switch, SETTING_AT(calcCash)),
        rule<C>("roundTendre", "GENERAL.roundTendreIdx",
                [](SettingsWindow& w, const C& c) { fillControl(w, "roundTendre", Conv::Number, Value{{}, c.roundTendreIdx + 1, false}); },
                [](C& c, const Snapshot& s) { c.roundTendreIdx = static_cast<int32_t>(shown(s, "roundTendre").number - 1); }),
        rule<C>("roundDatePicker", "GENERAL.roundDate",
                [today = services.today](SettingsWindow& w, const C& c) {
                    // Zero means that no date is stored, so the picker starts at today, taken from
                    // the service if there is one and else from the system clock. Saving then
                    // stores the date shown, so the zero does not survive a save.
                    if (c.roundDate == 0)
                        w.tendersPage().form().roundDatePicker->setDate(today ? today() : QDate::currentDate());
                    else
                        fillControl(w, "roundDatePicker", Conv::Date, Value{{}, c.roundDate, false});
                },
                [](C& c, const Snapshot& s) { c.roundDate = static_cast<int32_t>(shown(s, "roundDatePicker").number); }),
        // Rounding is always on once saved; the switch shows it after the save.
        rule<C>("swRound", "GENERAL.roundUse",
                [](SettingsWindow& w, const C& c) { w.tendersPage().form().swRound->setChecked(c.roundUse); },
                [](C& c, const Snapshot&) { c.roundUse = true; }),
        bind<C>("swCurrencies", "GENERAL.current", Conv::Switch, SETTING_AT(current)),
    };
}

}  // namespace orvik::zk7300::gui
