/*
 * Drives a real SettingsWindow from outside: each test builds one over a temporary folder with
 * config.ini and two language files, finds controls by object name, clicks or types, and checks
 * what is shown and stored. The fixture supplies the surroundings: a scripted model gives the
 * device's answers, scripted dialogs record the message boxes, and counters and queues catch the
 * window's callbacks. Configuration and language are reached through static calls, so SetUp loads
 * both anew for every test. A save runs on its own thread, so tests start it and pump the main
 * thread's queue until isSaving() turns false; a Gate in the model's reload hook holds a save
 * half-way when a test must look at the state in between.
 */
#include "GuiFakes.h"
#include "WidgetInput.h"

#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "config/UserAccounts.h"
#include "config/UserPasswords.h"
#include "foundation/Files.h"
#include "foundation/Languages.h"
#include "foundation/MyIni.h"
#include "foundation/UserInterface.h"
#include "gui/common/QtMainThread.h"
#include "gui/settings/SettingsControls.h"
#include "gui/settings/SettingsUsersPage.h"
#include "gui/settings/SettingsWindow.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QApplication>
#include <QToolButton>

#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace orvik::zk7300;
using namespace guitest;
using gui::Dialogs;
using gui::SettingsWindow;

namespace {

// The main window's error report, as the save thread reaches it.
class RecordingUi final : public UserInterface {
public:
    void asyncNotify(const std::string&) override {}
    void notify(const std::string&) override {}
    bool ask(const std::string&) override { return false; }
    void error(const FmException& e) override {
        // The save thread may report an error while the test thread asks for the list, so both
        // sides take the lock.
        std::lock_guard<std::mutex> l(m);
        codes.push_back(e.code());
    }
    bool start() override { return true; }
    void end() override {}
    // Returns a copy made under the lock, so the caller can go through it while further errors
    // arrive. The list is never emptied; a test that saves several times has to compare against
    // the size it saw before.
    std::vector<int> errors() {
        std::lock_guard<std::mutex> l(m);
        return codes;
    }

private:
    std::mutex m;
    std::vector<int> codes;
};


// Passed to hashPassword for each of the three accounts SetUp writes, so every test pays for three
// hashes at this count before its own logins add more.
constexpr int kRounds = userpass::kMinIterations;

// Members are destroyed in reverse order of declaration, so infos, the counters and firstPasswords
// would go before the window whose callbacks use them. TearDown therefore destroys the window
// explicitly while they still live.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops the configuration an earlier test left behind; the locator gets this test's own
        // storage further down, once the files exist.
        ConfigLocator::reset();
        // Admin and Manager with every right and a password of their own, User without
        // rights (all as a site keeps them).
        std::ofstream(folder / "config.ini")
            << "[GENERAL]\nlang=Slovak\n[USER0]\nname=Admin\npass=" << userpass::hashPassword("admin-heslo", kRounds)
            << "\n[USER1]\nname=Manager\npass=" << userpass::hashPassword("manager-heslo", kRounds)
            << "\n[USER2]\nname=User\npass=" << userpass::hashPassword("user-heslo", kRounds)
            << "\nlistener=0\nconnection=0\nekasa=0\ndph=0\nemail=0\nround=0\nusers=0\nexpert=0\nzt6300=0\n";
        // Two languages, each giving every caption key its own text.
        std::ofstream sk(folder / "Slovak.lang");
        std::ofstream en(folder / "English.lang");
        sk << "[TRANSLATION]\n";
        en << "[TRANSLATION]\n";
        for (const char* key : SettingsWindow::captionKeys()) {
            sk << key << "=SK " << key << "\n";
            en << key << "=EN " << key << "\n";
        }
        // Both files are closed by hand because their text must be on disk before setLanguage
        // reads it; the destructors would flush them only at the end of SetUp.
        sk.close();
        en.close();
        // The language files lie in the temporary folder, so the application directory has to
        // point there before a language is chosen.
        setApplicationDirectory(folder.path().string());
        // The first get() hands over the storage and load() reads it. In this order load() finds
        // the three accounts written above and not the built-in ones.
        ConfigLocator::get(std::make_shared<FileConfigStorage>((folder / "config.ini").string()));
        ConfigLocator::load();
        Lang::setLanguage("Slovak");
    }
    void TearDown() override {
        // The window goes first: its destructor waits for a running save, and that save still uses
        // the configuration, the model and the fixture's callbacks.
        window.reset();
        ConfigLocator::reset();
    }

    // Builds the window with all its services replaced by fixture members. Without a model the
    // member is left as it is, so a test that calls this again must first reset the window and
    // then the model: the window holds only a raw pointer to it, and a leftover model would be
    // handed to the new window.
    void make(bool withModel, Clock* clock = nullptr) {
        if (withModel) model = std::make_unique<ScriptedModel>([](const be::FullInfo&) {});
        SettingsWindow::Services s;
        s.mainThread = &mt;
        s.programFolder = folder.path().string();
        s.userInterface = &ui;
        // May be called from the save thread, hence the lock. Tests read infos only after the save
        // has ended.
        s.infoCallback = [this](const be::FullInfo& info) {
            std::lock_guard<std::mutex> l(infoMutex);
            infos.push_back(info);
        };
        s.closed = [this] { ++closes; };
        s.clock = clock;
        s.saveStarted = [this] { ++saveStarts; };
        // Plays the first-password dialog from a queue. An empty queue answers nullopt, which the
        // window takes as a cancelled dialog; an entry still in the queue afterwards proves the
        // dialog was not asked for.
        s.askFirstPassword = [this](const QString&) -> std::optional<std::pair<QString, QString>> {
            if (firstPasswords.empty()) return std::nullopt;
            auto next = firstPasswords.front();
            firstPasswords.pop_front();
            return next;
        };
        window = std::make_unique<SettingsWindow>(std::move(s));
        window->setModel(model.get());
        // The frame alone: a show fills no page from the settings (SettingsPagesTest).
        window->setPageSteps({});
    }

    template <typename T = QWidget>
    T* c(const char* name) {
        return guitest::namedChild<T>(*window, name);
    }

    // Opens the window and skips the login form, so no password is checked. Tests about logging
    // in, or about the logged-in account, use open() and buttonLogin instead.
    void showUnlocked() {
        window->open();
        window->unlock();
    }

    QtMainThread mt;
    ScriptedDialogs dialogs;
    testsupport::TempDir folder;
    RecordingUi ui;
    std::unique_ptr<ScriptedModel> model;
    std::unique_ptr<SettingsWindow> window;
    std::mutex infoMutex;
    std::vector<be::FullInfo> infos;
    int closes = 0;
    int saveStarts = 0;  // the main window's tray icon back to normal
    std::deque<std::pair<QString, QString>> firstPasswords;
};

// A key pressed in the control, as the keyboard delivers it.
void pressKey(QWidget* target, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// Device information that counts as read: with a uid the save reports the printer as ready,
// whereas a default FullInfo ends in the not-ready warning (see
// AFailedSaveSaysSoAndEndsTheSavingState).
be::FullInfo infoWithData() {
    be::FullInfo info;
    info.uid = "88812345678900001";
    return info;
}

// --- the frame ---------------------------------------------------------------------------

TEST_F(SettingsWindowTest, LayoutFollowsModelPresence) {
    struct Row {
        const char* control;
        bool shownWithout;
        bool shownWith;
    };
    const Row rows[] = {
        {"btnDphEmail", false, true},     {"btnEKasa", false, true},        {"btnConfig", true, true},
        {"GroupBoxRound", false, true},   {"swCalcSum", false, true},       {"labelCalcSum", false, true},
        {"swDefFormat", false, true},     {"labelDefFormat", false, true},  {"CB_PdmJc", false, true},
        {"CB_PdmCount", false, true},     {"LabelFormJc", false, true},     {"LabelFormMn", false, true},
        {"swPrintZeroLines", false, true}, {"LabelZeroLines", false, true}, {"PanelFirmware", false, true},
        {"ButtonFlashFirmware", false, true}, {"editEsci", false, true},    {"LabelEditEsci", false, true},
        {"swSendDC1", true, false},       {"LabelSendDc1", true, false},    {"LabelGetInfo", true, false},
        {"swGetInfo", true, false},       {"LabelGetInfoJson", true, false}, {"swGetInfoJson", true, false},
    };
    for (bool withModel : {false, true}) {
        SCOPED_TRACE(withModel ? "with model" : "without model");
        // The window holds a raw pointer to the model, so it is destroyed before the model. The
        // model must go too, since make(false) would otherwise pass on an old one.
        window.reset();
        model.reset();
        make(withModel);
        showUnlocked();
        // isHidden() tells whether the control itself was hidden, whatever page is in front.
        // isVisible() would be false for every control on a page not selected, and these controls
        // are spread over several pages.
        for (const auto& row : rows)
            EXPECT_EQ(!c(row.control)->isHidden(), withModel ? row.shownWith : row.shownWithout) << row.control;
        EXPECT_EQ(c("btnEZT6300Settings")->isEnabled(), withModel);
        EXPECT_EQ(c("btnHeaderFooter")->isEnabled(), withModel);
        EXPECT_TRUE(c("btnTenders")->isEnabled());
        // Without a model the settings and header cards stay hidden even when selected.
        c<QToolButton>("btnConfig")->click();
        EXPECT_EQ(c<QStackedWidget>("cpanelConfig")->currentWidget()->objectName(), QStringLiteral("cardZT6300"));
        EXPECT_EQ(c("cardEZT6300Settings")->isVisible(), withModel);
        c<QToolButton>("btnTenders")->click();
        EXPECT_TRUE(c("cardTenders")->isVisible());
        // Closes the window while it is still valid; the next round destroys it and builds
        // another.
        window->reject();
    }
}

TEST_F(SettingsWindowTest, PageButtonsShowTheirCards) {
    make(true);
    showUnlocked();
    const std::pair<const char*, const char*> rows[] = {
        {"btnListener", "cardFiles"}, {"btnConnection", "cardConnect"}, {"btnEKasa", "cardId"},
        {"btnDphEmail", "cardDphEmail"}, {"btnUser", "cardUsers"},      {"btnConfig", "cardZT6300"},
        {"btnQrCode", "cardQrCode"},  {"btnDisplay", "cardDisplay"},    {"btnExpert", "cardExpert"}};
    for (const auto& [button, card] : rows) {
        // Puts the socket switch and the inner stack into the state a page change has to undo.
        // Without this each row after the first would pass on what the previous click left behind:
        // the switch already disabled, the index already 0.
        c("swReleaseSocket")->setEnabled(true);
        c<QStackedWidget>("cpanelEZT6300")->setCurrentIndex(2);
        c<QToolButton>(button)->click();
        EXPECT_TRUE(c<QToolButton>(button)->isChecked()) << button;
        EXPECT_EQ(c<QStackedWidget>("cpanelConfig")->currentWidget()->objectName(), QString::fromLatin1(card)) << button;
        EXPECT_FALSE(c("swReleaseSocket")->isEnabled()) << button;
        EXPECT_EQ(c<QStackedWidget>("cpanelEZT6300")->currentIndex(), 0) << button;
    }
    // The sub-page strips.
    const std::tuple<const char*, const char*, const char*> subRows[] = {
        {"btnTcpServer", "cpanelFiles", "cardTcpServer"},     {"btnFiles", "cpanelFiles", "cardSubory"},
        {"btnEkasaImport", "cpanelId", "cardIdImport"},       {"btnEkasaUser", "cpanelId", "cardIdId"},
        {"btnHeaderFooter", "cpanelEZT6300", "cardHeaderFooter"}, {"btnTenders", "cpanelEZT6300", "cardTenders"}};
    // Only the current card of each stack is compared, not its visibility, so the strips can be
    // clicked while the expert page stays in front: click() needs an enabled button, not a visible
    // one.
    for (const auto& [button, stack, card] : subRows) {
        c<QToolButton>(button)->click();
        EXPECT_EQ(c<QStackedWidget>(stack)->currentWidget()->objectName(), QString::fromLatin1(card)) << button;
    }
}

// The controls an action works with lie on the page of its button: the import reads the
// files and password beside its buttons, the firmware update sits with the expert tools.
TEST_F(SettingsWindowTest, EachActionSharesItsPageWithItsFields) {
    make(true);
    const std::pair<const char*, std::vector<const char*>> rows[] = {
        {"cardIdImport",
         {"editAuthPath", "btnListAuth", "editIdPath", "btnListIdentify", "editCertPass", "btnLoadImport",
          "btnWriteImport", "memoAuth"}},
        {"cardExpert", {"PanelFirmware", "LabeledEditFlash", "ButtonFlashFile", "ButtonFlashFirmware"}}};
    // Checks the widget tree alone, so the window need not be shown: a control moved to another
    // page fails here even if its name and wiring are unchanged.
    for (const auto& [card, controls] : rows)
        for (const char* name : controls)
            EXPECT_TRUE(c(card)->isAncestorOf(c(name))) << name << " lies outside " << card;
}

// An action button stands at the fields it acts on: beside them or just under the
// last of them, never above them or a screen away.
TEST_F(SettingsWindowTest, ActionButtonsStandAtTheirFields) {
    make(true);
    showUnlocked();
    const std::pair<const char*, const char*> rows[] = {
        {"editComRInter", "btnTestSerial"},    {"editComRInter", "btnDefault"},
        {"editTcpReadTime", "btnTestTcp"},     {"editMoxaRT", "btnMoxaTest"},
        {"editAppId", "btnRegisterMsg"},       {"listViewTcpServer", "btnAddIp"},
        {"listViewTcpServer", "btnDeleteIp"},  {"comboDrawer", "btnTestDrawer"},
        {"editAuthPath", "btnListAuth"},       {"editIdPath", "btnListIdentify"},
        {"editBillPath", "btnInputDial"},      {"editOutputPath", "btnOutputDial"},
        {"editInfoPath", "btnInfoDial"}};
    for (const auto& [fieldName, buttonName] : rows) {
        SCOPED_TRACE(std::string(buttonName) + " at " + fieldName);
        QWidget* field = c(fieldName);
        QWidget* button = c(buttonName);
        // Brings the button's page to the front, and processEvents lets the layout settle; before
        // that the positions read below would be stale or those of a page never laid out.
        window->showControl(button);
        QApplication::processEvents();
        ASSERT_TRUE(field->isVisible() && button->isVisible());
        // Field and button can have different parents, so both rectangles are mapped to window
        // coordinates before they are compared.
        const QRect f(field->mapTo(window.get(), QPoint(0, 0)), field->size());
        const QRect b(button->mapTo(window.get(), QPoint(0, 0)), button->size());
        EXPECT_GE(b.top(), f.top()) << "the button stands above its field";
        // QRect::bottom() is top + height - 1. A field at top 100 with height 24 ends at 123, so
        // the button's top may lie from 100, level with the field, to 163, which is 40 pixels
        // under it.
        EXPECT_LE(b.top(), f.bottom() + 40) << "the button stands far below its field";
    }
}

// One switch serves all connection sub-pages. On the serial page it is on for type 0, on the TCP
// page for type 1, and on the message page its hidden state follows messages().use whatever the
// type is.
TEST_F(SettingsWindowTest, ConnectionSubPagesShowTheSwitch) {
    make(true);
    showUnlocked();
    struct Row {
        const char* button;
        int connectionType;
        bool messagesUse;
        const char* card;
        bool switchShown;
        bool switchOn;
    };
    const Row rows[] = {
        {"btnSerial", 0, false, "cardSerial", true, true},   {"btnSerial", 1, false, "cardSerial", true, false},
        {"btnTcpIp", 1, false, "cardTest", true, true},      {"btnTcpIp", 3, true, "cardTest", true, false},
        {"btnMessage", 0, true, "cardMessage", false, true}, {"btnMessage", 0, false, "cardMessage", false, false},
    };
    c<QToolButton>("btnConnection")->click();
    for (const auto& row : rows) {
        // Type and message use are set before the click, because it is the click on the sub-page
        // button that brings the switch up to date.
        window->setConnectionType(row.connectionType);
        window->messages().use = row.messagesUse;
        c<QToolButton>(row.button)->click();
        auto* sw = c<QAbstractButton>("swConnected");
        EXPECT_EQ(c<QStackedWidget>("cpanelConnect")->currentWidget()->objectName(), QString::fromLatin1(row.card));
        EXPECT_EQ(!sw->isHidden(), row.switchShown) << row.button;
        EXPECT_EQ(!c("LabelOn")->isHidden(), row.switchShown) << row.button;
        EXPECT_EQ(sw->isChecked(), row.switchOn) << row.button << " type " << row.connectionType;
    }
    // The connection page opens on the sub-page of the active connection.
    window->setConnectionType(1);
    c<QToolButton>("btnListener")->click();
    c<QToolButton>("btnConnection")->click();
    EXPECT_EQ(c<QStackedWidget>("cpanelConnect")->currentWidget()->objectName(), QStringLiteral("cardTest"));
    EXPECT_TRUE(c<QAbstractButton>("swConnected")->isChecked());
}

// Reads the text a caption key controls. A key names a label, a button, or, for a control with a
// separate caption, the label called key + "Label"; findChild matches both type and name, so a
// miss falls through to the next form. The fallback text can match no expected caption and so
// names the failure.
QString caption(SettingsWindow& w, const char* key) {
    if (auto* l = w.findChild<QLabel*>(QString::fromLatin1(key))) return l->text();
    if (auto* b = w.findChild<QAbstractButton*>(QString::fromLatin1(key))) return b->text();
    if (auto* l = w.findChild<QLabel*>(QString::fromLatin1(key) + QStringLiteral("Label"))) return l->text();
    return QStringLiteral("<missing>");
}

TEST_F(SettingsWindowTest, CaptionsFollowTheLanguageAndAnUnsavedOneIsDropped) {
    make(true);
    window->applyLanguage();
    // Pins the number of keys. Both loops run over captionKeys() itself, so a key dropped from the
    // list would otherwise go unnoticed.
    EXPECT_EQ(SettingsWindow::captionKeys().size(), 116u);
    for (const char* key : SettingsWindow::captionKeys())
        EXPECT_EQ(caption(*window, key).toStdString(), std::string("SK ") + key);
    showUnlocked();
    c<QToolButton>("btnExpert")->click();
    auto* lang = c<QComboBox>("comboLang");
    // Index 1 is English. setCurrentIndex does not emit activated, which Qt keeps for a choice
    // made by the user, so the signal is sent by hand to act as one.
    lang->setCurrentIndex(1);
    emit lang->activated(1);
    for (const char* key : SettingsWindow::captionKeys())
        EXPECT_EQ(caption(*window, key).toStdString(), std::string("EN ") + key);
    // A key the file lacks shows the control's name.
    std::ofstream(folder / "English.lang") << "[TRANSLATION]\nlabelLang=Language\n";
    // Leaves English and comes back, which brings in the rewritten file: labelLang shows its new
    // text and btnSaveDph, no longer in the file, falls back to its own name.
    Lang::setLanguage("Slovak");
    Lang::setLanguage("English");
    EXPECT_EQ(caption(*window, "labelLang"), QStringLiteral("Language"));
    EXPECT_EQ(caption(*window, "btnSaveDph"), QStringLiteral("btnSaveDph"));
    // Closing without a save goes back to the configured language.
    window->reject();
    EXPECT_EQ(Lang::currentLanguage(), "Slovak");
    EXPECT_EQ(caption(*window, "btnSaveDph"), QStringLiteral("SK btnSaveDph"));
    EXPECT_EQ(closes, 1);
}

TEST_F(SettingsWindowTest, ChoosingAStyleWritesStyleIni) {
    make(true);
    showUnlocked();
    c<QToolButton>("btnExpert")->click();
    // Opening the page selects the style in use and writes nothing.
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(c<QComboBox>("comboStyle")->currentText(), QStringLiteral("QK7300WS"));
    // Here setCurrentIndex alone is enough to trigger the write, unlike comboLang above, which
    // reacts to activated. That is why opening the page, which selects the current style, has to
    // be checked for staying silent.
    c<QComboBox>("comboStyle")->setCurrentIndex(6);
    // The count is asserted before boxes[0] is read; an ASSERT leaves the test, while an EXPECT
    // would go on and index an empty list.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Zmena štýlu sa prejaví až po reštarte aplikácie"));
    EXPECT_EQ(MyIni((folder / "style.ini").string()).getValue("STYLE", "style", ""), "Sky");
}

TEST_F(SettingsWindowTest, SetControlsEnabledSwitchesExactlyTheIdentityControls) {
    make(true);
    showUnlocked();
    // Qt's own parts (qt_spinbox_lineedit, ...) share names; the window's controls do not.
    auto ours = [](QWidget* w) { return !w->objectName().isEmpty() && !w->objectName().startsWith(QStringLiteral("qt_")); };
    // A picture of every named control, taken before the call. Comparing it with the state
    // afterwards finds controls switched by mistake as well as those missed, which a check of the
    // expected names alone could not do.
    std::map<QString, bool> before;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (ours(w)) before[w->objectName()] = w->isEnabled();
    window->setControlsEnabled(false);
    std::set<QString> changed;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (ours(w) && before[w->objectName()] != w->isEnabled()) changed.insert(w->objectName());
    const std::set<QString> expected = {
        "btnWriteImport", "btnLoadImport", "btnListAuth", "btnListIdentify", "editCertPass", "editIdPath",
        "editAuthPath",   "editHttpResTime", "swException", "swPortable",    "swPayer"};
    EXPECT_EQ(changed, expected);
    window->setControlsEnabled(true);
    for (const auto& name : expected) EXPECT_TRUE(window->findChild<QWidget*>(name)->isEnabled()) << name.toStdString();
}

TEST_F(SettingsWindowTest, EscapeClosesAndTheNextShowStartsAtTheLogin) {
    make(true);
    showUnlocked();
    // Shown by hand to prove that the next open() hides it; no wrong login happened in this test.
    c("labelWrongPass")->show();
    // Sent to a control on a page and not to the window, since that is where the key arrives when
    // somebody is editing.
    pressKey(c("comboStyle"), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    window->open();
    EXPECT_TRUE(c("panelLogin")->isVisible());
    EXPECT_FALSE(c("Panel_config")->isVisible());
    EXPECT_TRUE(c("labelWrongPass")->isHidden());
    EXPECT_TRUE(c<QToolButton>("btnListener")->isChecked());
    EXPECT_EQ(c<QComboBox>("comboLoginName")->currentText(), QStringLiteral("Admin"));
}

// Number fields have a value to fall back on when they are emptied. A path has none, so callers
// must ask hasFieldDefault first.
TEST_F(SettingsWindowTest, FieldDefaultsAnswerEmptiedFields) {
    make(false);
    EXPECT_EQ(window->fieldDefault("editTcpReadTime"), 15000);
    EXPECT_EQ(window->fieldDefault("editMailPort"), 587);
    EXPECT_EQ(window->fieldDefault("editDph2"), 10);
    EXPECT_FALSE(window->hasFieldDefault("editBillPath"));
}

TEST_F(SettingsWindowTest, HidingTheMainWindowWithoutConfigIniOpensTheWindow) {
    make(false);
    QWidget mainWindow;
    bool closing = false;
    // The predicate captures closing by reference, so each row's value is the one seen when the
    // main window is hidden, not the value at the time of this call.
    window->watchMainWindow(&mainWindow, [&] { return closing; }, (folder / "config.ini").string());
    struct Row {
        const char* name;
        bool configExists;
        bool closing;
        bool opens;
    };
    // The order matters: the first row needs the config.ini written by SetUp, the second removes
    // it, and the third finds it already gone, where remove() merely returns false.
    const Row rows[] = {{"config.ini present", true, false, false},
                        {"fresh installation", false, false, true},
                        {"fresh installation, closing", false, true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.configExists) std::filesystem::remove(folder / "config.ini");
        closing = row.closing;
        // The hide only counts as a transition if the window was visible, so every row shows it
        // first.
        mainWindow.show();
        mainWindow.hide();
        EXPECT_EQ(window->isVisible(), row.opens);
        if (row.opens) {
            EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
            EXPECT_TRUE(c("panelLogin")->isVisible());
        }
        window->reject();
    }
}

// --- login and rights ----------------------------------------------------------------------

const char* const kGoverned[] = {"btnListener", "btnConnection", "btnEKasa", "btnDphEmail", "btnUser",
                                 "btnConfig",   "btnExpert",     "btnQrCode", "btnDisplay",
                                 "cardFiles",   "cardConnect",   "cardId",    "cardDphEmail", "cardZT6300",
                                 "cardUsers",   "cardExpert",    "cardQrCode", "cardDisplay"};

TEST_F(SettingsWindowTest, LoginOpensThePagesTheRightsAllow) {
    struct Row {
        const char* name;
        bool withModel;
        int printerType;
        const char* user;
        const char* password;
        bool unlocks;
        bool governedEnabled;
    };
    // Beyond the plain cases, "wrong password" uses a password valid for another account, and the
    // small-letter row shows that names are compared with case. Unlocking and rights are separate:
    // User gets in with a correct password but finds every governed page disabled.
    const Row rows[] = {
        {"Admin", true, 1, "Admin", "admin-heslo", true, true},
        {"Manager", true, 1, "Manager", "manager-heslo", true, true},
        {"User without rights", true, 1, "User", "user-heslo", true, false},
        {"wrong password", true, 1, "Admin", "manager-heslo", false, false},
        {"name in small letters", true, 1, "admin", "admin-heslo", false, false},
        {"fiscal printer", true, 2, "Admin", "admin-heslo", true, true},
        {"no model: Admin", false, 0, "Admin", "admin-heslo", true, true},
        {"no model: wrong password", false, 0, "Admin", "", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        window.reset();
        model.reset();
        make(row.withModel);
        // The printer type has to be set before open() and the login, which decide the pages. Rows
        // without a model carry 0, which is not used.
        if (model) model->type = row.printerType;
        window->open();
        // Typed in and not picked from the list, because the row with "admin" names no entry of
        // it.
        c<QComboBox>("comboLoginName")->setEditText(QString::fromLatin1(row.user));
        c<QLineEdit>("editLoginPass")->setText(QString::fromLatin1(row.password));
        c<QPushButton>("buttonLogin")->click();
        EXPECT_EQ(c("Panel_config")->isVisible(), row.unlocks);
        EXPECT_EQ(c("labelWrongPass")->isVisible(), !row.unlocks);
        if (!row.unlocks) {
            EXPECT_EQ(window->loggedUser(), -1);
            EXPECT_EQ(c<QLineEdit>("editLoginPass")->text(), QString::fromLatin1(row.password)) << "kept for a retry";
            continue;
        }
        EXPECT_TRUE(c<QLineEdit>("editLoginPass")->text().isEmpty());
        for (const char* name : kGoverned) {
            // Printer type 2 is the one exception to the rights: Admin may do everything, yet
            // btnEKasa and cardId stay disabled.
            bool expected = row.governedEnabled;
            if (row.printerType == 2 && (std::string_view(name) == "btnEKasa" || std::string_view(name) == "cardId"))
                expected = false;
            EXPECT_EQ(c(name)->isEnabled(), expected) << name;
        }
        EXPECT_TRUE(c("btnSaveConfig")->isEnabled());
    }
}

TEST_F(SettingsWindowTest, ARightPasswordAfterAWrongOneHidesTheNotice) {
    make(true);
    window->open();
    auto* names = c<QComboBox>("comboLoginName");
    auto* pass = c<QLineEdit>("editLoginPass");
    names->setCurrentIndex(1);
    pass->setText(QStringLiteral("zle"));
    c<QPushButton>("buttonLogin")->click();
    EXPECT_TRUE(c("labelWrongPass")->isVisible());
    // Enter in the name moves to the password, Enter in the password logs in.
    names->setFocus();
    pressKey(names, Qt::Key_Return);
    EXPECT_EQ(window->focusWidget(), pass);
    pass->setText(QStringLiteral("manager-heslo"));
    pressKey(pass, Qt::Key_Return);
    EXPECT_FALSE(c("labelWrongPass")->isVisible());
    EXPECT_TRUE(c("Panel_config")->isVisible());
    EXPECT_EQ(window->loggedUser(), 1);
}

TEST_F(SettingsWindowTest, AFreshAccountIsOfferedItsFirstPassword) {
    // No config.ini: every account has the built-in password.
    std::filesystem::remove(folder / "config.ini");
    ConfigLocator::reset();
    ConfigLocator::get(std::make_shared<FileConfigStorage>((folder / "config.ini").string()));
    ConfigLocator::load();
    for (bool withModel : {true, false}) {
        SCOPED_TRACE(withModel ? "with model" : "without model");
        window.reset();
        model.reset();
        make(withModel);
        window->open();
        // Cancelled: nothing changes, the panel stays.
        c<QComboBox>("comboLoginName")->setCurrentIndex(0);
        c<QPushButton>("buttonLogin")->click();
        EXPECT_FALSE(c("Panel_config")->isVisible());
        window->reject();
    }
    // Goes on with the window of the last round, the one without a model; setting a first password
    // does not need a device.
    window->open();
    dialogs.boxes.clear();
    // All three answers are used up by one click, as each refusal asks again. The first pair
    // differs, the second is equal but "kratke" has 6 characters where 8 are needed, the third has
    // 12 and is accepted: two boxes, then the unlocked panel.
    firstPasswords = {{"dlhe-heslo-1", "dlhe-heslo-2"}, {"kratke", "kratke"}, {"dlhe-heslo-1", "dlhe-heslo-1"}};
    c<QComboBox>("comboLoginName")->setCurrentIndex(0);
    c<QPushButton>("buttonLogin")->click();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("The two passwords differ"));
    EXPECT_EQ(dialogs.boxes[1].text, QStringLiteral("The password must have at least 8 characters"));
    EXPECT_TRUE(c("Panel_config")->isVisible());
    EXPECT_EQ(window->loggedUser(), 0);
    const std::string stored = ConfigLocator::get()->users[0].pass;
    EXPECT_TRUE(userpass::isSaltedForm(stored));
    // Reads the file itself, since the configuration in memory would show the new hash even if it
    // had never been written.
    std::ifstream in(folder / "config.ini");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(stored), std::string::npos) << "saved at once";
    // The next login uses it.
    window->reject();
    window->open();
    c<QComboBox>("comboLoginName")->setCurrentIndex(0);
    c<QLineEdit>("editLoginPass")->setText(QStringLiteral("dlhe-heslo-1"));
    c<QPushButton>("buttonLogin")->click();
    EXPECT_TRUE(c("Panel_config")->isVisible());
    EXPECT_TRUE(firstPasswords.empty());
}

TEST_F(SettingsWindowTest, AFirstPasswordSetBeforeASaveIsNotOfferedAgain) {
    // First password, save, close, open, a wrong password: refused, nothing offered.
    std::filesystem::remove(folder / "config.ini");
    ConfigLocator::reset();
    ConfigLocator::get(std::make_shared<FileConfigStorage>((folder / "config.ini").string()));
    ConfigLocator::load();
    make(true);
    // Lets the save run through with usable device information, so that what is checked afterwards
    // comes from a complete save.
    model->reads.push_back(infoWithData());
    window->open();
    firstPasswords = {{"dlhe-heslo-1", "dlhe-heslo-1"}};
    c<QComboBox>("comboLoginName")->setCurrentIndex(0);
    c<QPushButton>("buttonLogin")->click();
    ASSERT_TRUE(c("Panel_config")->isVisible());
    window->startSave();
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window->isSaving(); }));
    EXPECT_FALSE(ConfigLocator::get()->users[0].builtInPass) << "the save kept the first password";
    window->reject();
    window->open();
    // Bait: if the window still took the account for a fresh one, it would take this pair, and
    // anybody opening the window could replace the password. The size check below shows the pair
    // was left alone.
    firstPasswords = {{"cudzie-heslo", "cudzie-heslo"}};
    c<QComboBox>("comboLoginName")->setCurrentIndex(0);
    c<QLineEdit>("editLoginPass")->setText(QStringLiteral("zle-heslo"));
    c<QPushButton>("buttonLogin")->click();
    EXPECT_TRUE(c("labelWrongPass")->isVisible());
    EXPECT_FALSE(c("Panel_config")->isVisible());
    EXPECT_EQ(firstPasswords.size(), 1u) << "no first password offered";
    EXPECT_TRUE(useraccounts::findUser("Admin", "dlhe-heslo-1"));
}

TEST_F(SettingsWindowTest, AnUnreadableConfigIniOffersNoFirstPassword) {
    // config.ini exists and cannot be read: its accounts are unknown, the defaults
    // must not make anyone Admin.
    std::filesystem::remove(folder / "config.ini");
    // A directory under the file's name exists but cannot be read as a file, which gives the same
    // failure on every platform and for every user, without changing permissions.
    std::filesystem::create_directory(folder / "config.ini");
    ConfigLocator::reset();
    ConfigLocator::get(std::make_shared<FileConfigStorage>((folder / "config.ini").string()));
    ConfigLocator::load();
    make(true);
    window->open();
    firstPasswords = {{"dlhe-heslo-1", "dlhe-heslo-1"}};
    c<QComboBox>("comboLoginName")->setCurrentIndex(0);
    c<QPushButton>("buttonLogin")->click();
    EXPECT_EQ(firstPasswords.size(), 1u) << "no first password offered";
    EXPECT_FALSE(c("Panel_config")->isVisible());
    EXPECT_TRUE(c("labelWrongPass")->isVisible());
    ASSERT_FALSE(dialogs.boxes.empty());
    // In Slovak, with what the program does now: the reason in English stays in the log.
    EXPECT_TRUE(dialogs.boxes[0].text.contains(QString::fromUtf8("config.ini existuje, ale nedá sa prečítať")))
        << dialogs.boxes[0].text.toStdString();
    EXPECT_TRUE(dialogs.boxes[0].text.contains(QString::fromUtf8("predvolenými nastaveniami")));
    EXPECT_FALSE(dialogs.boxes[0].text.contains(QStringLiteral("could not"))) << dialogs.boxes[0].text.toStdString();
    // The failed load must leave what it found in place and not write defaults over it.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "config.ini"));
}

TEST_F(SettingsWindowTest, RepeatedWrongPasswordsAreSlowedDown) {
    // Time stands still until advance() is called, so the waiting time does not depend on how long
    // the password hashing takes.
    ManualClock clock;
    make(true, &clock);
    window->open();
    auto attempt = [&](const char* password) {
        // Cleared for every attempt, so the number of boxes afterwards belongs to that attempt
        // alone.
        dialogs.boxes.clear();
        c<QComboBox>("comboLoginName")->setCurrentIndex(1);
        c<QLineEdit>("editLoginPass")->setText(QString::fromLatin1(password));
        c<QPushButton>("buttonLogin")->click();
    };
    for (int i = 0; i < 3; ++i) {
        attempt("zle");
        EXPECT_TRUE(dialogs.boxes.empty()) << i;
    }
    // The fourth attempt waits, even with the right password.
    attempt("manager-heslo");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith(QStringLiteral("Too many wrong passwords")));
    EXPECT_FALSE(c("Panel_config")->isVisible());
    // One second is enough although another attempt was just turned away, so an attempt refused
    // for waiting does not lengthen the wait. The right password then goes through at the first
    // try.
    clock.advance(std::chrono::seconds(1));
    attempt("manager-heslo");
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(c("Panel_config")->isVisible());
}

// --- the users page ------------------------------------------------------------------------

TEST_F(SettingsWindowTest, UsersPageShowsAndChangesTheAccounts) {
    make(true);
    window->open();
    // Logs in through the form, not with showUnlocked(), because the last step depends on which
    // account is logged in.
    c<QComboBox>("comboLoginName")->setCurrentIndex(0);
    c<QLineEdit>("editLoginPass")->setText(QStringLiteral("admin-heslo"));
    c<QPushButton>("buttonLogin")->click();
    ASSERT_TRUE(c("Panel_config")->isVisible());
    c<QToolButton>("btnUser")->click();
    auto* users = c<QComboBox>("comboUserName");
    EXPECT_EQ(users->currentIndex(), 0);
    const char* const shown[] = {"swFiles", "swConnection", "swUsers", "swExpert"};
    for (const char* sw : shown) EXPECT_TRUE(c<QAbstractButton>(sw)->isChecked()) << sw;
    users->setCurrentIndex(2);
    for (const char* sw : shown) EXPECT_FALSE(c<QAbstractButton>(sw)->isChecked()) << sw;
    // These rights have no visible switch here. The save must therefore carry over their values
    // from the configuration, which is checked after it.
    for (const char* hidden : {"swEKasa", "swDPH", "swEmail", "swUserRound", "swZT6300Right"})
        EXPECT_TRUE(c(hidden)->isHidden()) << hidden;

    // User gets a right and a new password; the login sees them only after the save.
    // The password is typed twice, hidden, and must follow the first password's rule.
    users->setCurrentIndex(2);
    c<QAbstractButton>("swExpert")->click();
    auto* pass = c<QLineEdit>("editUserPass");
    auto* again = c<QLineEdit>("editUserPassAgain");
    EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
    EXPECT_EQ(again->echoMode(), QLineEdit::Password);
    // The stored form before any change; comparing with it shows that a refused password left the
    // account untouched, not just that a box came up.
    const std::string shownPass = window->usersPage().accounts()[2].pass;
    struct Refused {
        const char* typed;
        const char* again;
        const char* box;
    };
    // "x" typed twice matches but is too short; the second pair is 12 characters long each but
    // differs in the last one. So each row can fail for its own reason only.
    for (const Refused& r : {Refused{"x", "x", "The password must have at least 8 characters"},
                             Refused{"nove-heslo-3", "nove-heslo-4", "The two passwords differ"}}) {
        dialogs.boxes.clear();
        pass->setText(QString::fromLatin1(r.typed));
        again->setText(QString::fromLatin1(r.again));
        // setText does not emit editingFinished, so leaving the field is imitated by sending the
        // signal.
        emit again->editingFinished();
        ASSERT_EQ(dialogs.boxes.size(), 1u) << r.typed;
        EXPECT_EQ(dialogs.boxes[0].text.toStdString(), r.box);
        EXPECT_EQ(window->usersPage().accounts()[2].pass, shownPass) << r.typed;
        EXPECT_TRUE(pass->text().isEmpty() && again->text().isEmpty());
    }
    // A refused password typed and not confirmed stops the save click.
    dialogs.boxes.clear();
    // Only the first field is filled and no signal is sent, so it is startSave() that has to
    // notice the pending password. It must refuse before a save thread exists, otherwise the typed
    // password would be dropped without a word.
    pass->setText(QStringLiteral("kratke"));
    window->startSave();
    EXPECT_FALSE(window->isSaving());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    dialogs.boxes.clear();
    pass->setText(QStringLiteral("nove-heslo-3"));
    again->setText(QStringLiteral("nove-heslo-3"));
    emit again->editingFinished();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(userpass::isSaltedForm(window->usersPage().accounts()[2].pass));
    // The page works on its own copy of the accounts. The configuration that logins are checked
    // against gets the change only from the save that follows.
    EXPECT_FALSE(useraccounts::findUser("User", "nove-heslo-3"));
    window->startSave();
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window->isSaving(); }));
    auto user = useraccounts::findUser("User", "nove-heslo-3");
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->expert);
    // The hidden rights kept what config.ini held.
    EXPECT_FALSE(user->ekasa || user->dph || user->email || user->round || user->zt6300);
    EXPECT_TRUE(ConfigLocator::get()->users[0].email);
    for (const char* list : {"comboUserName", "comboLoginName"}) EXPECT_EQ(c<QComboBox>(list)->count(), 3) << list;

    // Turning off the logged-in account's users right closes its page at once.
    users->setCurrentIndex(0);
    // No save is needed for this one: the page locks itself as soon as the switch is clicked,
    // while the new value is still only in the page's copy.
    c<QAbstractButton>("swUsers")->click();
    EXPECT_FALSE(c("btnUser")->isEnabled());
    EXPECT_FALSE(c("cardUsers")->isEnabled());
}

// The identity import stores the pages before it saves: the accounts' edits with them,
// or they would be lost with the restart the import asks for.
TEST_F(SettingsWindowTest, StoringThePagesForTheImportKeepsTheAccountsEdits) {
    make(true);
    showUnlocked();
    c<QToolButton>("btnUser")->click();
    c<QComboBox>("comboUserName")->setCurrentIndex(2);
    c<QAbstractButton>("swExpert")->click();
    // No editingFinished is sent here, so storing the pages has to take over the typed password on
    // its own. This call also returns its result directly, so there is no save to pump for.
    c<QLineEdit>("editUserPass")->setText(QStringLiteral("nove-heslo-5"));
    c<QLineEdit>("editUserPassAgain")->setText(QStringLiteral("nove-heslo-5"));
    ASSERT_TRUE(window->storeAndSavePages());
    auto user = useraccounts::findUser("User", "nove-heslo-5");
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->expert);
    EXPECT_TRUE(c<QLineEdit>("editUserPass")->text().isEmpty());
}

// The show-password button shows the typed password only while it is held; released,
// the password is masked again and no control keeps the focus.
TEST_F(SettingsWindowTest, ReleasingShowPasswordMasksAndLeavesNoFocus) {
    make(true);
    window->open();
    auto* pass = c<QLineEdit>("editLoginPass");
    auto* show = c<QToolButton>("btnShowPass");
    pass->setFocus();
    pass->setText(QStringLiteral("tajne"));
    // Press and release are sent separately, so the state in between can be checked; a click would
    // end with the password already masked.
    QTest::mousePress(show, Qt::LeftButton);
    EXPECT_EQ(pass->echoMode(), QLineEdit::Normal);
    QTest::mouseRelease(show, Qt::LeftButton);
    EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
    // The message is evaluated only if the check fails, that is when focusWidget() is not null, so
    // reading the name there does not touch a null pointer.
    EXPECT_EQ(window->focusWidget(), nullptr) << window->focusWidget()->objectName().toStdString();
}

TEST_F(SettingsWindowTest, EveryOpeningPutsTheWindowAtOnePlace) {
    make(true);
    window->open();
    const QPoint first = window->pos();
    for (int i = 0; i < 3; ++i) {
        window->hide();
        // Imitates a drift that adds up: if open() kept the last position, the window would be 25,
        // 50 and 75 pixels too low after the three rounds.
        window->move(window->pos() + QPoint(0, 25));  // what a window manager's frame does
        window->open();
        EXPECT_EQ(window->pos(), first) << "opening " << i + 2;
    }
}

TEST_F(SettingsWindowTest, RightsSwitchesIgnoreClicksWhileSaving) {
    make(true);
    Gate gate;
    // Blocks the save thread inside the model's reload until the gate is opened, so the clicks
    // below are certain to fall into a running save.
    model->onReload = [&] { gate.wait(); };
    showUnlocked();
    c<QToolButton>("btnUser")->click();
    c<QComboBox>("comboUserName")->setCurrentIndex(2);
    window->startSave();
    ASSERT_TRUE(pumpUntil(mt, [&] { return gate.entered(); }));
    c<QAbstractButton>("swExpert")->click();
    // Both the switch and the account behind it are checked: a click undone on screen only would
    // still change what gets stored.
    EXPECT_FALSE(c<QAbstractButton>("swExpert")->isChecked());
    EXPECT_FALSE(window->usersPage().accounts()[2].expert);
    // The gate has to be opened before waiting for the end, as the save cannot finish while it is
    // held.
    gate.open();
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window->isSaving(); }));
}

// --- threads ------------------------------------------------------------------------------

TEST_F(SettingsWindowTest, LoadUsersFromAWorkerFillsTheListsOnTheMainThread) {
    make(true);
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        window->loadUsers();
        // Returned only after the lists changed.
        returned = true;
    });
    // loadUsers() on the worker returns only once the main thread has changed the lists. A plain
    // join() would leave both threads waiting for each other, so the queue is pumped while
    // joining.
    mt.joinPumping(worker);
    ASSERT_TRUE(returned);
    // The second call, now from the main thread, must replace the entries and not append to them:
    // the count stays 3 and does not become 6.
    window->loadUsers();
    for (const char* list : {"comboUserName", "comboLoginName"}) {
        auto* combo = c<QComboBox>(list);
        ASSERT_EQ(combo->count(), 3) << list;
        EXPECT_EQ(combo->itemText(0), QStringLiteral("Admin"));
        EXPECT_EQ(combo->itemText(1), QStringLiteral("Manager"));
        EXPECT_EQ(combo->itemText(2), QStringLiteral("User"));
    }
}

TEST_F(SettingsWindowTest, SaveRunsOnItsThreadAndTheWindowStaysUsable) {
    make(true);
    model->reads.push_back(infoWithData());
    Gate gate;
    // Starts as true, so finding false later proves both that the hook ran and that it ran off the
    // main thread. It is atomic because the save thread writes it.
    std::atomic<bool> onMainThread{true};
    model->onReload = [&] {
        onMainThread = mt.isMainThread();
        gate.wait();
    };
    bool savingAtBox = false;
    // Records the state at the moment the end box appears. The window still counts as saving then,
    // and turns usable only after the box is closed.
    dialogs.onShow = [&](const Dialogs::Box&) { savingAtBox = window->isSaving(); };
    showUnlocked();
    c<QPushButton>("btnSaveConfig")->click();
    ASSERT_TRUE(pumpUntil(mt, [&] { return gate.entered(); }));
    EXPECT_FALSE(onMainThread);
    EXPECT_TRUE(window->isSaving());
    EXPECT_FALSE(c("btnSaveConfig")->isEnabled());
    EXPECT_FALSE(c("btnSaveDph")->isEnabled());
    EXPECT_EQ(c<QPushButton>("btnSaveConfig")->text(), QStringLiteral("Detecting.."));
    // Escape, the close box and a second save are refused meanwhile; pages still switch.
    pressKey(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    window->close();
    EXPECT_TRUE(window->isVisible());
    // Refused without any sign at this point; that nothing was started shows later, in one reload
    // and one call of saveStarted.
    window->startSave();
    c<QToolButton>("btnExpert")->click();
    EXPECT_EQ(c<QStackedWidget>("cpanelConfig")->currentIndex(), 7);
    gate.open();
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window->isSaving(); }));
    EXPECT_EQ(model->reloads.load(), 1);
    EXPECT_EQ(saveStarts, 1) << "told once, the refused second save not";
    EXPECT_TRUE(savingAtBox);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Configuration saved"));
    // The model was told once, and with true: an earlier false or a repeated report would fail as
    // well.
    EXPECT_EQ(model->readiness(), std::vector<bool>{true});
    EXPECT_EQ(infos.size(), 1u);
    EXPECT_TRUE(c("btnSaveConfig")->isEnabled());
    EXPECT_EQ(c<QPushButton>("btnSaveConfig")->text(), QStringLiteral("SK btnSaveConfig"));
    EXPECT_TRUE(ui.errors().empty());
    EXPECT_EQ(c<QComboBox>("comboLoginName")->count(), 3);
}

// The mouse's release on "Ulož nastavenie" leaves no control focused: neither the
// button nor the control the disabled button would hand its focus to.
TEST_F(SettingsWindowTest, TheSaveButtonsClickLeavesNoControlFocused) {
    make(true);
    model->reads.push_back(infoWithData());
    showUnlocked();
    QLineEdit* field = nullptr;
    for (QLineEdit* e : window->findChildren<QLineEdit*>())
        if (!field && e->isVisible() && e->isEnabled()) field = e;
    ASSERT_NE(field, nullptr);
    // Active, as on a desktop: the button's focus moves with real focus events.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    field->setFocus();
    ASSERT_EQ(window->focusWidget(), field);
    QTest::mouseClick(c<QPushButton>("btnSaveConfig"), Qt::LeftButton);
    EXPECT_EQ(saveStarts, 1) << "the click saves";
    // The focus need not be gone when mouseClick returns, since disabling the button makes Qt pass
    // it on to another control; the queue is pumped until none has it.
    EXPECT_TRUE(pumpUntil(mt, [&] { return window->focusWidget() == nullptr; }));
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window->isSaving(); }));
}

// Two kinds of trouble end differently. If the device cannot be read, the configuration is saved
// all the same and the box is a warning; if a page cannot be stored, the save fails with an error
// box. In both the saving state must end and the button work again.
TEST_F(SettingsWindowTest, AFailedSaveSaysSoAndEndsTheSavingState) {
    struct Row {
        const char* name;
        bool withModel;
        std::function<void()> storePages;
        std::optional<FmException> readFailure;
        bool readHasData;
        int errorCode;  // 0: none reported
        Dialogs::Icon icon;
        const char* endText;
        std::vector<bool> readiness;
    };
    // An empty answer is no error: nothing is reported, but the model is told false. A failed read
    // reports its own code and tells the model nothing. An FmException keeps its code, here -17,
    // while any other exception is reported as -999.
    const Row rows[] = {
        {"device information not readable", true, {}, FmException(-1006, "no answer"), false, -1006,
         Dialogs::Icon::Warning, "Configuration saved, the printer is not ready", {}},
        {"device information empty", true, {}, std::nullopt, false, 0, Dialogs::Icon::Warning,
         "Configuration saved, the printer is not ready", {false}},
        {"a page cannot be stored", true, [] { throw FmException(-17, "bad number"); }, std::nullopt, true, -17,
         Dialogs::Icon::Error, "Saving failed", {}},
        {"an unexpected failure", true, [] { throw std::runtime_error("surprise"); }, std::nullopt, true, -999,
         Dialogs::Icon::Error, "Saving failed", {}},
        {"no model: config.ini written", false, {}, std::nullopt, false, 0, Dialogs::Icon::Warning,
         "Configuration saved, the printer is not ready", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        window.reset();
        model.reset();
        dialogs.boxes.clear();
        make(row.withModel);
        if (model) {
            if (row.readFailure)
                model->reads.push_back(*row.readFailure);
            else
                model->reads.push_back(row.readHasData ? infoWithData() : be::FullInfo{});
        }
        SettingsWindow::PageSteps steps;
        steps.storePages = row.storePages;
        // Has to follow make(), which clears the page steps.
        window->setPageSteps(steps);
        // The fixture's ui lives through all rows and its list keeps growing, so each row counts
        // from where the one before it ended.
        const size_t errorsBefore = ui.errors().size();
        showUnlocked();
        window->startSave();
        ASSERT_TRUE(pumpUntil(mt, [&] { return !window->isSaving(); }));
        auto errors = ui.errors();
        if (row.errorCode) {
            ASSERT_EQ(errors.size(), errorsBefore + 1);
            EXPECT_EQ(errors.back(), row.errorCode);
        } else {
            EXPECT_EQ(errors.size(), errorsBefore);
        }
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text.toStdString(), row.endText);
        EXPECT_EQ(dialogs.boxes[0].icon, row.icon);
        if (model) {
            EXPECT_EQ(model->readiness(), row.readiness);
        }
        EXPECT_TRUE(c("btnSaveConfig")->isEnabled());
        window->reject();
    }
    // Without a model the save wrote config.ini itself.
    EXPECT_TRUE(std::filesystem::exists(folder / "config.ini"));
}

TEST_F(SettingsWindowTest, TheStopDuringASaveEndsSoonAfterIt) {
    make(true);
    Gate gate;
    model->onReload = [&] { gate.wait(); };
    showUnlocked();
    window->startSave();
    ASSERT_TRUE(pumpUntil(mt, [&] { return gate.entered(); }));
    // The stop begins; the save is let go a little later, from another thread.
    mt.quit(0);
    // waitForSave() below blocks this thread, so the gate can only be opened from another one.
    std::thread opener([&] {
        std::this_thread::sleep_for(200ms);
        gate.open();
    });
    const auto start = std::chrono::steady_clock::now();
    window->waitForSave();
    // The save is released after 200 ms. The limit of 5 s is far above that to allow for a slow
    // machine, yet it catches a wait that ends only by running into a long timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    opener.join();
    EXPECT_FALSE(window->isSaving());
    // No end box while the program stops.
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(SettingsWindowTest, DestroyingTheWindowWaitsForTheSave) {
    make(true);
    Gate gate;
    model->onReload = [&] { gate.wait(); };
    window->startSave();
    ASSERT_TRUE(pumpUntil(mt, [&] { return gate.entered(); }));
    std::thread opener([&] {
        std::this_thread::sleep_for(100ms);
        gate.open();
    });
    // The destructor blocks here until the other thread opens the gate. If it did not wait, the
    // save thread would go on using a window that no longer exists.
    window.reset();
    opener.join();
    // Nothing pumps the queue after the reset, so the end box must have been shown while the
    // destructor was waiting: the end of the save is handled, not dropped.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
}

}  // namespace
