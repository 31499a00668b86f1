/*
 * Moves the VAT rates between ten text boxes and the model. kRateBoxes fixes the order: slots 0 to
 * 6 are the rates in force and the former ones, slots 7 to 9 the new ones. The save and the page's
 * button both end in vatFromBoxes and differ only in where the texts come from: the save's
 * snapshot or a copy taken at the click. After every write loadDphCard reads the rates back. Only
 * the date of the change is an ordinary settings row.
 */
#include "gui/settings/SettingsVatPage.h"

#include "config/Configuration.h"
#include "foundation/FmException.h"
#include "gui/common/Dialogs.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsBindings.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsWindow.h"
#include "model/ModelPort.h"
#include "ui_SettingsVatPage.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvik::zk7300::gui {

namespace {

const char* const kBoxCaption = "QK7300WS";

// The order is the model's slot order, so a box must not be moved without the index arithmetic in
// loadDphCard and vatFromBoxes. Example: slot 2 is editDphFree, and new rate 1 is slot 7 + 1 = 8,
// editDph2N.
const std::array<const char*, 10> kRateBoxes = {"editDph1",  "editDph2",  "editDphFree", "editDph3",  "editDph1O",
                                                "editDph2O", "editDph3O", "editDph1N",   "editDph2N", "editDph3N"};

}  // namespace

SettingsVatPage::SettingsVatPage(QWidget* parent) : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsVatPage>()) {
    ui_->setupUi(this);
    acceptWholeNumbers({ui_->editDph1, ui_->editDph2, ui_->editDph3, ui_->editDphFree, ui_->editDph1O, ui_->editDph2O,
                        ui_->editDph3O, ui_->editDph1N, ui_->editDph2N, ui_->editDph3N});
}

SettingsVatPage::~SettingsVatPage() = default;

std::vector<ConfigRow> SettingsVatPage::configRows(const SettingsPageServices&) const {
    using C = AppConfig;
    return {
        bind<C>("dphDatePicker", "GENERAL.dph_2025", Conv::Date, SETTING_AT(dph_2025)),
    };
}

const std::array<const char*, 10>& SettingsVatPage::rateBoxes() { return kRateBoxes; }

void SettingsVatPage::connectHandlers() {
    connect(ui_->btnSaveDph, &QPushButton::clicked, this, [this] { saveDphButton(); });
}

// The model is asked on the calling thread, since a printer may be slow to answer; only the
// setting of each box goes to the main thread.
void SettingsVatPage::loadDphCard() {
    bll::ModelPort* model = window().model();
    if (!model) return;
    // Slot and rate are captured by value, and onMain returns only once the text is set.
    auto setBox = [this](size_t slot, int rate) {
        window().onMain([this, slot, rate] {
            findChild<QLineEdit*>(QString::fromLatin1(kRateBoxes[slot]))->setText(QString::number(rate));
        });
    };
    try {
        // The first group is in its boxes before the second is asked for, so a failure of
        // getNewVatRates still leaves the rates in force up to date.
        const auto rates = model->getVatRates();
        for (size_t i = 0; i < rates.size(); ++i) setBox(i, rates[i]);
        const auto next = model->getNewVatRates();
        for (size_t i = 0; i < next.size(); ++i) setBox(7 + i, next[i]);
    } catch (const FmException& e) {
        const QString text = fromAnsi(e.what());
        window().onMain([text] { Dialogs::get().error(QString::fromLatin1(kBoxCaption), text); });
    }
}

// The texts come through a function so that this can run beside the main thread without touching a
// widget. Without a model nothing is written or read.
void SettingsVatPage::vatFromBoxes(const std::function<QString(const char*)>& text) {
    bll::ModelPort* model = window().model();
    if (!model) return;
    try {
        std::array<uint16_t, 7> rates{};
        // An empty box or one that is no whole number is sent as 0; both callers have had the
        // boxes checked before.
        for (size_t i = 0; i < 7; ++i) rates[i] = static_cast<uint16_t>(wholeNumber(text(kRateBoxes[i])).value_or(0));
        // The exempt rate is always 0.
        rates[2] = 0;
        std::array<uint16_t, 3> next{};
        for (size_t i = 0; i < 3; ++i)
            next[i] = static_cast<uint16_t>(wholeNumber(text(kRateBoxes[7 + i])).value_or(0));
        // The rates in force go first; if the model throws here, the new rates are not sent.
        model->applyVatRates(rates);
        model->setNewVatRates(next);
    } catch (const FmException& e) {
        const QString message = fromAnsi(e.what());
        window().onMain([message] { Dialogs::get().error(QString::fromLatin1(kBoxCaption), message); });
    }
    // Also done after a failure, so the boxes show what the model holds and not what was typed.
    loadDphCard();
}

void SettingsVatPage::saveVatRates() {
    const Snapshot s = window().bindings().snapshot();
    // Rates the login's rights do not cover are not the click's to write.
    for (const char* vat : kRateBoxes)
        if (!s.count(vat)) return;
    vatFromBoxes([&s](const char* name) { return shown(s, name).text; });
}

void SettingsVatPage::saveDphButton() {
    // The save writes the same rates from its own thread, so the button must not start a second
    // write beside it.
    if (window().isSaving()) return;
    // A box that is no whole number stops the button as it stops the save.
    if (!window().bindings().wholeNumbers(std::vector<const char*>(kRateBoxes.begin(), kRateBoxes.end()))) return;
    // The boxes as the click found them; a fiscal printer takes the rates beside the
    // main thread, and the card is read back from it.
    std::map<std::string, QString> texts;
    // Copied here on the main thread: the device job may not read widgets, and later typing must
    // not change what this click writes.
    for (const char* name : kRateBoxes) texts[name] = findChild<QLineEdit*>(QString::fromLatin1(name))->text();
    // Guarded because the job's end may come when the button is already gone.
    QPointer<QPushButton> button = ui_->btnSaveDph;
    const bool started = onDevice(
        window(), [this, texts] { vatFromBoxes([&texts](const char* name) { return texts.at(name); }); }, {},
        [button] {
            if (button) button->setEnabled(true);
        });
    // Disabled only when the job really started; a refused job runs no end step that would enable
    // the button again.
    if (started) button->setEnabled(false);
}

}  // namespace orvik::zk7300::gui
