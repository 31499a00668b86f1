#include "gui/settings/SettingsExpertPage.h"

#include "foundation/FmException.h"
#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsControls.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsPages.h"
#include "gui/settings/SettingsWindow.h"
#include "model/ModelPort.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>

namespace orvik::zk7300::gui {

namespace {


bool switchOn(const SettingsWindow& window, const char* name) {
    auto* sw = window.control<QAbstractButton>(name);
    return sw && sw->isChecked();
}

}  // namespace

SettingsExpertPage::SettingsExpertPage(SettingsWindow& window) : QObject(&window), window_(window) {
    QWidget* expert = window_.control<QWidget>("cardExpert");
    if (expert && !window_.control<QWidget>("swTest")) {
        auto* sw = new ToggleSwitch(expert);
        sw->setObjectName(QStringLiteral("swTest"));
        sw->setCheckable(true);
        // It shows the mode; the button switches it.
        sw->setAttribute(Qt::WA_TransparentForMouseEvents);
        sw->setFocusPolicy(Qt::NoFocus);
        pageForm(expert)->addRow(QStringLiteral("TEST"), sw);
    }
    auto click = [this](const char* name, auto handler) {
        if (auto* b = window_.control<QAbstractButton>(name)) connect(b, &QAbstractButton::clicked, this, handler);
    };
    click("btnSetTest", [this] { switchTestMode(); });
    click("btnTestDrawer", [this] { testDrawer(); });
    click("swDefFormat", [this] { formatSwitchClicked(); });
    click("swDelEscI", [this] { formatSwitchClicked(); });
    if (expert) expert->installEventFilter(this);
}

bool SettingsExpertPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("cardExpert")) updateTestModeButton();
    return QObject::eventFilter(watched, event);
}

void SettingsExpertPage::updateTestModeButton() {
    bll::ModelPort* model = window_.model();
    if (window_.isSaving() || !model || !model->isReady()) return;
    bool on = false;
    try {
        on = model->refreshTestMode();
    } catch (const FmException& e) {
        pageBox(fromAnsi(e.what()));
        return;
    }
    if (auto* b = window_.control<QAbstractButton>("btnSetTest"))
        b->setText(on ? tr8("cancelTestMode", "Cancel test mode") : tr8("btnSetTest", "Set test mode"));
    if (auto* sw = window_.control<QAbstractButton>("swTest")) sw->setChecked(on);
}

void SettingsExpertPage::switchTestMode() {
    if (refusedWhileSaving(window_)) return;
    bll::ModelPort* model = window_.model();
    auto* button = window_.control<QAbstractButton>("btnSetTest");
    if (!model || !button) return;
    // The caption tells the way: anything but the cancel caption switches it on (also
    // the caption key itself, which the button shows before the mode was first read).
    const bool wanted = button->text() != tr8("cancelTestMode", "Cancel test mode");
    try {
        bool now = false;
        {
            BusyCursor busy;
            model->setTestMode(wanted);
            now = model->refreshTestMode();
        }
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
    auto* kind = window_.control<QComboBox>("comboDrawer");
    if (model && kind && kind->currentIndex() >= 0) {
        try {
            BusyCursor busy;
            model->testDrawer(kind->currentIndex());
        } catch (const FmException& e) {
            pageBox(fromAnsi(e.what()));
        }
    }
    dropFocus(window_);
}

void SettingsExpertPage::formatSwitchClicked() {
    const bool fixed = switchOn(window_, "swDefFormat");
    for (const char* name : {"CB_PdmJc", "CB_PdmCount"})
        if (auto* w = window_.control<QWidget>(name)) w->setEnabled(fixed);
}

}  // namespace orvik::zk7300::gui
