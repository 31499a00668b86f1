/*
 * Drives a settings window over two ini files in a temporary folder and a scripted model, and
 * checks both directions: what the files hold against what the controls show, and what the
 * controls hold against what a save writes. A test first writes and loads the files, then builds
 * model and window from the loaded settings, then shows and unlocks the window; that order
 * matters, since each step reads what the one before it left. Loads and saves partly run beside
 * the main thread and hand work back to it, so a test pumps that thread while it waits. The last
 * tests need a real X server, and write pictures of the pages or measure the colours in them.
 */
#include "DarkPalette.h"
#include "GuiFakes.h"
#include "WidgetInput.h"

#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "config/UserPasswords.h"
#include "ekasa/EkasaFixtures.h"
#include "ekasa/Identity.h"
#include "foundation/Files.h"
#include "foundation/Languages.h"
#include "foundation/UserInterface.h"
#include "gui/common/QtMainThread.h"
#include "gui/common/ReadableColour.h"
#include "gui/settings/SettingsBindings.h"
#include "gui/settings/SettingsNumberFields.h"
#include "gui/settings/SettingsVatPage.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/PavrixIni.h"
#include "qr/QrSettings.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

using namespace orvik::zk7300;
using namespace guitest;
using gui::SettingsBindings;
using gui::SettingsWindow;

namespace {

// Binary mode keeps line ends and CP1250 bytes as they are, so two texts compare byte for byte. A
// file that can't be opened gives an empty text, not an error.
std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A site's config.ini: the settings of every page and keys of other programs.
const char* const kConfigIni =
    "[GENERAL]\n"
    "lang=English\n"
    "roundUse=1\n"
    "roundDate=45700\n"
    "dph_2025=45658\n"
    "roundTendreIdx=2\n"
    "appDelay=300\n"
    "fileDelay=250\n"
    "calcCash=1\n"
    "appPriority=1\n"
    "siteNote=kept  as typed ; with its comment\n"
    "[PRINTER]\n"
    "type=0\n"
    "baud=115200\n"
    "comPort=/dev/ttyUSB7\n"
    "comFlowRts=1\n"
    "comFlowDtr=0\n"
    "drawerType=2\n"
    "[LISTENER]\n"
    "type=1\n"
    "tcpPort=12001\n"
    "interval=400\n"
    "prefix=/var/pos/in\n"
    "[LISTENER:TCP_PEERS]\n"
    "Address0=10.0.0.2\n"
    "Allowed0=1\n"
    "Address1=10.0.0.9\n"
    "Allowed1=0\n"
    "[PATHS]\n"
    "inputPath=/var/pos/in*.txt\n"
    "[EZT6300]\n"
    "sumStr=Spolu\n"
    "outWidth=42\n"
    "tender0=Hotovos\x9d\n"  // CP1250
    "tender1=Karta\n"
    "[EMAIL]\n"
    "host=smtp.example.sk\n"
    "sslType=2\n"
    "authType=6\n"
    "[SITE]\n"
    "Anything=goes here\n";

// PICTS is a bit mask: 5 is 1 + 4, so pictures 1 and 3 are ticked. SITE_OWN is a key the program
// does not know and must survive every save.
const char* const kPavrixIni =
    "[QR_CODE]\n"
    "QR_ENABLE=1\n"
    "CURRENCY=3\n"
    "SITE_OWN=left alone\n"
    "[NOPSRV]\n"
    "PORT=8883\n"
    "LOG=2\n"
    "[AUTHSRV]\n"
    "CONN_TIM=4000\n"
    "[DSPSCREEN]\n"
    "LEFT=10\n"
    "WIDTH=640\n"
    "HEIGH=480\n"
    "[BANK]\n"
    "IBAN=SK3112000000198742637541\n"
    "PAYVER=1\n"
    "[PD500]\n"
    "ENABLE=1\n"
    "PORT=/dev/ttyUSB0\n"
    "BAUD=38400\n"
    "PICTS=5\n"
    "TIME_WIN=60\n"
    "HEAD=Vitajte\n";

// Holds the files, the scripted surroundings and one window at a time. The settings themselves sit
// in static locators shared by the whole process, so they are emptied before and after every test.
class SettingsPagesTest : public ::testing::Test {
public:
    // The language files hold a section header and no texts, so messages appear untranslated and
    // tests can compare them with fixed strings. The two files also fill the language list:
    // English is entry 0 and Slovak entry 1.
    void SetUp() override {
        ConfigLocator::reset();
        qr::QrSettingsLocator::reset();
        setApplicationDirectory(folder.path().string());
        std::ofstream(folder / "Slovak.lang") << "[TRANSLATION]\n";
        std::ofstream(folder / "English.lang") << "[TRANSLATION]\n";
        Lang::setLanguage("Slovak");
    }
    // The window goes first, while the settings it was built over are still in place. A test that
    // was skipped in its set-up comes through here too, with no window to destroy.
    void TearDown() override {
        window.reset();
        ConfigLocator::reset();
        qr::QrSettingsLocator::reset();
    }

    std::filesystem::path configPath() const { return folder / "config.ini"; }
    std::filesystem::path pavrixPath() const { return folder / "pavrix.ini"; }

    // The fixture's text with the keys of `changes` ("[SECTION]\nkey=value\n..."):
    // a key of the fixture takes the new value, a new key goes under its section.
    static std::string changed(std::string text, const std::string& changes) {
        // Takes one line at a time and remembers the last section header seen. The section must
        // already stand in the text; an account section, which the fixture lacks, is therefore
        // appended to the file by its own test.
        std::istringstream lines(changes);
        std::string line, section;
        while (std::getline(lines, line)) {
            if (line.empty()) continue;
            if (line.front() == '[') {
                section = line;
                continue;
            }
            // The key keeps its '=' and is searched with a line break before it, so it matches a
            // whole key only: "Port=" would not hit the end of "comPort=".
            const std::string key = line.substr(0, line.find('=') + 1);
            const size_t at = text.find(section + "\n");
            // The section ends where the next header starts. In the last section nothing is found,
            // and npos is larger than every position, so the comparison below still holds.
            const size_t end = text.find("\n[", at + 1);
            const size_t old = text.find("\n" + key, at);
            // A hit behind the section's end belongs to another section. PORT for [AUTHSRV], say,
            // would first be found in [PD500]; it counts as new there and is inserted under its
            // own header.
            if (old != std::string::npos && old < end) {
                const size_t eol = text.find('\n', old + 1);
                // `old` is the line break before the key, so the replaced stretch runs from the
                // character after it up to the next line break. Both breaks stay: "baud=115200"
                // becomes "baud=9600" on its own line.
                text.replace(old + 1, eol - old - 1, line);
            } else {
                // Skips the header and its line break, so the new key becomes the first line of
                // the section.
                text.insert(at + section.size() + 1, line + "\n");
            }
        }
        return text;
    }
    void writeFiles(const std::string& configChanges = {}, const std::string& pavrixChanges = {}) {
        // The stream is a temporary: it is flushed and closed at the end of the statement, so the
        // load below reads the complete file.
        std::ofstream(configPath(), std::ios::binary) << changed(kConfigIni, configChanges);
        std::ofstream(pavrixPath(), std::ios::binary) << changed(kPavrixIni, pavrixChanges);
        // Gives the locator its storage, which the load on the next line then reads.
        ConfigLocator::get(std::make_shared<FileConfigStorage>(configPath().string()));
        ConfigLocator::load();
        qr::QrSettingsLocator::load(pavrixPath().string());
    }

    // Needs the settings already loaded, because the model's rates are copied from them. Every
    // call replaces model and window, so hooks a test puts on the model have to be set after it.
    void make() {
        model = std::make_unique<ScriptedModel>([](const be::FullInfo&) {});
        // The write of config.ini goes through the model, so a test can make it fail by replacing
        // this one function.
        model->writeSettings = [] { return ConfigLocator::save(); };
        // The model without a fiscal printer: the rates go into the settings.
        model->onApplyVatRates = [this](std::array<uint16_t, 7> r) {
            // The rates are stored before the hook runs. A save held in the hook has therefore
            // already put its rates into the settings, but has not ended yet.
            ConfigLocator::update([r](AppConfig& c) { c.vatRates = r; });
            // Looked up at the time of the call, so a test may set the hook long after the model
            // was made.
            if (beforeVat) beforeVat();
        };
        model->onSetNewVatRates = [](std::array<uint16_t, 3> r) {
            ConfigLocator::update([r](AppConfig& c) { c.vatRatesNew = r; });
        };
        // The page shows the model's rates, not the file's; copying them here makes both agree at
        // the start.
        auto cfg = ConfigLocator::get();
        model->vatRates = cfg->vatRates;
        model->newVatRates = cfg->vatRatesNew;
        SettingsWindow::Services s;
        s.mainThread = &mt;
        s.programFolder = folder.path().string();
        s.userInterface = &ui;
        s.pages.loadQrConfig = [this] { return qr::QrSettingsLocator::load(pavrixPath().string()); };
        // With the flag off, the right side is not evaluated and pavrix.ini stays untouched, which
        // is how a refused write is played.
        s.pages.saveQrConfig = [this] { return pavrixWritable && qr::QrSettingsLocator::save(pavrixPath().string()); };
        // Fixed ports make the lists the same on every machine. The fixture's /dev/ttyUSB7 is
        // missing here on purpose of the unplugged port case, while /dev/ttyUSB0 of the display is
        // present.
        s.pages.serialPorts = [] { return std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"}; };
        s.pages.localAddress = [] { return QStringLiteral("192.168.1.20"); };
        // A fixed day lets the case of a rounding date of 0, which shows today, expect 2026-03-04
        // whatever the clock says.
        s.pages.today = [] { return QDate(2026, 3, 4); };
        window = std::make_unique<SettingsWindow>(std::move(s));
        // The window gets a plain pointer and the fixture keeps the ownership, so the model must
        // outlive the window.
        window->setModel(model.get());
        bindings = &window->bindings();
    }

    // A new window over the fixture's files (the rows of a table start so).
    void fresh(const std::string& configChanges = {}, const std::string& pavrixChanges = {}) {
        // make() destroys the old model when it assigns the new one. The old window still points
        // to that model, so it has to be gone before.
        window.reset();
        // Tests count the message boxes, so boxes of an earlier row must not be carried over.
        dialogs.boxes.clear();
        writeFiles(configChanges, pavrixChanges);
        make();
    }

    // The window shown and unlocked: the first show fills the pages (the VAT card
    // from the model, beside the main thread).
    void open() {
        window->open();
        // Stands in for a login: all pages become usable without choosing an account. The test of
        // the rights leaves it out and logs in through the controls.
        window->unlock();
        settle();
    }
    // Waits by running the main thread's queue, since the read can finish only when its results
    // are handed over there. A timeout is reported but does not end the test.
    void settle() { EXPECT_TRUE(pumpUntil(mt, [&] { return !window->deviceBusy(); })); }

    // A save with a device that answers; false when it did not end.
    bool save(bool ready = true) {
        // The answer is queued before the start because the save asks the device again. An empty
        // FullInfo is a device without data, which leads to the outcome "saved, not ready".
        model->reads.push_back(ready ? infoWithData() : be::FullInfo{});
        window->startSave();
        // startSave() returns while the save is still running. The result tells only that it ended
        // in time, not that it succeeded; tests check lastSaveOutcome() for that.
        return pumpUntil(mt, [&] { return !window->isSaving(); }, 20000ms);
    }
    static be::FullInfo infoWithData() {
        be::FullInfo info;
        // A bill number alone is enough for the model to count as ready.
        info.billNumber = "1";
        return info;
    }

    // Looks the control up in the present window at every call. A pointer kept from before fresh()
    // would belong to a destroyed window, so rows ask again.
    template <typename T = QWidget>
    T* c(const char* name) {
        return guitest::namedChild<T>(*window, name);
    }
    // Changes made by code also reach disabled controls and do not send the signals Qt keeps for
    // the user's own typing (textEdited) or pressing (clicked).
    void setText(const char* name, const QString& text) { c<QLineEdit>(name)->setText(text); }
    void setOn(const char* name, bool on) { c<QAbstractButton>(name)->setChecked(on); }

    // The settings as the files now hold them.
    AppConfig configFromFile() const {
        // A separate object with a storage of its own: what it holds comes from the disk or from
        // the defaults, so settings changed only in memory can't make a check pass.
        AppConfig fresh;
        fresh.storage = std::make_shared<FileConfigStorage>(configPath().string());
        fresh.load();
        return fresh;
    }
    // Parsed from the file's bytes, past the locator, for the same reason.
    qr::QrSettings pavrixFromFile() const { return qr::readQrSettings(fileText(pavrixPath())); }

    // Members are destroyed from the last to the first. The window stands behind the model, the
    // fakes and the main thread object it uses, and the folder goes last.
    testsupport::TempDir folder;
    QtMainThread mt;
    ScriptedDialogs dialogs;
    QuietUi ui;
    std::unique_ptr<ScriptedModel> model;
    std::unique_ptr<SettingsWindow> window;
    // Points into the window: null until make(), and stale between a window.reset() and the next
    // make().
    SettingsBindings* bindings = nullptr;
    // Called from the step that applies the rates, beside the main thread during a save. A hook
    // may therefore block while the test goes on pumping.
    std::function<void()> beforeVat;
    // Read at the time of the write and not put back by fresh(), so a test that clears it sets it
    // again itself.
    bool pavrixWritable = true;
};

// --- the fill --------------------------------------------------------------------------

// The rows fill and store by control name; a name without its control would store an
// emptied setting at every save.
TEST_F(SettingsPagesTest, EveryBoundNameHasItsControlInTheWindow) {
    fresh();
    const auto names = bindings->boundControls();
    // An empty list would let the loop below pass without checking a single name.
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names)
        EXPECT_NE(window->findChild<QWidget*>(QString::fromStdString(name)), nullptr) << name;
    // The captions are set by the same names; a key without its control keeps its text.
    for (const char* key : SettingsWindow::captionKeys())
        EXPECT_NE(window->findChild<QWidget*>(QString::fromLatin1(key)), nullptr) << key;
}

// A default listed under a name no field of the window carries is never given back.
TEST_F(SettingsPagesTest, EveryNumberFieldDefaultNamesAFieldOfTheWindow) {
    fresh();
    ASSERT_FALSE(gui::numberFieldDefaults().empty());
    // The search asks for a QLineEdit, so a default named after a label or a spin box fails as
    // well as one with a wrong name.
    for (const auto& [name, value] : gui::numberFieldDefaults())
        EXPECT_NE(window->findChild<QLineEdit*>(QString::fromLatin1(name)), nullptr) << name;
}

// Each row changes at most a few keys of the fixture, opens a new window and compares one
// control's content as text. Empty changes mean that the fixture's own values are looked at.
TEST_F(SettingsPagesTest, EachPageShowsItsSettingsWithTheirConversion) {
    struct Row {
        const char* what;
        std::string config;
        std::string pavrix;
        // Takes the fixture as an argument and asks for the control when it is called, since every
        // row has its own window.
        std::function<QString(SettingsPagesTest&)> shown;
        QString expected;
    };
    auto comboText = [](const char* name) {
        return [name](SettingsPagesTest& t) {
            auto* box = t.c<QComboBox>(name);
            // A box without a selection gets a word of its own, so it can be told from one whose
            // selected entry is empty.
            return box->currentIndex() < 0 ? QStringLiteral("<none>") : box->currentText();
        };
    };
    auto date = [](const char* name) {
        return [name](SettingsPagesTest& t) { return t.c<QDateEdit>(name)->date().toString(Qt::ISODate); };
    };
    // Dates are stored as day numbers counted from 30 December 1899: 45658 is 1 January 2025, and
    // 45700, 42 days later, is 12 February. The rounding tender is stored from 0 and shown from 1,
    // and a stored 0 must not be taken for "none". For the printer's baud rate, a value below the
    // list selects the first entry, while one above it selects nothing.
    const Row rows[] = {
        {"baud 115200", "[PRINTER]\nbaud=115200\n", "", comboText("comboBaud"), "115200"},
        {"baud 9600 shows the first", "[PRINTER]\nbaud=9600\n", "", comboText("comboBaud"), "57600"},
        {"baud 460800 beyond the list", "[PRINTER]\nbaud=460800\n", "", comboText("comboBaud"), "<none>"},
        {"VAT change day", "[GENERAL]\ndph_2025=45658\n", "", date("dphDatePicker"), "2025-01-01"},
        {"rounding date 0 is today", "[GENERAL]\nroundDate=0\n", "", date("roundDatePicker"), "2026-03-04"},
        {"rounding date set", "[GENERAL]\nroundDate=45700\n", "", date("roundDatePicker"), "2025-02-12"},
        {"rounding tender 0 shows 1", "[GENERAL]\nroundTendreIdx=0\n", "",
         [](SettingsPagesTest& t) { return QString::number(t.c<QSpinBox>("roundTendre")->value()); }, "1"},
        {"pictures of the mask 5", "", "[PD500]\nPICTS=5\n",
         [](SettingsPagesTest& t) {
             // Collects the texts of the ticked items. Mask 5 is binary 101, so the first and
             // third are ticked and the text reads "1 3" once the last space is trimmed.
             QString checked;
             auto* list = t.c<QListWidget>("CheckListBoxPict");
             for (int i = 0; i < list->count(); ++i)
                 if (list->item(i)->checkState() == Qt::Checked) checked += list->item(i)->text() + QStringLiteral(" ");
             return checked.trimmed();
         },
         "1 3"},
        {"display baud 4800 shows 9600", "", "[PD500]\nBAUD=4800\n", comboText("ComboBoxDspBaud"), "9600"},
        {"display baud 38400", "", "[PD500]\nBAUD=38400\n", comboText("ComboBoxDspBaud"), "38400"},
        {"a peer not allowed", "", "",
         [](SettingsPagesTest& t) {
             // Joins all rows into one text, so a single comparison covers their number, their
             // order, both columns and the tick, which sits in column 0 beside the yes or no word.
             auto* list = t.c<QTreeWidget>("listViewTcpServer");
             QString rows;
             for (int i = 0; i < list->topLevelItemCount(); ++i) {
                 auto* item = list->topLevelItem(i);
                 rows += item->text(0) + QStringLiteral(",") + item->text(1) + QStringLiteral(",") +
                         (item->checkState(0) == Qt::Checked ? QStringLiteral("x") : QStringLiteral("-")) +
                         QStringLiteral(";");
             }
             return rows;
         },
         QString::fromUtf8("Áno,10.0.0.2,x;Nie,10.0.0.9,-;")},
        {"the payment password is never shown", "", "[AUTHSRV]\nPSW=plain-secret\n",
         [](SettingsPagesTest& t) { return t.c<QLineEdit>("EditPassword")->text(); }, ""},
        {"a language without its file shows the first", "[GENERAL]\nlang=Klingon\n", "", comboText("comboLang"),
         "English"},
        {"the default code SK shows the Slovak file", "[GENERAL]\nlang=SK\n", "", comboText("comboLang"), "Slovak"},
        {"a port unplugged today stays shown and selected", "[PRINTER]\ncomPort=/dev/ttyUSB7\n", "",
         comboText("comboComPort"), "/dev/ttyUSB7"},
        {"a port of the machine", "[PRINTER]\ncomPort=/dev/ttyS0\n", "", comboText("comboComPort"), "/dev/ttyS0"},
        {"handshake RTS/CTS", "", "",
         [](SettingsPagesTest& t) {
             // DTR comes first and RTS second, each as 0 or 1. The fixture switches on RTS only,
             // hence "01".
             return QStringLiteral("%1%2").arg(t.c<QAbstractButton>("swDtr")->isChecked()).arg(
                 t.c<QAbstractButton>("swRts")->isChecked());
         },
         "01"},
        {"tender names in CP1250", "", "", [](SettingsPagesTest& t) { return t.c<QLineEdit>("editPlat1")->text(); },
         QString::fromUtf8("Hotovosť")},
        {"the listener type", "", "", [](SettingsPagesTest& t) { return QString::number(t.c<QAbstractButton>("swUseTcp")->isChecked()); },
         "1"},
        {"the QR tender", "", "", comboText("rgPayments"), "P3"},
        {"the display's new rate", "", "", comboText("ComboBoxDspBaudNew"), "115200"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The window is built anew, so a row never sees a selection left by the row before.
        fresh(row.config, row.pavrix);
        open();
        EXPECT_EQ(row.shown(*this), row.expected);
    }
}

// --- the store -------------------------------------------------------------------------

// The caption a form row shows beside a control (the control itself, or a row of
// fields holding it).
QString formCaption(QWidget* field) {
    // A widget inside a nested row layout still has the page as its parent, so the form is found
    // from there for both kinds of field.
    auto* form = qobject_cast<QFormLayout*>(field->parentWidget()->layout());
    // Two different words for the two failures: a failing comparison then shows whether the form
    // or the caption is missing.
    if (!form) return QStringLiteral("<no form>");
    for (int row = 0; row < form->rowCount(); ++row) {
        QLayoutItem* item = form->itemAt(row, QFormLayout::FieldRole);
        QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
        // A row that spans both columns has no item in one of the two roles and can't carry a
        // caption for the field.
        if (!item || !label) continue;
        // indexOf() gives -1 for a widget the layout does not hold. One level of nesting is
        // searched, no deeper.
        if (item->widget() == field || (item->layout() && item->layout()->indexOf(field) >= 0))
            if (auto* l = qobject_cast<QLabel*>(label->widget())) return l->text();
    }
    return QStringLiteral("<no caption>");
}

// applyLanguage() is not called here, so the captions are those the window was built with. They
// are found through the form's rows, which also proves that each stands beside its own field.
TEST_F(SettingsPagesTest, TheMailAccountCarriesItsDesignedCaptionsAndHints) {
    writeFiles();
    make();
    struct Row {
        const char* field;
        const char* caption;
        const char* hint;
    };
    const Row rows[] = {
        {"editMailHost", "Host:", ""},
        {"editMailPort", "Port:", ""},
        {"editMailUser", "Username:", ""},
        {"editMailPass", "Password:", ""},
        {"editMailTime", "Timeout:", ""},
        {"editMailFrom", "From:", ""},
        {"swUseExtern", "Extern mail client", "Spustí sa program sendEmail.bat"},
        {"swUseSSL", "Encryption SSL/TLS", ""},
        {"swUseAuth", "Authentication", ""},
    };
    for (const auto& row : rows) {
        QWidget* field = c(row.field);
        EXPECT_EQ(formCaption(field).toStdString(), row.caption) << row.field;
        EXPECT_EQ(field->toolTip().toStdString(), row.hint) << row.field;
    }
    auto* test = c<QPushButton>("BitBtnTestEmail");
    // Stops here when the button is missing, because the next line uses the pointer.
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->text(), QStringLiteral("Test mail server"));
    EXPECT_EQ(c<QLineEdit>("editMailPass")->echoMode(), QLineEdit::Password);
}

// The comparison is on whole files, so a key lost, added, moved or written in another form shows
// up, not only a changed value.
TEST_F(SettingsPagesTest, ASaveWithoutEditsWritesBothFilesAsTheyWereAndKeepsForeignKeys) {
    writeFiles();
    // The files as this program writes these settings.
    ASSERT_TRUE(ConfigLocator::save());
    ASSERT_TRUE(qr::QrSettingsLocator::save(pavrixPath().string()));
    // Taken after the program's own save, not from the fixture text, whose form and set of keys
    // may differ from what the program writes.
    const std::string config = fileText(configPath());
    const std::string pavrix = fileText(pavrixPath());
    // Checks the starting point: had the first save already dropped the foreign lines, the two
    // files would be equal later without them. The double space in siteNote has to survive too.
    for (const char* line : {"siteNote=kept  as typed ; with its comment\n", "[SITE]\nAnything=goes here\n"})
        ASSERT_NE(config.find(line), std::string::npos) << line;
    ASSERT_NE(pavrix.find("SITE_OWN=left alone\n"), std::string::npos);
    make();
    open();
    ASSERT_TRUE(save());
    // The certificate password is scrambled anew at every write; it reads the same.
    auto scrambledAway = [](std::string text) {
        // `at` is the line break before the key. Erasing starts behind it and takes up to and
        // including the next break, so exactly one line disappears and its neighbours stay apart.
        const size_t at = text.find("\npassword=");
        if (at != std::string::npos) text.erase(at + 1, text.find('\n', at + 1) - at);
        return text;
    };
    EXPECT_EQ(scrambledAway(fileText(configPath())), scrambledAway(config));
    // The line left out above is covered here by its readable value.
    EXPECT_EQ(configFromFile().eet.password, ConfigLocator::get()->eet.password);
    EXPECT_EQ(fileText(pavrixPath()), pavrix);
    EXPECT_EQ(window->lastSaveOutcome(), SettingsWindow::SaveOutcome::Saved);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Configuration saved"));
}

// Each row edits the controls of a new window, saves, and checks what was stored by reading the
// files again. A few rows also look at the page after the save, since it is refilled with what is
// really in force.
TEST_F(SettingsPagesTest, TheStoreRulesOfThePages) {
    struct Row {
        const char* what;
        std::function<void(SettingsPagesTest&)> edit;
        std::function<void(const AppConfig&, const qr::QrSettings&, SettingsPagesTest&)> check;
    };
    const Row rows[] = {
        {"both handshake switches on store DTR/DSR",
         [](SettingsPagesTest& t) {
             // DTR wins when both are on: 0 is stored. With neither on, the value is 2.
             t.setOn("swDtr", true);
             t.setOn("swRts", true);
         },
         [](const AppConfig& c, const qr::QrSettings&, SettingsPagesTest&) { EXPECT_EQ(c.comHandshake, 0); }},
        {"neither switch stores none", [](SettingsPagesTest& t) { t.setOn("swRts", false); },
         [](const AppConfig& c, const qr::QrSettings&, SettingsPagesTest&) { EXPECT_EQ(c.comHandshake, 2); }},
        {"the prefix before the last star", [](SettingsPagesTest& t) { t.setText("editBillPath", "C:/POS/in*.txt"); },
         [](const AppConfig& c, const qr::QrSettings&, SettingsPagesTest&) {
             // The path itself is stored as typed, star included. The prefix is derived from it by
             // cutting at the last star, and is emptied when there is none, so the fixture's old
             // prefix must not remain.
             EXPECT_EQ(c.paths.inputPath, "C:/POS/in*.txt");
             EXPECT_EQ(c.timerListener.prefix, "C:/POS/in");
         }},
        {"no star, no prefix", [](SettingsPagesTest& t) { t.setText("editBillPath", "C:/POS/in.txt"); },
         [](const AppConfig& c, const qr::QrSettings&, SettingsPagesTest&) { EXPECT_EQ(c.timerListener.prefix, ""); }},
        {"the exempt rate is 0 and a rate ends at 80",
         [](SettingsPagesTest& t) {
             // The exempt rate's box fills vatRates[2], which stays 0 whatever is typed: 15
             // becomes 0. Other rates are limited to 80, so 95 becomes 80, while 19 passes
             // unchanged into vatRatesNew[1].
             t.setText("editDphFree", "15");
             t.setText("editDph1", "95");
             t.setText("editDph2N", "19");
         },
         [](const AppConfig& c, const qr::QrSettings&, SettingsPagesTest& t) {
             EXPECT_EQ(c.vatRates[2], 0);
             EXPECT_EQ(c.vatRates[0], 80);
             EXPECT_EQ(c.vatRatesNew[1], 19);
             EXPECT_EQ(t.c<QLineEdit>("editDph1")->text(), QStringLiteral("80")) << "the page shows the rates in force";
         }},
        {"one address twice: one peer with the first row's flag",
         [](SettingsPagesTest& t) {
             auto* list = t.c<QTreeWidget>("listViewTcpServer");
             list->clear();
             for (bool allowed : {false, true}) {
                 // The list given to the constructor takes ownership of the item and appends it,
                 // so the unticked row comes first.
                 auto* item = new QTreeWidgetItem(list);
                 item->setText(1, QStringLiteral("10.1.1.1"));
                 item->setCheckState(0, allowed ? Qt::Checked : Qt::Unchecked);
             }
         },
         [](const AppConfig& c, const qr::QrSettings&, SettingsPagesTest&) {
             // The peers are kept by address, so two rows can make only one entry. The flag is
             // false because the first row was not ticked.
             EXPECT_EQ(c.tcpListener.peersCopy(), (std::map<std::string, bool>{{"10.1.1.1", false}}));
         }},
        {"rounding is stored on and shown on", [](SettingsPagesTest& t) { t.setOn("swRound", false); },
         [](const AppConfig& c, const qr::QrSettings&, SettingsPagesTest& t) {
             // Switching it off has no lasting effect: the file says on, and the page shows on
             // again after the save.
             EXPECT_TRUE(c.roundUse);
             EXPECT_TRUE(t.c<QAbstractButton>("swRound")->isChecked());
         }},
        {"connecting per use is never stored on", [](SettingsPagesTest& t) { t.setOn("swReleaseSocket", true); },
         [](const AppConfig& c, const qr::QrSettings&, SettingsPagesTest&) { EXPECT_FALSE(c.printer.releaseSocket); }},
        {"no language selected keeps the language", [](SettingsPagesTest& t) { t.c<QComboBox>("comboLang")->setCurrentIndex(-1); },
         [](const AppConfig& c, const qr::QrSettings&, SettingsPagesTest&) { EXPECT_EQ(c.lang, "English"); }},
        {"another language", [](SettingsPagesTest& t) { t.c<QComboBox>("comboLang")->setCurrentIndex(1); },
         [](const AppConfig& c, const qr::QrSettings&, SettingsPagesTest&) { EXPECT_EQ(c.lang, "Slovak"); }},
        {"the placeholder or no selection keeps both ports and the baud rate",
         [](SettingsPagesTest& t) {
             // Index -1 means that nothing is selected. Storing the empty text would wipe the port
             // of a device that is merely unplugged, so the old values must stay.
             t.c<QComboBox>("comboComPort")->setCurrentIndex(-1);
             t.c<QComboBox>("ComboBoxDspPort")->setCurrentIndex(-1);
             t.c<QComboBox>("comboBaud")->setCurrentIndex(-1);
         },
         [](const AppConfig& c, const qr::QrSettings& q, SettingsPagesTest&) {
             EXPECT_EQ(c.comPort, "/dev/ttyUSB7");
             EXPECT_EQ(c.baud, 115200);
             EXPECT_EQ(q.pd500.port, "/dev/ttyUSB0");
         }},
        {"a chosen port and rate",
         [](SettingsPagesTest& t) {
             // The machine's ports come first, so entry 0 is /dev/ttyS0 although the unplugged
             // /dev/ttyUSB7 is also in the list.
             t.c<QComboBox>("comboComPort")->setCurrentIndex(0);
             t.c<QComboBox>("comboBaud")->setCurrentIndex(2);
         },
         [](const AppConfig& c, const qr::QrSettings&, SettingsPagesTest&) {
             EXPECT_EQ(c.comPort, "/dev/ttyS0");
             EXPECT_EQ(c.baud, 230400);
         }},
        {"pictures 1 and 3 store 5",
         [](SettingsPagesTest& t) {
             auto* list = t.c<QListWidget>("CheckListBoxPict");
             // Item i stands for bit i: items 0 and 2 give 1 + 4 = 5.
             for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(i == 0 || i == 2 ? Qt::Checked : Qt::Unchecked);
         },
         [](const AppConfig&, const qr::QrSettings& q, SettingsPagesTest&) { EXPECT_EQ(q.pd500.picts, 5); }},
        {"the rounding tender and dates",
         [](SettingsPagesTest& t) {
             t.c<QSpinBox>("roundTendre")->setValue(4);
             t.c<QDateEdit>("dphDatePicker")->setDate(QDate(2025, 1, 2));
         },
         [](const AppConfig& c, const qr::QrSettings&, SettingsPagesTest&) {
             // The box shows the tender from 1 and the file counts from 0, so 4 is stored as 3.
             // One day after 45658 gives 45659, and the rounding date, which was not touched,
             // keeps its number.
             EXPECT_EQ(c.roundTendreIdx, 3);
             EXPECT_EQ(c.dph_2025, 45659);
             EXPECT_EQ(c.roundDate, 45700);
         }},
        {"the QR page's numbers: empty is 0",
         [](SettingsPagesTest& t) {
             // An emptied port is stored as 0, not as the former 8883. The negative position must
             // also come through, as a screen can lie left of the main one.
             t.setText("EditNopPort", "");
             t.c<QComboBox>("cbbLogger")->setCurrentIndex(5);
             t.c<QSpinBox>("NumberBoxLeft")->setValue(-20);
         },
         [](const AppConfig&, const qr::QrSettings& q, SettingsPagesTest&) {
             EXPECT_EQ(q.nopServer.port, 0);
             EXPECT_EQ(q.nopServer.logLevel, 5);
             EXPECT_EQ(q.screenLeft, -20);
         }},
        {"texts in CP1250 and the e-mail lists",
         [](SettingsPagesTest& t) {
             t.setText("editSumaStr", QString::fromUtf8("Súčet"));
             t.c<QComboBox>("ComboBoxAuthType")->setCurrentIndex(8);
             t.c<QPlainTextEdit>("memoCustomFooter")->setPlainText(QString::fromUtf8("Ďakujeme\nza nákup"));
         },
         [](const AppConfig& c, const qr::QrSettings&, SettingsPagesTest&) {
             // In CP1250 "ú" is FA and "č" is E8. The literal is split because a hex escape takes
             // every hex digit that follows, and the "e" of "et" is one.
             EXPECT_EQ(c.sumStr, "S\xfa\xe8" "et");
             EXPECT_EQ(c.email.authType, 8);
             EXPECT_EQ(c.email.sslType, 2);
             // Split for the same reason: the "a" after CF is a hex digit. The "k" after E1 is
             // not, so that literal can stay whole.
             EXPECT_EQ(c.footer, "\xcf" "akujeme\nza n\xe1kup");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fresh();
        open();
        row.edit(*this);
        // The device answers in all these rows, so the outcome checked next has to be a plain
        // success.
        ASSERT_TRUE(save());
        EXPECT_EQ(window->lastSaveOutcome(), SettingsWindow::SaveOutcome::Saved);
        // footer and header live in files of their own beside config.ini.
        AppConfig stored = configFromFile();
        row.check(stored, pavrixFromFile(), *this);
    }
}

// The same window saves twice, so the second save starts from the controls as the first one
// refilled them. A mask shifted or collected wrongly on the way back would change the file here.
TEST_F(SettingsPagesTest, SavingTwiceWithoutChangesStoresTheSamePictures) {
    writeFiles();
    make();
    open();
    ASSERT_TRUE(save());
    const std::string first = fileText(pavrixPath());
    ASSERT_TRUE(save());
    EXPECT_EQ(fileText(pavrixPath()), first);
    EXPECT_EQ(pavrixFromFile().pd500.picts, 5);
}

TEST_F(SettingsPagesTest, WhatTheControlsShowedAtTheClickIsWhatIsStored) {
    writeFiles();
    make();
    open();
    // The gate stops the save in its VAT step, beside the main thread. That gives the test a fixed
    // moment in which the save has begun and the controls can still be edited.
    Gate gate;
    beforeVat = [&gate] { gate.wait(); };
    setText("editSumaStr", "At the click");
    setOn("swDebug", true);
    // Queued by hand, because save() would wait for the end and the test has to act in the middle.
    model->reads.push_back(infoWithData());
    window->startSave();
    // Only once the save has reached the gate is it certain that the edits below come after the
    // click.
    ASSERT_TRUE(pumpUntil(mt, [&] { return gate.entered(); }));
    setText("editSumaStr", "Later");
    setOn("swDebug", false);
    // Until this call the save can't go on; waiting for its end before it would run into the
    // timeout.
    gate.open();
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window->isSaving(); }, 20000ms));
    AppConfig stored = configFromFile();
    EXPECT_EQ(stored.sumStr, "At the click");
    EXPECT_TRUE(stored.debug);
}

// The numbers are checked before anything starts, so a refused save touches neither the files nor
// the device.
TEST_F(SettingsPagesTest, ABoxWithoutAWholeNumberStopsTheSaveBeforeAnythingIsWritten) {
    writeFiles();
    make();
    open();
    const std::string config = fileText(configPath());
    const std::string pavrix = fileText(pavrixPath());
    for (const char* box : {"editDelay", "editComRMult", "editTimeInfo", "editMailTime"}) {
        SCOPED_TRACE(box);
        dialogs.boxes.clear();
        const QString was = c<QLineEdit>(box)->text();
        setText(box, "abc");
        // A valid edit made next to the bad one: it must not reach the file either, as a save is
        // done whole or not at all.
        setText("editSumaStr", "not stored");
        window->startSave();
        // Checked without pumping: the refusal is decided inside startSave(), and no background
        // work was begun.
        EXPECT_FALSE(window->isSaving());
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_TRUE(dialogs.boxes[0].text.startsWith(QStringLiteral("This field does not hold a whole number:")))
            << dialogs.boxes[0].text.toStdString();
        // The box must name the field as the user sees it; ending in the control's internal name
        // would mean that no caption was found.
        EXPECT_FALSE(dialogs.boxes[0].text.endsWith(QString::fromLatin1(box))) << "named by its caption";
        EXPECT_EQ(window->focusWidget(), c<QWidget>(box));
        EXPECT_TRUE(c<QWidget>(box)->isVisible()) << "its page in front";
        // No read was asked of the device.
        EXPECT_EQ(model->reloads.load(), 0);
        EXPECT_EQ(fileText(configPath()), config);
        EXPECT_EQ(fileText(pavrixPath()), pavrix);
        // Puts the number back, so that in the next round the next field is the only bad one.
        setText(box, was);
    }
    // An emptied box stands for its default.
    setText("editDelay", "");
    dialogs.boxes.clear();
    ASSERT_TRUE(save());
    // The default is not only stored but also shown again in the emptied box.
    EXPECT_EQ(c<QLineEdit>("editDelay")->text(), QStringLiteral("300"));
    EXPECT_EQ(configFromFile().appDelay, 300);
}

// The window object lives on when it is closed, so its controls would keep a former user's edits
// if the next show did not refill them.
TEST_F(SettingsPagesTest, EditsLeftAtTheCloseAreDroppedAndASaveStoresOnlyWhatTheRightsCover) {
    // One login types and leaves with Escape; the next one's save must not store that.
    fresh();
    open();
    setText("editSumaStr", "typed and left");
    // Closes the window the way a user leaves it, without a save.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_FALSE(window->isVisible());
    open();
    EXPECT_EQ(c<QLineEdit>("editSumaStr")->text(), QStringLiteral("Spolu")) << "refilled at the next show";
    ASSERT_TRUE(save());
    EXPECT_EQ(configFromFile().sumStr, "Spolu");
    window->reject();

    // An account with the intake right only: its save stores the intake page and
    // leaves the receipt texts, the connection and the VAT rates as they are.
    std::string user = "[USER2]\nname=User\npass=" + userpass::hashPassword("user-heslo", userpass::kMinIterations) +
                       "\nlistener=1\nconnection=0\nekasa=0\ndph=0\nemail=0\nround=0\nusers=0\nexpert=0\nzt6300=0\n";
    fresh();
    // Appended after fresh(), which rewrites the file. It was also loaded there without this
    // account, so it has to be loaded once more.
    std::ofstream(configPath(), std::ios::app) << user;
    ConfigLocator::load();
    const AppConfig before = configFromFile();
    int vatWrites = 0;
    beforeVat = [&] { ++vatWrites; };
    // Without unlock(), so that the rights come from the login and not from the test.
    window->open();
    settle();
    // Entry 2 is the account from [USER2], the same one as users[2] at the end.
    c<QComboBox>("comboLoginName")->setCurrentIndex(2);
    c<QLineEdit>("editLoginPass")->setText(QStringLiteral("user-heslo"));
    c<QPushButton>("buttonLogin")->click();
    ASSERT_TRUE(c("Panel_config")->isVisible());
    ASSERT_FALSE(c("cardZT6300")->isEnabled());
    // The one edit this account's right covers. The edits after it are made by code, past the
    // disabled cards, to prove that the save itself holds to the rights.
    setText("editRepeatTime", "777");
    setText("editSumaStr", "not this login's");
    // Turns 0 into 1 and 1 into 0, so the window always asks for a type other than the stored one.
    window->setConnectionType(1 - before.printerType);
    setText("editDph1", "7");
    ASSERT_TRUE(save());
    const AppConfig after = configFromFile();
    EXPECT_EQ(after.timerListener.fileDelay, 777);
    EXPECT_EQ(after.sumStr, before.sumStr);
    EXPECT_EQ(after.printerType, before.printerType);
    EXPECT_EQ(after.vatRates, before.vatRates);
    // Equal rates could also come from writing the old ones again; the counter shows that the step
    // was left out altogether.
    EXPECT_EQ(vatWrites, 0);
    EXPECT_EQ(after.users[2].expert, false);
}

// A failed write outweighs the device's state in the outcome, and the text names the file
// concerned.
TEST_F(SettingsPagesTest, TheEndBoxTellsWhatCouldNotBeWrittenAndANotReadyDevice) {
    struct Row {
        const char* what;
        bool configWritable;
        bool pavrixWritable;
        bool deviceReady;
        SettingsWindow::SaveOutcome outcome;
        QString text;
    };
    const Row rows[] = {
        {"device without data", true, true, false, SettingsWindow::SaveOutcome::SavedNotReady,
         "Configuration saved, the printer is not ready"},
        // A file not written (a full disk) fails the save, though the device is ready.
        {"pavrix.ini refused", true, false, true, SettingsWindow::SaveOutcome::Failed,
         "Saving failed\npavrix.ini could not be written"},
        {"config.ini refused", false, true, true, SettingsWindow::SaveOutcome::Failed,
         "Saving failed\nconfig.ini could not be written"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fresh();
        pavrixWritable = row.pavrixWritable;
        // Replaced after fresh(), because make() creates a new model with a write that works.
        if (!row.configWritable) model->writeSettings = [] { return false; };
        open();
        // True for the failing rows as well, since a failed save ends too.
        ASSERT_TRUE(save(row.deviceReady));
        EXPECT_EQ(window->lastSaveOutcome(), row.outcome);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, row.text);
        // The device is read even when a file could not be written, so its state is right after a
        // failed save too.
        EXPECT_EQ(model->isReady(), row.deviceReady);
        pavrixWritable = true;
    }
}

// --- VAT page --------------------------------------------------------------------------

TEST_F(SettingsPagesTest, TheVatPageIsFilledFromAWorkerOnTheMainThread) {
    writeFiles();
    make();
    open();
    // Changed behind the window's back after it was filled, so the boxes can get these values only
    // from the load below.
    model->vatRates = {23, 19, 0, 5, 20, 10, 0};
    model->newVatRates = {24, 20, 6};
    std::atomic<bool> returned{false};
    std::atomic<bool> setWhenReturned{false};
    std::thread worker([&] {
        // Has to wait for the main thread, where the boxes are filled, before it returns to the
        // worker.
        window->vatPage().loadDphCard();
        // Read back through the main thread: the boxes were set before the return.
        mt.invokeBlocking([&] { setWhenReturned = c<QLineEdit>("editDph3N")->text() == QStringLiteral("6"); });
        returned = true;
    });
    // The pump comes before the join: joining at once would block the main thread, for which the
    // worker is waiting.
    ASSERT_TRUE(pumpUntil(mt, [&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(setWhenReturned);
    // The first seven names follow the order of vatRates and the last three that of newVatRates.
    // The exempt rate is therefore third, in front of editDph3.
    const char* boxes[] = {"editDph1",  "editDph2",  "editDphFree", "editDph3",  "editDph1O",
                           "editDph2O", "editDph3O", "editDph1N",   "editDph2N", "editDph3N"};
    const char* expected[] = {"23", "19", "0", "5", "20", "10", "0", "24", "20", "6"};
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(c<QLineEdit>(boxes[i])->text(), QString::fromLatin1(expected[i])) << boxes[i];

    // A failing read shows its box and leaves the boxes as they were.
    for (const char* b : boxes) setText(b, "7");
    // From now on a read of the rates ends with this error, whose text must appear in the box
    // unchanged.
    model->vatFailure = FmException(-1007, "Printer does not answer");
    dialogs.boxes.clear();
    returned = false;
    std::thread failing([&] {
        window->vatPage().loadDphCard();
        returned = true;
    });
    ASSERT_TRUE(pumpUntil(mt, [&] { return returned.load(); }));
    failing.join();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Printer does not answer"));
    for (const char* b : boxes) EXPECT_EQ(c<QLineEdit>(b)->text(), QStringLiteral("7")) << b;
}

// The window is closed and shown again, not built anew, so the second show must ask the model and
// not rely on the first fill.
TEST_F(SettingsPagesTest, EveryShowWithAModelShowsTheRatesInForce) {
    writeFiles();
    make();
    open();
    EXPECT_EQ(c<QLineEdit>("editDph1")->text(), QStringLiteral("23"));
    window->reject();
    model->vatRates[0] = 21;
    open();
    EXPECT_EQ(c<QLineEdit>("editDph1")->text(), QStringLiteral("21"));
}

// The button stores the rates alone, under the same limits as a full save: 9 as the exempt rate
// becomes 0 and 90 becomes 80.
TEST_F(SettingsPagesTest, TheVatButtonStoresThroughTheModelAndIsRefusedWhileASaveRuns) {
    writeFiles();
    make();
    open();
    setText("editDph1", "21");
    setText("editDphFree", "9");
    setText("editDph3N", "90");
    c<QPushButton>("btnSaveDph")->click();
    // The button's work goes on after the click; the model and the boxes are right only when the
    // device is free again.
    settle();
    EXPECT_EQ(model->vatRates[0], 21);
    EXPECT_EQ(model->vatRates[2], 0);
    EXPECT_EQ(model->newVatRates[2], 80);
    EXPECT_EQ(c<QLineEdit>("editDphFree")->text(), QStringLiteral("0")) << "refilled";
    EXPECT_EQ(c<QLineEdit>("editDph3N")->text(), QStringLiteral("80"));
    EXPECT_TRUE(c<QPushButton>("btnSaveDph")->isEnabled());

    Gate gate;
    beforeVat = [&gate] { gate.wait(); };
    model->reads.push_back(infoWithData());
    window->startSave();
    // The save now stands in its VAT step and has already applied the 21 from before.
    ASSERT_TRUE(pumpUntil(mt, [&] { return gate.entered(); }));
    beforeVat = nullptr;
    setText("editDph1", "5");
    // Called directly, so the refusal is proved in the function itself and does not depend on the
    // button being disabled.
    window->vatPage().saveDphButton();
    EXPECT_NE(model->vatRates[0], 5) << "refused while saving";
    gate.open();
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window->isSaving(); }, 20000ms));
}

// --- authentication view ---------------------------------------------------------------

TEST_F(SettingsPagesTest, TheAuthenticationViewTellsWhatWentWrong) {
    const auto& fx = ekasatest::fixtures();
    const std::string authXml = ekasatest::authenticationXml(fx.p12Modern);
    const std::string idXml = ekasatest::identityXml();
    struct Row {
        const char* what;
        int printerType;
        // A recipe, not a finished object: it runs when the view asks for the data, so it can also
        // return nothing or throw.
        std::function<std::unique_ptr<EKasa::Auth>()> chdu;
        QString auth;
        QString head;
        bool focusOnPassword;
    };
    // The password is copied into the returned function, since the argument is gone when the row
    // is run. The two texts are only referred to and live as long as the test.
    auto withPassword = [&](const std::string& password) {
        return [&, password]() { return std::make_unique<EKasa::Auth>(authXml.c_str(), idXml.c_str(), password); };
    };
    const Row rows[] = {
        {"no data in the CHDU", 1, [] { return std::unique_ptr<EKasa::Auth>(); }, "Auth failed to load",
         "Auth failed to load", false},
        {"wrong password", 1, withPassword("zle"), QString::fromUtf8("Heslo je neplatné"), "", true},
        {"empty password", 1, withPassword(""), QStringLiteral("Zadajte heslo"), "", true},
        {"another error", 1, []() -> std::unique_ptr<EKasa::Auth> { throw FmException(-1116, "CHDU data unreadable"); },
         QStringLiteral("CHDU data unreadable"), "", false},
        {"identity of another register", 1,
         [&] {
             ekasatest::IdentityOptions other;
             other.cashRegisterCode = "88812345678900002";
             // Static, so the text outlives this function; the Auth object is handed a pointer
             // into it and is used after the return.
             static std::string otherXml;
             otherXml = ekasatest::identityXml(other);
             return std::make_unique<EKasa::Auth>(authXml.c_str(), otherXml.c_str(), ekasatest::kP12Password);
         },
         QString::fromUtf8("ORP sa nezhodujú"), "", false},
        {"the fiscal printer: nothing changes", 2, [] { return std::unique_ptr<EKasa::Auth>(); }, "before", "before",
         false},
    };
    writeFiles();
    make();
    open();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        model->type = row.printerType;
        model->chduAuth = row.chdu;
        // A known text in both views shows whether the load replaced it, emptied it or, with the
        // fiscal printer, left it alone.
        c<QPlainTextEdit>("memoAuth")->setPlainText("before");
        c<QPlainTextEdit>("memoHead")->setPlainText("before");
        // Moves the focus away first; otherwise the password field could still have it from the
        // row before.
        c<QWidget>("btnSaveDph")->setFocus();
        std::atomic<bool> done{false};
        std::thread loader([&] {
            // Null means that no data is given, so the view fetches it from the model. It runs on
            // a worker and needs the main thread pumped to show its result.
            bindings->loadAuth(nullptr);
            done = true;
        });
        ASSERT_TRUE(pumpUntil(mt, [&] { return done.load(); }, 20000ms));
        loader.join();
        EXPECT_EQ(c<QPlainTextEdit>("memoAuth")->toPlainText(), row.auth);
        EXPECT_EQ(c<QPlainTextEdit>("memoHead")->toPlainText(), row.head);
        // Compares both ways: the focus must go to the password field for password errors and must
        // not go there for the others.
        EXPECT_EQ(window->focusWidget() == c<QWidget>("editCertPass"), row.focusOnPassword);
    }
}

// Data handed over by the caller is shown at once on this thread, so no pumping is needed.
TEST_F(SettingsPagesTest, ValidAuthenticationDataGoesToTheIdentityView) {
    const auto& fx = ekasatest::fixtures();
    const std::string authXml = ekasatest::authenticationXml(fx.p12Modern);
    const std::string idXml = ekasatest::identityXml();
    writeFiles();
    make();
    open();
    std::vector<std::string> shown;
    // The callbacks write down their names, so the check covers the order and that each runs
    // exactly once.
    bindings->setIdentityView({[&](const EKasa::Auth&) { shown.push_back("auth"); },
                               [&](const EKasa::Auth&) { shown.push_back("identity"); }});
    EKasa::Auth auth(authXml.c_str(), idXml.c_str(), ekasatest::kP12Password);
    bindings->loadAuth(&auth);
    EXPECT_EQ(shown, (std::vector<std::string>{"auth", "identity"}));
    // Good data leaves no message in the error view.
    EXPECT_EQ(c<QPlainTextEdit>("memoAuth")->toPlainText(), QString());
    EXPECT_EQ(model->authReads.load(), 0) << "the data given is used";
}

}  // namespace

namespace {

// The pages filled from the fixture, under a real X server (label gui-x11): the
// layout of every page as a person sees it.
class SettingsPagesPictures : public SettingsPagesTest {
public:
    void SetUp() override {
        // Comes before the base set-up, so a skipped test creates nothing. The skip leaves this
        // function and the test body is not run.
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (label gui-x11)";
        SettingsPagesTest::SetUp();
        // The captions as a shop sees them: the shipped language files (the fixture's
        // config.ini names one of them).
        for (const char* file : {"Slovak.lang", "English.lang"})
            std::filesystem::copy_file(std::filesystem::path(ORVIK_SOURCE_DIR "/lang") / file, folder / file,
                                       std::filesystem::copy_options::overwrite_existing);
        // Set again although Slovak is already the language: the base set-up read the empty file,
        // and the texts were copied in only now.
        Lang::setLanguage("Slovak");
        // Also succeeds when the folder is there from an earlier run.
        ASSERT_TRUE(QDir().mkpath(pictures));
    }
    void shoot(const char* name) {
        // Keeps the event loop running for a moment, so that layout and painting of the page just
        // chosen are finished before the picture is taken.
        QTest::qWait(80);
        const QString path = pictures + QStringLiteral("/") + QString::fromLatin1(name) + QStringLiteral(".png");
        const QPixmap picture = window->grab();
        // A failed check leaves only this function; the calling test goes on with its next page.
        ASSERT_FALSE(picture.isNull());
        ASSERT_TRUE(picture.save(path, "PNG")) << path.toStdString();
        std::printf("picture: %s\n", path.toStdString().c_str());
    }
    void press(const char* button) { c<QAbstractButton>(button)->click(); }

    const QString pictures = QStringLiteral(ORVIK_BINARY_DIR "/artifacts/gui-x11/settings-pages");
};

TEST_F(SettingsPagesPictures, EveryPageFilledFromTheFixture) {
    // The fixture's file says English, so the language has to be changed there too for the window
    // to show the Slovak captions.
    writeFiles("[GENERAL]\nlang=Slovak\n");
    make();
    window->applyLanguage();  // as the program does once at its start
    open();
    // Before the window is really on the screen, its sizes may not be final.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    struct Shot {
        // Pressed in this order: the first opens the page and the second, if there is one, the
        // part inside it.
        std::vector<const char*> buttons;
        const char* name;
    };
    const Shot shots[] = {
        {{"btnListener", "btnFiles"}, "bill-channels-files"},
        {{"btnListener", "btnTcpServer"}, "bill-channels-tcp-server"},
        {{"btnConnection", "btnSerial"}, "connection-serial"},
        {{"btnConnection", "btnTcpIp"}, "connection-tcp"},
        {{"btnConnection", "btnMessage"}, "connection-message"},
        {{"btnEKasa", "btnEkasaUser"}, "identity"},
        {{"btnDphEmail"}, "vat"},
        {{"btnConfig", "btnEZT6300Settings"}, "receipt-texts-settings"},
        {{"btnConfig", "btnHeaderFooter"}, "receipt-texts-header-footer"},
        {{"btnConfig", "btnTenders"}, "receipt-texts-tenders"},
        {{"btnUser"}, "users"},
        {{"btnExpert"}, "expert"},
        {{"btnQrCode"}, "qr"},
    };
    for (const auto& shot : shots) {
        for (const char* b : shot.buttons) press(b);
        shoot(shot.name);
    }
    press("btnDisplay");
    auto* tabs = c<QTabWidget>("pgcQr");
    // One name for each tab, in the order of the tabs. A tab added or moved needs its name at the
    // same place here.
    const char* tabNames[] = {"display-display", "display-text", "display-font-color", "display-pictures",
                              "display-window"};
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        shoot(tabNames[i]);
    }
}

// The picture list's check boxes stand out from the list on a light and on a dark
// palette (the program sets its palette before it makes its windows): somewhere in each
// box, ticked or not, a colour with at least 4.5:1 against the list's background.
TEST_F(SettingsPagesPictures, ThePictureChecksReadOnLightAndDarkPalettes) {
    const struct {
        const char* name;
        QPalette palette;
    } palettes[] = {{"light", QApplication::style()->standardPalette()}, {"dark", guitest::darkPalette()}};
    const guitest::KeepAppPalette keep;
    for (const auto& p : palettes) {
        // Set before fresh(), because a window made earlier might keep colours it worked out from
        // the former palette.
        QApplication::setPalette(p.palette);
        fresh("[GENERAL]\nlang=Slovak\n");
        open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        press("btnDisplay");
        c<QTabWidget>("pgcQr")->setCurrentWidget(c("tsPicture"));
        auto* list = c<QListWidget>("CheckListBoxPict");
        // One row of each kind, as an empty box and a ticked one are drawn differently and both
        // have to be readable.
        list->item(0)->setCheckState(Qt::Unchecked);
        list->item(1)->setCheckState(Qt::Checked);
        QTest::qWait(80);
        const QImage image = list->viewport()->grab().toImage();
        // Taken near the lower right corner, where neither a check box nor a number is drawn. The
        // check after it makes sure that this pixel really is the background.
        const QColor base = image.pixelColor(image.width() - 2, image.height() - 2);
        EXPECT_EQ(base, p.palette.color(QPalette::Base)) << p.name << ": the list on the palette's background";
        for (int i : {0, 1}) {
            // The style is asked where it draws the box, so no position is fixed here. It needs
            // the item described as the list would do it: without the check indicator feature
            // there would be no box to find.
            QStyleOptionViewItem option;
            option.initFrom(list->viewport());
            option.widget = list;
            option.rect = list->visualItemRect(list->item(i));
            option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
            option.text = list->item(i)->text();
            option.checkState = list->item(i)->checkState();
            option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
            // Cut to the picture, since reading a pixel outside it is not allowed.
            const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list) &
                              image.rect();
            // An empty rectangle would let the loops run over nothing and blame the contrast
            // instead of the missing box.
            ASSERT_FALSE(box.isEmpty()) << p.name;
            // 1 is the lowest contrast there is, that of a colour with itself. The loops keep the
            // best value, so one clear line or tick in the box is enough.
            double best = 1.0;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x)
                    best = std::max(best, gui::contrastRatio(image.pixelColor(x, y), base));
            EXPECT_GE(best, 4.5) << p.name << (i ? " ticked" : " empty");
        }
        shoot((std::string("display-pictures-") + p.name).c_str());
    }
}

}  // namespace
