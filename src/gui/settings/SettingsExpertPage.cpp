/*
 * Adds handlers to the expert page's form from outside, through two objects owned by the settings
 * window. The first watches the page for show events and runs the test mode and drawer calls
 * directly on the model, so the window waits until they return; an FmException ends in a message
 * box. The second gathers the firmware request from the configuration and the form, fills missing
 * ports from the window's model, and starts the update. As in a page with its own handlers, the
 * button's caption tells which way the test mode is to be switched.
 */
#include "gui/settings/SettingsExpertPage.h"

#include "config/Configuration.h"
#include "foundation/FmException.h"
#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsControls.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsExpertOptionsPage.h"
#include "gui/settings/SettingsWindow.h"
#include "model/ModelPort.h"
#include "ui_SettingsExpertOptionsPage.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>

#include <filesystem>

namespace orvik::zk7300::gui {

// Parented to the window, which deletes it. page_ must stay declared before form_ in the class,
// because members are initialised in declaration order and form_ is taken from page_.
SettingsExpertPage::SettingsExpertPage(SettingsWindow& window)
    : QObject(&window), window_(window), page_(window.expertPage()), form_(page_.form()) {
    connect(form_.btnSetTest, &QAbstractButton::clicked, this, [this] { switchTestMode(); });
    connect(form_.btnTestDrawer, &QAbstractButton::clicked, this, [this] { testDrawer(); });
    connect(form_.swDefFormat, &QAbstractButton::clicked, this, [this] { formatSwitchClicked(); });
    connect(form_.swDelEscI, &QAbstractButton::clicked, this, [this] { formatSwitchClicked(); });
    // Lets this object see the page's show events without the page knowing of it.
    page_.installEventFilter(this);
}

bool SettingsExpertPage::eventFilter(QObject* watched, QEvent* event) {
    // The filter runs before the page handles the event itself. The base call below returns false,
    // so the event still reaches the page.
    if (event->type() == QEvent::Show && watched == &page_) updateTestModeButton();
    return QObject::eventFilter(watched, event);
}

void SettingsExpertPage::updateTestModeButton() {
    bll::ModelPort* model = window_.model();
    if (window_.isSaving() || !model || !model->isReady()) return;
    bool on = false;
    try {
        on = model->refreshTestMode();
    } catch (const FmException& e) {
        // After a failed read the caption and switch keep the mode shown last.
        pageBox(fromAnsi(e.what()));
        return;
    }
    form_.btnSetTest->setText(on ? tr8("cancelTestMode", "Cancel test mode") : tr8("btnSetTest", "Set test mode"));
    form_.swTest->setChecked(on);
}

void SettingsExpertPage::switchTestMode() {
    if (refusedWhileSaving(window_)) return;
    bll::ModelPort* model = window_.model();
    QAbstractButton* button = form_.btnSetTest;
    if (!model) return;
    // The caption tells the way: anything but the cancel caption switches it on (also
    // the caption key itself, which the button shows before the mode was first read).
    const bool wanted = button->text() != tr8("cancelTestMode", "Cancel test mode");
    try {
        bool now = false;
        {
            // The inner block ends the busy cursor before a message box can open below.
            BusyCursor busy;
            model->setTestMode(wanted);
            now = model->refreshTestMode();
        }
        // If switching on was wanted and the printer still reports off, the message appears and
        // the caption stays, so the next click tries the same direction. On a match,
        // updateTestModeButton reads the mode once more before showing it.
        if (now != wanted)
            pageBox(QString::fromUtf8("Nepodarilo sa nastaviť test mód"));
        else
            updateTestModeButton();
    } catch (const FmException& e) {
        pageBox(fromAnsi(e.what()));
    }
    dropFocus(window_);
}

void SettingsExpertPage::testDrawer() {
    if (refusedWhileSaving(window_)) return;
    bll::ModelPort* model = window_.model();
    QComboBox* kind = form_.comboDrawer;
    // The list position is passed on as the drawer kind; -1 means nothing is selected and the
    // model is not called.
    if (model && kind->currentIndex() >= 0) {
        try {
            // Declared inside the try block, so it is destroyed before the catch handler opens its
            // message box.
            BusyCursor busy;
            model->testDrawer(kind->currentIndex());
        } catch (const FmException& e) {
            pageBox(fromAnsi(e.what()));
        }
    }
    dropFocus(window_);
}

void SettingsExpertPage::formatSwitchClicked() {
    const bool fixed = form_.swDefFormat->isChecked();
    form_.CB_PdmJc->setEnabled(fixed);
    form_.CB_PdmCount->setEnabled(fixed);
}

// The services are taken by value and moved in, so the panel keeps its own copy; a file chooser
// given in them is a plain pointer and has to outlive the panel.
SettingsFirmwarePanel::SettingsFirmwarePanel(SettingsWindow& window, Services services)
    : QObject(&window), window_(window), form_(window.expertPage().form()), services_(std::move(services)) {
    connect(form_.ButtonFlashFile, &QAbstractButton::clicked, this, [this] { chooseFirmware(); });
    connect(form_.ButtonFlashFirmware, &QAbstractButton::clicked, this, [this] { updateFirmware(); });
}

void SettingsFirmwarePanel::chooseFirmware() const {
    const QString title = QStringLiteral("Vyberte súbor s firmware CHDU7300.");
    const QString folder =
        QString::fromStdString((std::filesystem::path(services_.programFolder) / kFirmwareFolder).string());
    const QString filter = tr8("fileTypeFirmware", "CHDU7300 firmware") + QStringLiteral(" (*.orfw)");
    const std::optional<QString> file = chooseFile(services_.files, &window_, title, folder, filter);
    if (file) form_.LabeledEditFlash->setText(*file);
}

void SettingsFirmwarePanel::updateFirmware() const {
    auto config = ConfigLocator::get();
    FirmwareUpdateRequest request;
    request.programFolder = services_.programFolder;
    request.comPort = config->comPort;
    request.baud = config->baud;
    request.firmwareFile = form_.LabeledEditFlash->text().toStdString();
    // A copy, so the defaults set below last for this one update and the next click takes the
    // window's model afresh.
    FirmwareUpdatePorts ports = services_.firmware;
    bll::ModelPort* model = window_.model();
    // Called on the thread that runs the update, so it blocks until the printer answers. Without a
    // model it returns 16.
    if (!ports.prepareChdu) ports.prepareChdu = [model] { return model ? model->prepareChdu() : 16; };
    if (!ports.disconnectPrinter)
        ports.disconnectPrinter = [model] {
            if (model) model->disconnectPrinter();
        };
    runFirmwareUpdate(request, ports);
}

}  // namespace orvik::zk7300::gui
