/*
 * Fills and stores the expert settings and runs the page's printer work as device jobs. A handler
 * reads the controls first, passes plain values to a job through onDevice, and lets the follow-up
 * step update the page from a result both lambdas share. The test mode is kept in no field: the
 * button's caption holds the last mode shown, and switchTestMode reads the wanted direction back
 * from it. Showing the attached page reads the mode afresh, unless the window is saving or its
 * device is busy. A firmware update takes the same path when it has to ask the printer for its
 * status first.
 */
#include "gui/settings/SettingsExpertOptionsPage.h"

#include "config/Configuration.h"
#include "foundation/FmException.h"
#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsControls.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsTools.h"
#include "gui/settings/SettingsWindow.h"

#include <exception>
#include <memory>
#include "model/ModelPort.h"
#include "qr/QrHelpers.h"
#include "qr/QrSettings.h"
#include "ui_SettingsExpertOptionsPage.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <filesystem>
#include <memory>

namespace orvik::zk7300::gui {

SettingsExpertOptionsPage::SettingsExpertOptionsPage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsExpertOptionsPage>()) {
    ui_->setupUi(this);
    // The test mode switch shows the mode; its button switches it.
    ui_->swTest->setAttribute(Qt::WA_TransparentForMouseEvents);
    // With mouse and focus both off, the user cannot flip the switch by click or by key;
    // showTestMode sets it from code.
    ui_->swTest->setFocusPolicy(Qt::NoFocus);
    // Hidden but still in use: swKirsa keeps its row in configRows, so the control has to stay in
    // the form.
    ui_->labelKirsa->hide();
    ui_->swKirsa->hide();
    // The precision lists follow the fixed-formatting switch.
    connect(ui_->swDefFormat, &QAbstractButton::toggled, this, [this](bool on) {
        // toggled is emitted for setChecked as well as for a click, so the lists also follow when
        // the switch is changed from code.
        ui_->CB_PdmJc->setEnabled(on);
        ui_->CB_PdmCount->setEnabled(on);
    });
}

// The Ui class is complete only in this file, and deleting it through the unique_ptr needs that.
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
                    // Set directly because toggled stays silent when the loaded value equals the
                    // state the switch already has. The switch must hold its loaded value by now,
                    // since it is read here and not the configuration.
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
                    // Clearing and refilling the list changes its current index several times; the
                    // blocker keeps those steps from looking like a choice by the user.
                    const QSignalBlocker quiet(box);
                    box->clear();
                    for (const auto& name : Lang::languages()) box->addItem(fromAnsi(name));
                    const int at = box->findText(fromAnsi(Lang::languageFile(c.lang)), Qt::MatchExactly);
                    // A configured language missing from a list of three gives at = -1 and selects
                    // entry 0. With an empty list the index stays -1, which the storing side below
                    // takes as "keep c.lang".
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

void SettingsExpertOptionsPage::connectHandlers() {
    connect(ui_->btnSetTest, &QAbstractButton::clicked, this, [this] { switchTestMode(); });
    connect(ui_->btnTestDrawer, &QAbstractButton::clicked, this, [this] { testDrawer(); });
    // clicked comes from the user's action and not from setChecked, unlike the toggled connection
    // made in the constructor.
    connect(ui_->swDefFormat, &QAbstractButton::clicked, this, [this] { formatSwitchClicked(); });
    // The handler reads swDefFormat alone, so a click on this switch just applies the lists'
    // present state once more.
    connect(ui_->swDelEscI, &QAbstractButton::clicked, this, [this] { formatSwitchClicked(); });
    connect(ui_->ButtonFlashFile, &QAbstractButton::clicked, this, [this] { chooseFirmware(); });
    connect(ui_->ButtonFlashFirmware, &QAbstractButton::clicked, this, [this] { updateFirmware(); });
}

void SettingsExpertOptionsPage::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    // The page can be shown before it is attached, and updateTestModeButton goes straight to
    // window(), so it has to wait for that.
    if (attached()) updateTestModeButton();
}

void SettingsExpertOptionsPage::updateTestModeButton() {
    bll::ModelPort* model = window().model();
    // Device work still running for the window leaves the button as it is.
    if (window().isSaving() || !model || !model->isReady() || window().deviceBusy()) return;
    // Held by both lambdas, since the result must outlive this function: the job writes it, and
    // the follow-up reads it after the job is done.
    auto on = std::make_shared<bool>(false);
    onDevice(window(), [model, on] { *on = model->refreshTestMode(); }, [this, on] { showTestMode(*on); });
}

void SettingsExpertOptionsPage::showTestMode(bool on) {
    // switchTestMode compares the caption with the same key and default text, so a change to the
    // cancel caption has to be made in both places.
    ui_->btnSetTest->setText(on ? tr8("cancelTestMode", "Cancel test mode") : tr8("btnSetTest", "Set test mode"));
    ui_->swTest->setChecked(on);
}

void SettingsExpertOptionsPage::switchTestMode() {
    if (refusedWhileSaving(window())) return;
    bll::ModelPort* model = window().model();
    QAbstractButton* button = ui_->btnSetTest;
    if (!model) return;
    // The caption tells the way: anything but the cancel caption switches it on (also
    // the caption key itself, which the button shows before the mode was first read).
    const bool wanted = button->text() != tr8("cancelTestMode", "Cancel test mode");
    auto now = std::make_shared<bool>(false);
    onDevice(
        window(),
        [model, wanted, now] {
            // Setting is followed by a fresh read, so the page shows what the printer reports and
            // not what was asked of it.
            model->setTestMode(wanted);
            *now = model->refreshTestMode();
        },
        [this, wanted, now] {
            // On a mismatch the caption and switch stay as they were. With "Set test mode" shown,
            // wanted is true; if the printer still reports false, the message appears and the next
            // click tries to switch it on again.
            if (*now != wanted)
                pageBox(QString::fromUtf8("Nepodarilo sa nastaviť test mód"));
            else
                showTestMode(*now);
        });
    dropFocus(window());
}

void SettingsExpertOptionsPage::testDrawer() {
    if (refusedWhileSaving(window())) return;
    bll::ModelPort* model = window().model();
    // Read here and passed by value, because the job must not touch widgets. The list position
    // itself is the drawer kind given to the model, so the order of the entries matters; -1, no
    // selection, starts no job.
    const int kind = ui_->comboDrawer->currentIndex();
    if (model && kind >= 0) onDevice(window(), [model, kind] { model->testDrawer(kind); });
    dropFocus(window());
}

void SettingsExpertOptionsPage::formatSwitchClicked() {
    const bool fixed = ui_->swDefFormat->isChecked();
    ui_->CB_PdmJc->setEnabled(fixed);
    ui_->CB_PdmCount->setEnabled(fixed);
}

void SettingsExpertOptionsPage::chooseFirmware() const {
    const QString title = QStringLiteral("Vyberte súbor s firmware CHDU7300.");
    const QString folder =
        QString::fromStdString((std::filesystem::path(window().programFolder()) / kFirmwareFolder).string());
    const QString filter = tr8("fileTypeFirmware", "CHDU7300 firmware") + QStringLiteral(" (*.orfw)");
    const std::optional<QString> file = chooseFile(services().files, &window(), title, folder, filter);
    // A dialog closed without a choice gives no value, and the path entered before stays.
    if (file) ui_->LabeledEditFlash->setText(*file);
}

void SettingsExpertOptionsPage::updateFirmware() const {
    auto config = ConfigLocator::get();
    FirmwareUpdateRequest request;
    request.programFolder = window().programFolder();
    request.comPort = config->comPort;
    request.baud = config->baud;
    request.firmwareFile = ui_->LabeledEditFlash->text().toStdString();
    FirmwareUpdatePorts ports = services().firmware;
    bll::ModelPort* model = window().model();
    // Filled in before the paths part below, so the direct start and the start after the job both
    // have it. A port supplied by the services is kept.
    if (!ports.disconnectPrinter)
        ports.disconnectPrinter = [model] {
            if (model) model->disconnectPrinter();
        };
    // A supplied prepareChdu needs no device job, so the update starts at once.
    if (ports.prepareChdu) {
        runFirmwareUpdate(request, ports);
        return;
    }
    // The printer's status is read beside the main thread (an unreachable printer takes
    // its connect time); the checks, the question and the start follow on the main
    // thread with the status read (or its failure, which the update shows and goes on).
    auto status = std::make_shared<int>(16);
    // An exception of any type is carried over to the follow-up step instead of being handled
    // inside the job.
    auto failure = std::make_shared<std::exception_ptr>();
    onDevice(
        window(),
        [model, status, failure] {
            try {
                // Without a model the status keeps its initial 16 and the update still goes on to
                // the follow-up step.
                if (model) *status = model->prepareChdu();
            } catch (...) {
                *failure = std::current_exception();
            }
        },
        [request, ports, status, failure]() mutable {
            // The update calls this port as if it asked the printer, but gets the outcome already
            // read: the stored exception is thrown again, otherwise the stored number is returned.
            // The lambda is mutable because it changes its own copy of ports.
            ports.prepareChdu = [status, failure] {
                if (*failure) std::rethrow_exception(*failure);
                return *status;
            };
            runFirmwareUpdate(request, ports);
        });
}

}  // namespace orvik::zk7300::gui
