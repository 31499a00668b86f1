/*
 * Binds the folder and file settings to the form and lets three of the paths be picked in a file
 * dialog. A picked path goes into its line edit and no further; it reaches the configuration when
 * the rows are stored. The input path is used twice there: as the path itself and as the source of
 * the listener's prefix. The three dialog buttons share one handler, which finds its field and its
 * rules in a small table.
 */
#include "gui/settings/SettingsFilesPage.h"

#include "config/Configuration.h"
#include "foundation/Languages.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/QrHelpers.h"
#include "qr/QrSettings.h"
#include "ui_SettingsFilesPage.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QIntValidator>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <climits>

namespace orvik::zk7300::gui {

SettingsFilesPage::SettingsFilesPage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsFilesPage>()) {
    ui_->setupUi(this);
    // Accepts 0 up to 2147483647. The field owns the validator and deletes it with itself. An
    // empty field counts as unfinished input, so it can still be cleared while typing.
    ui_->editRepeatTime->setValidator(new QIntValidator(0, INT_MAX, ui_->editRepeatTime));
}

// Kept out of the header, where the Ui class is incomplete and the unique_ptr could not delete it.
SettingsFilesPage::~SettingsFilesPage() = default;

std::vector<ConfigRow> SettingsFilesPage::configRows(const SettingsPageServices&) const {
    using C = AppConfig;
    return {
        bind<C>("editBillPath", "PATHS.inputPath", Conv::Text, SETTING_AT(paths.inputPath)),
        // The input files' prefix: the path before its last "*".
        rule<C>("editBillPath", "LISTENER.prefix", {},
                [](C& c, const Snapshot& s) {
                    // There is no loading step, because the row above already binds this field;
                    // the prefix is worked out anew at each store.
                    const std::string path = toAnsi(shown(s, "editBillPath").text);
                    const auto star = path.rfind('*');
                    // "C:/in/bill*.txt" gives "C:/in/bill", and "a*b*.txt" gives "a*b", as the
                    // search runs from the end. A path without a star clears the prefix.
                    c.timerListener.prefix = star == std::string::npos ? std::string() : path.substr(0, star);
                }),
        bind<C>("editExtension", "PATHS.extension", Conv::Text, SETTING_AT(paths.extension)),
        bind<C>("editOutputPath", "PATHS.outPath", Conv::Text, SETTING_AT(paths.outPath)),
        bind<C>("editInfoPath", "PATHS.infoPath", Conv::Text, SETTING_AT(paths.infoPath)),
        bind<C>("editPTlac", "LISTENER.interval", Conv::Decimal, SETTING_AT(timerListener.interval)),
        bind<C>("swDel", "GENERAL.billDelete", Conv::Switch, SETTING_AT(billDelete)),
        bind<C>("swRelease", "GENERAL.billRelease", Conv::Switch, SETTING_AT(billRelease)),
        bind<C>("swCopy", "GENERAL.billCopy", Conv::Switch, SETTING_AT(billCopy)),
        bind<C>("swRemoveInfo", "GENERAL.deleteInfo", Conv::Switch, SETTING_AT(deleteInfo)),
        bind<C>("editTimeInfo", "PRINTER.infoTimeout", Conv::Decimal, SETTING_AT(printer.infoTimeout)),
        bind<C>("editDelay", "GENERAL.appDelay", Conv::Decimal, SETTING_AT(appDelay)),
        bind<C>("editRepeatTime", "GENERAL.fileDelay", Conv::Decimal, SETTING_AT(timerListener.fileDelay)),
    };
}

void SettingsFilesPage::connectHandlers() {
    for (QAbstractButton* b : {ui_->btnInputDial, ui_->btnOutputDial, ui_->btnInfoDial})
        connect(b, &QAbstractButton::clicked, this, [this, b] { choosePath(b); });
}

void SettingsFilesPage::choosePath(const QAbstractButton* button) {
    struct PathDialog {
        QAbstractButton* button;
        QLineEdit* field;
        QString title;
        bool startFromFolder;
        bool keepFolder;
    };
    // The first flag opens the dialog in the folder part of the field's text instead of at the
    // text itself; the second stores the folder of the chosen file instead of its full path. A
    // further path button needs a row here and a place in connectHandlers.
    const PathDialog dialogs[] = {
        {ui_->btnInputDial, ui_->editBillPath, tr8("inputPathDialName", "Input path"), true, false},
        {ui_->btnOutputDial, ui_->editOutputPath, tr8("outputPathDialName", "Input path"), false, false},
        {ui_->btnInfoDial, ui_->editInfoPath, tr8("infoPathDialName", "Info path"), true, true},
    };
    for (const auto& d : dialogs) {
        if (d.button != button) continue;
        QLineEdit* field = d.field;
        // With "C:/in/bill*.txt" in the input field the dialog starts in "C:/in", since the
        // pattern itself names no file to open.
        const QString start = d.startFromFolder ? QFileInfo(field->text()).path() : field->text();
        auto chosen = chooseFile(services().files, &window(), d.title, start,
                                 tr8("fileTypeText", "Text files") + QStringLiteral(" (*.txt)"));
        // Cancelling leaves the field as it was.
        if (!chosen) return;
        // For the info path, choosing "C:/info/a.txt" puts "C:/info" in the field; the other two
        // keep the file name.
        field->setText(d.keepFolder ? QFileInfo(*chosen).absolutePath() : *chosen);
        return;
    }
}

}  // namespace orvik::zk7300::gui
