#pragma once
// The VAT page ("DPH"): the rates in force, the former and the new rates, and the
// date of the change. The date is a config.ini row; the rates are the printer's, read
// through the model at every show with a model (and at the switch to the new rates),
// written by the save from its snapshot and by the page's button.
//
// The form is SettingsVatPage.ui; the page is placed in its card by the settings
// window. Threads: loadDphCard runs on any thread (the window's device job, the
// model's switch callback) and hands each control change to the main thread, waiting
// for it; saveVatRates runs on the save thread and reads only the save's snapshot; the
// rest runs on the main thread.
#include "gui/settings/SettingsPage.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>

namespace Ui {
class SettingsVatPage;
}

namespace orvik::zk7300::gui {

class SettingsVatPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsVatPage(QWidget* parent = nullptr);
    ~SettingsVatPage() override;

    Ui::SettingsVatPage& form() const { return *ui_; }

    std::vector<ConfigRow> configRows(const SettingsPageServices& services) const override;

    // The rate boxes by name in the model's slot order: the seven rates, then the three
    // new ones. The save's check and snapshot take them with the rows' boxes.
    static const std::array<const char*, 10>& rateBoxes();

    // Any thread: the ten boxes from the model; returns after they are set. An
    // FmException of the model shows its box; the boxes not reached keep their text.
    void loadDphCard();
    // Save thread: the rates of the save's snapshot through the model (none when the
    // login's rights kept them out of it), then the card read back.
    void saveVatRates();
    // Main thread: the VAT button (refused while a save runs); the rates go to the model
    // and the card is read back on the window's device job.
    void saveDphButton();

protected:
    void connectHandlers() override;

private:
    // Any thread: the rates as `text` gives each box's text through the model, then
    // the card read back.
    void vatFromBoxes(const std::function<QString(const char*)>& text);

    std::unique_ptr<Ui::SettingsVatPage> ui_;
};

}  // namespace orvik::zk7300::gui
