// The settings pages' buttons and field rules on a scripted model, scripted boxes and
// a scripted file dialog: the printer link tests and their configurations, the
// connected switch, the empty-field rules, the peer list, the eKasa identity files and
// their import into the CHDU, the test mode and drawer test, and the sequences of the
// receipt texts page.
#include "GuiFakes.h"
#include "WidgetInput.h"

#include "EkasaFixtures.h"
#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "config/PrinterConfig.h"
#include "ekasa/Identity.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/Languages.h"
#include "foundation/UserInterface.h"
#include "gui/common/DeviceJob.h"
#include "gui/common/QtMainThread.h"
#include "gui/settings/SettingsBindings.h"
#include "gui/settings/SettingsIdImportPage.h"
#include "gui/settings/SettingsIdUserPage.h"
#include "gui/settings/SettingsTcpServerPage.h"
#include "gui/settings/SettingsControls.h"
#include "gui/settings/SettingsMoxaPage.h"
#include "gui/settings/SettingsWindow.h"
#include "support/TempDir.h"
#include "ui_SettingsMoxaPage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

// Readable QString values in failure messages.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace orvik::zk7300;
using namespace guitest;
using gui::SettingsWindow;

namespace {

// Sends the event straight to the widget, so its handler has run when this returns. Neither a
// shown window nor real keyboard focus is needed, which keeps the field rules testable on a window
// that was never opened.
void leave(QWidget* w) {
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(w, &out);
}

// The counterpart for gaining focus. The port list is rebuilt on it, and the receipt texts page
// uses it to remember which memo takes the next sequence.
void enter(QWidget* w) {
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    QApplication::sendEvent(w, &in);
}

// Each test gets a window of its own over a scripted model, with a fresh configuration in a
// temporary folder. Tests set the fields, press buttons by object name, and then read what the
// model was asked, what the boxes said and how often the store and stop callbacks ran.
class SettingsPageActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The configuration locator is global to the process, so what an earlier test left there
        // has to go before this test's storage is put in and loaded.
        ConfigLocator::reset();
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete on disk before the storage below reads it.
        std::ofstream(folder / "config.ini") << "[GENERAL]\nlang=Slovak\n";
        setApplicationDirectory(folder.path().string());
        ConfigLocator::get(std::make_shared<FileConfigStorage>((folder / "config.ini").string()));
        ConfigLocator::load();
        Lang::setLanguage("Slovak");
        model = std::make_unique<ScriptedModel>([](const be::FullInfo&) {});
        SettingsWindow::Services s;
        s.mainThread = &mt;
        s.programFolder = folder.path().string();
        s.userInterface = &ui;
        s.pages.files = &chooser;
        // The callback only counts and reports success. The import test reads the count to tell a
        // finished import, which stores once, from a failed one, which must not store.
        s.pages.storeAndSave = [this] {
            ++stores;
            return true;
        };
        s.pages.stopProgram = [this] { ++stops; };
        window = std::make_unique<SettingsWindow>(std::move(s));
        window->setModel(model.get());
        // The handlers on the fields as each test sets them: a show fills nothing.
        window->setPageSteps({});
        // What the fill writes into the numeric fields of the link tests.
        for (const char* name : {"editComWConst", "editComWMult", "editComRConst", "editComRMult", "editComRInter",
                                 "editTcpPort", "editTcpConTime", "editTcpReadTime", "editTimeInfo"})
            e(name)->setText(QStringLiteral("1500"));
    }
    // The window goes first, while the model and the configuration it was built on still exist;
    // only then is the global locator emptied for the next test.
    void TearDown() override {
        window.reset();
        ConfigLocator::reset();
    }

    template <typename T = QWidget>
    T* c(const char* name) {
        return guitest::namedChild<T>(*window, name);
    }
    QLineEdit* e(const char* name) { return c<QLineEdit>(name); }
    QAbstractButton* b(const char* name) { return c<QAbstractButton>(name); }
    // With no box shown this gives an empty text, so a comparison with an expected message fails
    // in the normal way instead of reading the back of an empty list.
    QString lastBox() { return dialogs.boxes.empty() ? QString() : dialogs.boxes.back().text; }
    // The window's device work ended and its end handed back.
    void settle() { EXPECT_TRUE(pumpUntil(mt, [&] { return !window->deviceBusy(); })); }
    // A device button clicked and its work waited for.
    void press(const char* name) {
        // The click only starts the device work; its box and the button's state follow when the
        // end is handed back to the main thread. Tests that look at results therefore use this,
        // while those that must act during the work click the button directly.
        b(name)->click();
        settle();
    }

    // Gives a copy of the serial configuration last handed to the model. A function that returns a
    // value cannot use ASSERT, so a missing or differently typed configuration is recorded as a
    // failure and a default one is returned, which lets the test go on without a null pointer. The
    // last box is added to the message because a refused field explains itself there.
    ComPrinterConfig lastSerial() {
        EXPECT_FALSE(model->testedConfigs.empty()) << lastBox().toStdString();
        if (model->testedConfigs.empty()) return ComPrinterConfig{};
        auto* config = dynamic_cast<ComPrinterConfig*>(model->testedConfigs.back().get());
        EXPECT_NE(config, nullptr);
        return config ? *config : ComPrinterConfig{};
    }

    // Members are destroyed in reverse order, so the window, declared after the objects it points
    // to, goes before them. Keep it below the main thread, the user interface, the chooser and the
    // model.
    QtMainThread mt;
    ScriptedDialogs dialogs;
    testsupport::TempDir folder;
    QuietUi ui;
    ScriptedChooser chooser;
    std::unique_ptr<ScriptedModel> model;
    std::unique_ptr<SettingsWindow> window;
    int stores = 0;
    int stops = 0;
};

// --- connection page ----------------------------------------------------------------------

TEST_F(SettingsPageActionsTest, SerialTestConfigurationFollowsTheSwitches) {
    struct Row {
        const char* name;
        bool dtr, rts, usb;
        int handshake;
    };
    // The handshake is 0 as soon as DTR is on, 1 when RTS is on without DTR, and 2 when neither
    // is. USB has no part in that choice: the last row still gives 2 and travels only in the
    // configuration's own usb flag.
    const Row rows[] = {{"DTR on", true, false, false, 0},
                        {"DTR and RTS on: DTR wins", true, true, false, 0},
                        {"only RTS", false, true, false, 1},
                        {"none", false, false, false, 2},
                        {"only USB", false, false, true, 2}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // setChecked sends no clicked signal, so the rule that one switch turns the others off
        // stays out of play. Only this way can DTR and RTS both be on, as the second row needs.
        b("swDtr")->setChecked(r.dtr);
        b("swRts")->setChecked(r.rts);
        b("swUsb")->setChecked(r.usb);
        // 700 differs from the 1500 written in SetUp, so finding it in the configuration proves
        // that the fields were read at this press.
        for (const char* f : {"editComWConst", "editComWMult", "editComRConst", "editComRMult", "editComRInter",
                              "editTimeInfo"})
            e(f)->setText(QStringLiteral("700"));
        press("btnTestSerial");
        const ComPrinterConfig config = lastSerial();
        EXPECT_EQ(config.handshake, r.handshake);
        EXPECT_EQ(config.usb, r.usb);
        EXPECT_EQ(config.timeouts.readInterval, 700);
        EXPECT_EQ(config.infoTimeout, 700);
        EXPECT_FALSE(config.releaseSocket);
        EXPECT_TRUE(b("btnTestSerial")->isEnabled());
    }
}

// The page is first put into a state unlike the defaults: DTR and USB on, no baud rate, a read
// constant of 1. Whatever the default button failed to reset would then show up in the tested
// configuration.
TEST_F(SettingsPageActionsTest, DefaultsThenTestGiveTheSerialDefaults) {
    b("swDtr")->setChecked(true);
    b("swUsb")->setChecked(true);
    c<QComboBox>("comboBaud")->setCurrentIndex(-1);
    e("editComRConst")->setText(QStringLiteral("1"));
    b("btnDefault")->click();
    press("btnTestSerial");
    const ComPrinterConfig config = lastSerial();
    EXPECT_EQ(config.timeouts, (SerialTimeouts{1000, 1000, 1000, 1000, 1000}));
    // Handshake 1 means that the defaults turned DTR off and RTS on, by the same mapping as in the
    // switch test above.
    EXPECT_EQ(config.handshake, 1);
    EXPECT_EQ(config.baud, 115200);
    EXPECT_FALSE(config.usb);

    // No baud chosen: the test still has one.
    c<QComboBox>("comboBaud")->setCurrentIndex(-1);
    // An index of -1 means nothing is selected in the combo box. The configuration must still
    // carry a usable speed, so 115200 is taken instead of converting an empty text.
    press("btnTestSerial");
    EXPECT_EQ(lastSerial().baud, 115200);
}

TEST_F(SettingsPageActionsTest, AHandshakeSwitchTurnedOnTurnsTheOthersOff) {
    // Two switches are set on without a click, a state the click rule itself would not allow, so
    // one click on the third has to clear both.
    b("swDtr")->setChecked(true);
    b("swUsb")->setChecked(true);
    b("swRts")->click();
    EXPECT_TRUE(b("swRts")->isChecked());
    EXPECT_FALSE(b("swDtr")->isChecked());
    EXPECT_FALSE(b("swUsb")->isChecked());
    // The switches are not a strict choice of one: a second click turns RTS off and turns no other
    // on. That leaves the state the serial test hands over as handshake 2.
    b("swRts")->click();
    EXPECT_FALSE(b("swRts")->isChecked() || b("swDtr")->isChecked() || b("swUsb")->isChecked());
}

TEST_F(SettingsPageActionsTest, ThePortListIsRebuiltKeepingThePortByName) {
    auto* ports = c<QComboBox>("comboComPort");
    ports->clear();
    ports->addItems({QStringLiteral("/dev/ttyNONE0"), QStringLiteral("/dev/ttyNONE1")});
    ports->setCurrentIndex(1);
    // Gaining focus rebuilds the list from the machine's ports. The first made-up name must
    // vanish, while the selected one stays as the current text although no such port exists, so a
    // configured port is not lost when its device is unplugged.
    enter(ports);
    EXPECT_EQ(ports->currentText(), QStringLiteral("/dev/ttyNONE1")) << "chosen by name, kept while absent";
    EXPECT_EQ(ports->findText(QStringLiteral("/dev/ttyNONE0")), -1) << "the list is the machine's";
}

TEST_F(SettingsPageActionsTest, EmptiedFieldsGetTheirDefaultsWhenLeft) {
    struct Row {
        const char* field;
        const char* typed;
        const char* shown;
    };
    // Two kinds of limits appear here. The response time moves to the nearer bound, so 1500
    // becomes 2000 and 90000 becomes 60000. The QR show time falls back to its default instead:
    // both 5 and 999 become 60, while 120 stays. For other fields only the empty text is replaced,
    // and typed values such as 42 or 32 remain.
    const Row rows[] = {{"editComRConst", "", "5000"},     {"editComRConst", "42", "42"},
                        {"editDph3", "", "0"},             {"editTcpServerPort", "", "12000"},
                        {"editOutWidth", "", "40"},        {"editSumOutWidth", "", "27"},
                        {"editOutWidth", "32", "32"},      {"editHttpResTime", "1500", "2000"},
                        {"editHttpResTime", "90000", "60000"}, {"editHttpResTime", "60000", "60000"},
                        {"editHttpResTime", "", "2000"},
                        // The QR pages: no bank wait of 0, a show time inside 15 to 180 s.
                        {"EditNopBankTimeout", "0", "8000"},  {"EditNopBankTimeout", "", "8000"},
                        {"EditNopBankTimeout", "9000", "9000"}, {"EditQrShowTime", "5", "60"},
                        {"EditQrShowTime", "", "60"},          {"EditQrShowTime", "999", "60"},
                        {"EditQrShowTime", "120", "120"},
                        // The converter's boxes: shown with their defaults, never stored.
                        {"editMoxaPort", "", "1"},             {"editMoxaIT", "", "5000"},
                        {"editMoxaWT", "", "2000"},            {"editMoxaRT", "", "2000"}};
    // This has to run before the table below, which overwrites these four boxes; afterwards it
    // would no longer show what the window's construction put there.
    for (const char* moxa : {"editMoxaPort", "editMoxaIT", "editMoxaWT", "editMoxaRT"})
        EXPECT_FALSE(e(moxa)->text().isEmpty()) << moxa << ": filled when the window is made";
    QLabel* caption = window->moxaPage().form().editMoxaITLabel;
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), QStringLiteral("IP timeout [mSec]"));
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.field) + " '" + r.typed + "'");
        e(r.field)->setText(QString::fromLatin1(r.typed));
        // The correction belongs to leaving the field, so the text is typed first and the focus
        // loss sent after it. Several rows use the same field again, which works because each one
        // sets its text anew.
        leave(e(r.field));
        EXPECT_EQ(e(r.field)->text(), QString::fromLatin1(r.shown));
    }
}

TEST_F(SettingsPageActionsTest, ConnectedSwitchSetsTheLinkOrTheMessageUse) {
    // The connection type is -1 for no link, 0 for serial and 1 for TCP. The one switch serves
    // several sub-pages and shows whether the link of the sub-page in front is the one in use.
    window->setConnectionType(-1);
    window->open();
    window->unlock();
    c<QToolButton>("btnConnection")->click();
    EXPECT_TRUE(c<QToolButton>("btnSerial")->isChecked()) << "-1 opens the serial sub-page";
    EXPECT_FALSE(b("swConnected")->isChecked());

    b("swConnected")->click();
    EXPECT_EQ(window->connectionType(), 0);
    EXPECT_TRUE(b("swConnected")->isChecked());

    // Serial is still the link in use, so the switch reads off on the TCP page. Clicking it on
    // moves the type from 0 to 1, as only one link can be in use; clicking it off gives -1 and
    // does not bring the serial link back.
    c<QToolButton>("btnTcpIp")->click();
    EXPECT_FALSE(b("swConnected")->isChecked());
    b("swConnected")->click();
    EXPECT_EQ(window->connectionType(), 1);
    b("swConnected")->click();
    EXPECT_EQ(window->connectionType(), -1);

    // The message sub-page's switch changes only the message use (the frame hides the
    // switch there, so its handler is driven as a click would).
    window->setConnectionType(1);
    c<QToolButton>("btnMessage")->click();
    // The field is changed behind the window's back, so the switch has to be brought in line
    // before the first flip. Otherwise it could start on and the flip would turn the use off.
    window->messages().use = false;
    window->updateConnectedSwitch();
    // toggle changes the state without a clicked signal, so the handler is called by hand. The
    // order matters: it has to find the switch already in its new position, as after a real click.
    auto flip = [&] {
        b("swConnected")->toggle();
        window->connectedSwitchClicked();
    };
    flip();
    EXPECT_TRUE(window->messages().use);
    flip();
    EXPECT_FALSE(window->messages().use);
    // The link chosen before the message page was opened must survive both flips, unlike on the
    // serial and TCP pages, where the same switch sets it.
    EXPECT_EQ(window->connectionType(), 1);
}

TEST_F(SettingsPageActionsTest, TcpTestHandsOverThePagesConfiguration) {
    // The five numbers and the address differ from the filled 1500 and from each other, so two
    // fields swapped on their way into the configuration would break the comparison below.
    e("editTcpIp")->setText(QStringLiteral("127.0.0.1"));
    e("editTcpPort")->setText(QStringLiteral("9100"));
    e("editTcpConTime")->setText(QStringLiteral("3000"));
    e("editTcpReadTime")->setText(QStringLiteral("4000"));
    e("editTimeInfo")->setText(QStringLiteral("5000"));
    b("swCanClose")->setChecked(true);
    press("btnTestTcp");
    ASSERT_EQ(model->testedConfigs.size(), 1u);
    auto* tested = dynamic_cast<TcpPrinterConfig*>(model->testedConfigs.back().get());
    ASSERT_NE(tested, nullptr);
    // The printer's own configuration with the same link and options: the model then
    // prepares that printer instead of opening a second link.
    TcpPrinterConfig printer;
    printer.host = "127.0.0.1";
    printer.port = 9100;
    printer.connectTimeout = 3000;
    printer.readTimeout = 4000;
    printer.infoTimeout = 5000;
    EXPECT_TRUE(tested->sameOptions(printer));
    // Asked of the tested configuration itself, since the printer configuration built above never
    // sets this option and the comparison with it says nothing about the switch.
    EXPECT_TRUE(tested->canCloseMessage);
}

TEST_F(SettingsPageActionsTest, EachStatusCodeShowsItsText) {
    // Both link tests must turn a status into the same text. Code 13 is the only success here, and
    // a code without a text of its own, such as 42, is shown with its number so that the user can
    // still report it.
    const std::pair<int, const char*> rows[] = {{13, "TEST PRESIEL BEZ CHYBY"},
                                                {14, "Chyba v komunikacii s tlačiarňou"},
                                                {16, "Tlačiareň nie je nakonfigurovaná"},
                                                {6, "Tlačiareň je zaneprázdnená"},
                                                {7, "Tlačiareň neodpovedá"},
                                                {42, "Unknown printer status 42"}};
    for (const auto& [code, text] : rows) {
        // The two buttons take their status from different places in the scripted model: the TCP
        // test from testStatus, the converter test from status. Setting only one would leave the
        // other button showing the previous row's text.
        model->testStatus = code;
        press("btnTestTcp");
        EXPECT_EQ(lastBox(), QString::fromUtf8(text)) << code;
        model->status = code;
        press("btnMoxaTest");
        EXPECT_EQ(lastBox(), QString::fromUtf8(text)) << code;
    }
}

TEST_F(SettingsPageActionsTest, AFieldThatIsNoNumberStopsTheTest) {
    // The whole text has to be a number; the leading 91 must not be taken as the port. The box
    // names the field, nothing reaches the model, and the button is usable again so that the user
    // can correct the entry.
    e("editTcpPort")->setText(QStringLiteral("91x"));
    press("btnTestTcp");
    EXPECT_TRUE(model->testedConfigs.empty());
    EXPECT_TRUE(lastBox().contains(QStringLiteral("editTcpPort"))) << lastBox().toStdString();
    EXPECT_TRUE(b("btnTestTcp")->isEnabled());

    // A failure of the model is shown with its text.
    e("editTcpPort")->setText(QStringLiteral("9100"));
    // Failures are scripted by the name of the model call that is to throw. The text here is plain
    // ASCII, so it reads the same in the model's code page and in the box.
    model->failures.emplace("testPrinterConnection", FmException(-1004, "port zaneprazdneny"));
    press("btnTestTcp");
    EXPECT_EQ(lastBox(), QStringLiteral("port zaneprazdneny"));
    EXPECT_TRUE(b("btnTestTcp")->isEnabled());
}

// With the printer gone a device button's work takes the link's connect and read
// times: it runs beside the main thread under the busy cursor, another device button
// or the save meanwhile is told to wait, and the box tells the printer once the work
// has ended.
TEST_F(SettingsPageActionsTest, WithThePrinterGoneADeviceTestLeavesTheMainThreadFreeAndTellsThePrinter) {
    const char* const noLink = "Chyba v komunikacii s tlačiarňou";
    // The exception carries its text in code page 1250, as the model delivers it, while the box is
    // compared as Unicode. The accented letters therefore also check the conversion on the way to
    // the user.
    const char* const noDrawer = "Zásuvka sa neotvorila: tlačiareň nie je dostupná.";
    struct Row {
        const char* name;
        const char* button;
        const char* call;  // the model call that hangs on the gone printer
        std::function<void()> gone;
        const char* box;
    };
    const Row rows[] = {
        {"TCP link test", "btnTestTcp", "testPrinterConnection", [&] { model->testStatus = 14; }, noLink},
        {"serial link test", "btnTestSerial", "testPrinterConnection", [&] { model->testStatus = 14; }, noLink},
        {"converter test", "btnMoxaTest", "prepareChdu", [&] { model->status = 14; }, noLink},
        {"drawer test", "btnTestDrawer", "testDrawer",
         [&] { model->failures.emplace("testDrawer", FmException(-1265, utf8ToCp1250(noDrawer))); }, noDrawer},
    };
    e("editTcpIp")->setText(QStringLiteral("192.0.2.1"));
    // The drawer row needs a selected kind, because with nothing selected the drawer button makes
    // no call and there would be nothing to hold.
    c<QComboBox>("comboDrawer")->setCurrentIndex(1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dialogs.boxes.clear();
        row.gone();
        // The hold has to be in place before the click. It keeps the named call from returning
        // until release, so the checks in between run while the work is certainly unfinished,
        // without relying on a sleep.
        HeldDeviceCall held(*model, row.call);
        const auto before = std::chrono::steady_clock::now();
        b(row.button)->click();
        ASSERT_TRUE(mainThreadAnswers(mt, before));
        // Qt gives a null pointer when no override cursor is set, so this is asserted before the
        // shape is read.
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
        // Another device button and the save wait for it (the save's snapshot must not
        // take what the device work still fills).
        b(std::string_view(row.button) == "btnTestDrawer" ? "btnMoxaTest" : "btnTestDrawer")->click();
        window->startSave();
        EXPECT_FALSE(window->isSaving());
        // One box comes from the other device button and one from the refused save. The held call
        // has told nothing yet, so its own message must arrive as the third box after the release.
        ASSERT_EQ(dialogs.boxes.size(), 2u);
        for (const auto& box : dialogs.boxes) EXPECT_EQ(box.text, gui::DeviceJob::busyText());

        held.release();
        settle();
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        ASSERT_EQ(dialogs.boxes.size(), 3u);
        EXPECT_EQ(dialogs.boxes[2].text, QString::fromUtf8(row.box));
        EXPECT_TRUE(b(row.button)->isEnabled());
    }
    // The busy clicks started nothing: one call of each row.
    const auto calls = model->calls();
    // The drawer button was also clicked as the second button in three rows, and the converter
    // button in the drawer row. A count of 1 for each call proves that those clicks were refused
    // and not queued for later.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "testDrawer"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "prepareChdu"), 1);
}

TEST_F(SettingsPageActionsTest, RegistrationTellsTheNumberOrTheFailure) {
    e("editMsgId")->setText(QStringLiteral("pos-msg"));
    e("editAppId")->setText(QStringLiteral("Pokladna"));
    // The box shows the number in decimal: 0xC012 is 12 * 4096 + 18 = 49170. A result of 0 stands
    // for a failed registration and gets a message of its own instead of a number.
    model->messageNumber = 0xC012;
    b("btnRegisterMsg")->click();
    EXPECT_EQ(lastBox(), QStringLiteral("Message registered with number:49170"));
    EXPECT_EQ(model->registered, std::make_pair(std::string("pos-msg"), std::string("Pokladna")));
    model->messageNumber = 0;
    b("btnRegisterMsg")->click();
    EXPECT_EQ(lastBox(), QStringLiteral("Message registration failed"));
}

TEST_F(SettingsPageActionsTest, WithoutAModelTheDeviceButtonsDoNothing) {
    // The pointer is taken away after the window was set up with a model, so the buttons have to
    // check it at each click. They must stay silent: no call and no box.
    window->setModel(nullptr);
    for (const char* name : {"btnTestSerial", "btnTestTcp", "btnMoxaTest", "btnRegisterMsg", "btnSetTest", "btnTestDrawer"})
        b(name)->click();
    EXPECT_TRUE(model->calls().empty());
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(SettingsPageActionsTest, DeviceButtonsRefuseWhileSaving) {
    // The save held on its thread until the clicks are done.
    std::atomic<bool> entered{false}, release{false};
    // The hook runs on the save's own thread and keeps it there until the test lets go. The two
    // flags are atomic because they are shared between that thread and the main one; the first
    // tells that the save has really got this far, the second ends the wait.
    model->onReload = [&] {
        entered = true;
        while (!release) std::this_thread::sleep_for(1ms);
    };
    window->open();
    window->unlock();
    window->startSave();
    ASSERT_TRUE(pumpUntil(mt, [&] { return entered.load(); }));
    // Boxes shown before this point are not counted. From here each refused click must add exactly
    // one, so a button that stayed silent or told twice changes the total.
    const size_t before = dialogs.boxes.size();
    const char* refusing[] = {"btnTestSerial", "btnTestTcp", "btnSetTest", "btnTestDrawer", "btnLoadImport",
                              "btnWriteImport", "btnRefreshAuth"};
    for (const char* name : refusing) b(name)->click();
    EXPECT_EQ(dialogs.boxes.size(), before + std::size(refusing));
    for (size_t i = before; i < dialogs.boxes.size(); ++i)
        EXPECT_EQ(dialogs.boxes[i].text, QStringLiteral("Please wait until saving is finished"));
    EXPECT_TRUE(model->testedConfigs.empty());
    release = true;
    // The hook refers to local variables of this test, so the save has to be over before they go
    // out of scope. Leaving out this wait would let its thread read flags that no longer exist.
    ASSERT_TRUE(pumpUntil(mt, [&] { return !window->isSaving(); }));
}

// --- bill channel page --------------------------------------------------------------------

class PeerListTest : public SettingsPageActionsTest {
protected:
    QTreeWidget* list() { return c<QTreeWidget>("listViewTcpServer"); }
    // Lists the second column from top to bottom. The first column holds the yes or no word that
    // follows the check box and is not part of the address.
    QStringList addresses() {
        QStringList out;
        for (int i = 0; i < list()->topLevelItemCount(); ++i) out << list()->topLevelItem(i)->text(1);
        return out;
    }
};

TEST_F(PeerListTest, AnAddressIsAddedCheckedAndTheEditsEmptied) {
    e("editTcpIpv4")->setText(QStringLiteral("10.0.0.5"));
    b("btnAddIp")->click();
    ASSERT_EQ(list()->topLevelItemCount(), 1);
    auto* row = list()->topLevelItem(0);
    EXPECT_EQ(row->text(0), QString::fromUtf8("Áno"));
    EXPECT_EQ(row->text(1), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(row->checkState(0), Qt::Checked);
    EXPECT_TRUE(e("editTcpIpv4")->text().isEmpty());

    // The word in the first column follows the check box in both directions, so a refused peer can
    // be told by its text as well as by its mark.
    row->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(row->text(0), QStringLiteral("Nie"));
    row->setCheckState(0, Qt::Checked);
    EXPECT_EQ(row->text(0), QString::fromUtf8("Áno"));
}

TEST_F(PeerListTest, TheLongerTextWinsAndOnEqualLengthTheEditLeftLast) {
    // The IPv4 text has 8 characters and the IPv6 text 9, so the second is added. Both edits are
    // emptied, and the shorter address is dropped without being added.
    e("editTcpIpv4")->setText(QStringLiteral("10.0.0.5"));
    e("editTcpIpv6")->setText(QStringLiteral("fe80::1:2"));
    b("btnAddIp")->click();
    EXPECT_EQ(addresses(), QStringList{QStringLiteral("fe80::1:2")});
    EXPECT_TRUE(e("editTcpIpv4")->text().isEmpty());
    EXPECT_TRUE(e("editTcpIpv6")->text().isEmpty());

    // Equal lengths: the IPv4 edit before either was left, then the one left last.
    e("editTcpIpv4")->setText(QStringLiteral("10.0.0.1"));
    e("editTcpIpv6")->setText(QStringLiteral("::ffff:1"));
    b("btnAddIp")->click();
    EXPECT_EQ(addresses().last(), QStringLiteral("10.0.0.1"));
    e("editTcpIpv4")->setText(QStringLiteral("10.0.0.2"));
    e("editTcpIpv6")->setText(QStringLiteral("::ffff:1"));
    // Both texts have 8 characters, so length decides nothing. Leaving the IPv6 edit is what makes
    // it win here, while the same pair of lengths went to the IPv4 edit a few lines above.
    leave(e("editTcpIpv6"));
    b("btnAddIp")->click();
    EXPECT_EQ(addresses().last(), QStringLiteral("::ffff:1"));
}

TEST_F(PeerListTest, ADuplicateInOtherLetterCaseSelectsItsRow) {
    e("editTcpIpv6")->setText(QStringLiteral("FE80::AB"));
    b("btnAddIp")->click();
    e("editTcpIpv4")->setText(QStringLiteral("10.0.0.9"));
    b("btnAddIp")->click();
    e("editTcpIpv6")->setText(QStringLiteral("fe80::ab"));
    b("btnAddIp")->click();
    // The third add made no row: fe80::ab equals FE80::AB when letter case is ignored. Row 0
    // becomes the current one to point the user at the existing entry, and the delete button then
    // removes just that row.
    EXPECT_EQ(list()->topLevelItemCount(), 2);
    EXPECT_EQ(list()->currentItem(), list()->topLevelItem(0));
    EXPECT_EQ(e("editTcpIpv6")->text(), QStringLiteral("fe80::ab")) << "the edits keep their texts";

    b("btnDeleteIp")->click();
    EXPECT_EQ(addresses(), QStringList{QStringLiteral("10.0.0.9")});
}

TEST_F(PeerListTest, OnlyAddressLiteralsAreTaken) {
    // The whole text has to be an address. A valid beginning followed by anything else is refused,
    // even by a single space, and so are host names, prefixes such as /24 and an address with only
    // three parts.
    const char* refused[] = {"10.0.0.5=x", "pos[1]", "10.0.0", "host.example", "10.0.0.5 ", "1.2.3.4/24"};
    for (const char* text : refused) {
        e("editTcpIpv4")->setText(QString::fromLatin1(text));
        // The IPv6 edit is kept empty so that the text under test is the one taken and not a
        // longer one left beside it.
        e("editTcpIpv6")->clear();
        b("btnAddIp")->click();
        EXPECT_EQ(list()->topLevelItemCount(), 0) << text;
        EXPECT_TRUE(lastBox().contains(QString::fromLatin1(text))) << text;
    }
    for (const char* text : {"192.168.1.20", "::1", "2001:db8::7"}) EXPECT_TRUE(gui::isPeerAddress(QString::fromLatin1(text))) << text;
}

TEST_F(PeerListTest, PathDialogsWriteTheChosenPathOrFolder) {
    e("editInfoPath")->setText(QStringLiteral("/pos/old/x.txt"));
    chooser.answer = QStringLiteral("/pos/out/info.txt");
    b("btnInfoDial")->click();
    // The info path keeps only the folder of the chosen file, while the output path further down
    // keeps the file name too. In both cases the field's present value decides where the dialog
    // opens.
    EXPECT_EQ(e("editInfoPath")->text(), QStringLiteral("/pos/out"));
    ASSERT_EQ(chooser.asked.size(), 1u);
    EXPECT_EQ(chooser.asked[0].start, QStringLiteral("/pos/old"));
    EXPECT_EQ(chooser.asked[0].title, QStringLiteral("Info path"));
    EXPECT_TRUE(chooser.asked[0].filter.contains(QStringLiteral("*.txt")));

    e("editOutputPath")->setText(QStringLiteral("/pos/out"));
    chooser.answer = QStringLiteral("/pos/out/bill.txt");
    b("btnOutputDial")->click();
    EXPECT_EQ(e("editOutputPath")->text(), QStringLiteral("/pos/out/bill.txt"));
    EXPECT_EQ(chooser.asked.back().start, QStringLiteral("/pos/out"));

    // An empty answer stands for a cancelled dialog. The question is still recorded, so the title
    // can be checked although no path comes back.
    chooser.answer.reset();
    b("btnInputDial")->click();
    EXPECT_EQ(chooser.asked.back().title, QStringLiteral("Input path"));
    b("btnInfoDial")->click();
    EXPECT_EQ(e("editInfoPath")->text(), QStringLiteral("/pos/out")) << "a cancelled dialog changes nothing";
}

// --- identity page ------------------------------------------------------------------------

class IdentityPageTest : public SettingsPageActionsTest {
protected:
    // Writes a matching pair of files and points the page at them with the right password, so a
    // test can start from valid input and spoil one thing at a time. Each stream is a temporary
    // that closes at its semicolon, so the files are complete when the page reads them.
    void writeFiles(const ekasatest::IdentityOptions& options = {}) {
        const auto& f = ekasatest::fixtures();
        std::ofstream(folder / "auth.xml") << ekasatest::authenticationXml(f.p12Modern);
        std::ofstream(folder / "id.xml") << ekasatest::identityXml(options);
        e("editAuthPath")->setText(QString::fromStdString((folder / "auth.xml").string()));
        e("editIdPath")->setText(QString::fromStdString((folder / "id.xml").string()));
        e("editCertPass")->setText(QString::fromLatin1(ekasatest::kP12Password));
    }
    // An empty memo gives a list with one empty line and not an empty list, so check the contents
    // instead of testing the list for emptiness.
    QStringList memoLines() { return c<QPlainTextEdit>("memoAuth")->toPlainText().split(QLatin1Char('\n')); }
};

TEST_F(IdentityPageTest, ReadingTheFilesTellsWhatIsWrong) {
    writeFiles();
    const QString authPath = e("editAuthPath")->text();
    const QString idPath = e("editIdPath")->text();
    struct Row {
        const char* name;
        QString auth, id, password;
        QString message;
    };
    const QString missing = QString::fromStdString((folder / "missing.xml").string());
    // The rows follow the order of the checks: an empty path comes first, then missing files, then
    // the password. When both files are missing one general message is shown; when only the
    // authentication file is missing, its path is named.
    const Row rows[] = {
        {"empty path", QString(), idPath, QStringLiteral("x"), QStringLiteral("Fill in path to auth and id data")},
        {"both missing", missing, missing + QStringLiteral("2"), QStringLiteral("x"), QStringLiteral("File path is invalid")},
        {"authentication file missing", missing, idPath, QStringLiteral("x"),
         QString::fromUtf8("Autentifikačný úbor: '") + missing + QStringLiteral("' neexistuje!")},
        {"empty password", authPath, idPath, QString(), QString::fromUtf8("Zadajte heslo k certifikátu")},
        {"wrong password", authPath, idPath, QStringLiteral("zle"), QString::fromUtf8("Heslo k certifikátu sa nezhoduje")},
    };
    window->open();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        e("editAuthPath")->setText(r.auth);
        e("editIdPath")->setText(r.id);
        e("editCertPass")->setText(r.password);
        // The focus is first put on another field, so finding it on the password field afterwards
        // shows that the failed read moved it there.
        e("editAuthPath")->setFocus();
        EXPECT_EQ(window->idImportPage().readAuthFiles(), nullptr);
        EXPECT_EQ(lastBox(), r.message);
        // The row's name decides whether the focus is checked. A password row renamed so that it
        // no longer ends in this word would silently lose that check.
        if (QString::fromLatin1(r.name).endsWith(QStringLiteral("password"))) {
            EXPECT_EQ(window->focusWidget(), e("editCertPass"));
        }
    }
    // The last row left a wrong password in its field. Writing the files again also restores the
    // three fields, and the read then has to succeed without a box.
    writeFiles();
    const size_t boxes = dialogs.boxes.size();
    EXPECT_NE(window->idImportPage().readAuthFiles(), nullptr);
    EXPECT_EQ(dialogs.boxes.size(), boxes);
}

TEST_F(IdentityPageTest, AuthDataLinesOfAStandardAndAPortableRegister) {
    writeFiles();
    auto standard = window->idImportPage().readAuthFiles();
    ASSERT_NE(standard, nullptr);
    window->idImportPage().showAuthData(*standard);
    QStringList lines = memoLines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QString::fromUtf8("Vstupné údaje sú platné"));
    EXPECT_EQ(lines[2], QStringLiteral("CertificateAlias: ") + QString::fromLatin1(ekasatest::kCashRegisterCode));
    EXPECT_TRUE(lines.contains(QStringLiteral("ICDPH: ") + QString::fromLatin1(ekasatest::kIcDph)));
    const int type = lines.indexOf(QString::fromUtf8("Typ tlačiarne: Standard"));
    ASSERT_GE(type, 0);
    // The six lines after the register type must come in this order with nothing between them. The
    // company name with its ampersand also shows that the XML escape was resolved and the text was
    // not shortened.
    EXPECT_EQ(lines.mid(type + 1, 6),
              (QStringList{QStringLiteral("Krajina: Slovensko"), QString::fromUtf8("Mesto: Žilina"),
                           QString::fromUtf8("Ulica: Obchodná"), QString::fromUtf8("Číslo budovy: 5"),
                           QString::fromUtf8("PSČ: 01001"), QString::fromUtf8("Názov firmy: Potraviny & syn, s.r.o.")}))
        << lines.join(QLatin1Char('|')).toStdString();

    ekasatest::IdentityOptions portable;
    // A portable register has no fixed address, so the company name comes directly after the type.
    // Clearing the VAT number at the same time has to remove its line from the memo and leave the
    // payer switch off.
    portable.cashRegisterType = "PORTABLE";
    portable.icDph.clear();
    writeFiles(portable);
    auto mobile = window->idImportPage().readAuthFiles();
    ASSERT_NE(mobile, nullptr);
    window->idImportPage().showAuthData(*mobile);
    window->idUserPage().showIdentity(*mobile);
    lines = memoLines();
    const int at = lines.indexOf(QString::fromUtf8("Typ tlačiarne: Portable"));
    ASSERT_GE(at, 0);
    EXPECT_TRUE(lines.value(at + 1).startsWith(QString::fromUtf8("Názov firmy: ")));
    EXPECT_FALSE(lines.join(QLatin1Char('|')).contains(QStringLiteral("ICDPH")));
    EXPECT_TRUE(b("swPortable")->isChecked());
    EXPECT_FALSE(b("swPayer")->isChecked());
    EXPECT_FALSE(c<QPlainTextEdit>("memoHead")->toPlainText().isEmpty());
}

// The output path names the journal file: the XML choosers open in its folder, not on
// the journal under an XML filter.
TEST_F(IdentityPageTest, TheXmlFilesAreChosenFromTheOutputFolder) {
    e("editOutputPath")->setText(QStringLiteral("/pos/out/zurnal.txt"));
    chooser.answer = QStringLiteral("/pos/out/auth.xml");
    b("btnListAuth")->click();
    EXPECT_EQ(e("editAuthPath")->text(), QStringLiteral("/pos/out/auth.xml"));
    chooser.answer = QStringLiteral("/pos/out/id.xml");
    b("btnListIdentify")->click();
    EXPECT_EQ(e("editIdPath")->text(), QStringLiteral("/pos/out/id.xml"));
    ASSERT_EQ(chooser.asked.size(), 2u);
    EXPECT_EQ(chooser.asked[1].title, QString::fromUtf8("Cesta k identifikačnému XML súboru"));
    EXPECT_EQ(chooser.asked[1].start, QStringLiteral("/pos/out"));
    EXPECT_TRUE(chooser.asked[1].filter.contains(QStringLiteral("*.xml")));
}

TEST(SettingsPageRules, AddressLinesLeaveOutTheEmptyOptionalFields) {
    EKasa::PhysicalAddress address;
    address.setCountry("Slovensko");
    address.setMunicipality("Nitra");
    address.setStreetName("Dlhá");
    // The building number and the postal code were never set and leave no line behind, not even an
    // empty caption. Once set, the postal code appears as the last line.
    EXPECT_EQ(gui::addressLines(address), (QStringList{QStringLiteral("Krajina: Slovensko"), QStringLiteral("Mesto: Nitra"),
                                                       QString::fromUtf8("Ulica: Dlhá")}));
    address.setPostalCode("94901");
    EXPECT_EQ(gui::addressLines(address).last(), QString::fromUtf8("PSČ: 94901"));
}

TEST_F(IdentityPageTest, WritingIntoTheChdu) {
    writeFiles();
    press("btnWriteImport");
    // A valid import makes this one model call and no other. Its success is followed by one store
    // and one stop of the program, the counts that the failing rows below must leave unchanged.
    EXPECT_EQ(model->calls(), std::vector<std::string>{"importChduData"});
    EXPECT_EQ(stores, 1);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(lastBox().startsWith(QString::fromUtf8("Certifikačné údaje zapísané do CHDU.")));

    struct Row {
        const char* name;
        std::optional<FmException> failure;
        bool written;
        QString box;
    };
    // Three ways of not writing: the model throws after a declined retry, it throws because there
    // is no printer, or it returns false. In the last case the model has already told the user, so
    // the page must not add a second box.
    const Row rows[] = {
        {"declined retry", FmException(-1123, "Import preruseny"), true, QStringLiteral("Import preruseny")},
        {"no printer (refused)", FmException(-1007, "Printer not initialized on CHDU import"), true,
         QStringLiteral("Printer not initialized on CHDU import")},
        {"data that did not load (the model told)", std::nullopt, false, QString()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The window is opened for each row so that its still being visible afterwards says
        // something: a failed import must leave the user on the page.
        window->open();
        const size_t boxes = dialogs.boxes.size();
        // One call uses up a scripted failure. The last row adds none and expects no box, which
        // would not hold if the failure of the row before it were still waiting.
        if (r.failure) model->failures.emplace("importChduData", *r.failure);
        model->importResult = r.written;
        press("btnWriteImport");
        EXPECT_EQ(stores, 1);
        EXPECT_EQ(stops, 1);
        EXPECT_TRUE(window->isVisible());
        if (r.box.isEmpty()) {
            EXPECT_EQ(dialogs.boxes.size(), boxes);
        } else {
            EXPECT_EQ(lastBox(), r.box);
        }
    }

    // Without a model nothing is written and the user is told.
    window->setModel(nullptr);
    // With no model there is no device work to wait for, but the press must still answer. Silence
    // could be taken for a finished import, so this button tells the user where the link tests
    // stay quiet.
    press("btnWriteImport");
    EXPECT_EQ(stores, 1);
    EXPECT_TRUE(lastBox().contains(QStringLiteral("nothing was written")));
}

// --- expert page --------------------------------------------------------------------------

TEST_F(SettingsPageActionsTest, TestModeSwitchesAndTheButtonFollows) {
    model->type = 1;
    model->setReady(true);
    // The caption stays a key until the mode has been read for the first time, because only the
    // mode decides between the set and cancel texts.
    EXPECT_EQ(b("btnSetTest")->text(), QStringLiteral("btnSetTest")) << "the caption key before the mode was read";
    press("btnSetTest");
    EXPECT_TRUE(model->testMode);
    EXPECT_EQ(b("btnSetTest")->text(), QStringLiteral("Cancel test mode"));
    EXPECT_TRUE(b("swTest")->isChecked());

    press("btnSetTest");
    EXPECT_FALSE(model->testMode);
    EXPECT_EQ(b("btnSetTest")->text(), QStringLiteral("Set test mode"));

    model->testModeTaken = false;
    press("btnSetTest");
    EXPECT_EQ(lastBox(), QString::fromUtf8("Nepodarilo sa nastaviť test mód"));
    EXPECT_EQ(b("btnSetTest")->text(), QStringLiteral("Set test mode"));
    // The mode is read back even after the device refused the change. The caption thus shows the
    // state the device is in and not the one that was asked for.
    EXPECT_EQ(model->calls().back(), "refreshTestMode");
}

TEST_F(SettingsPageActionsTest, OpeningTheExpertPageDuringABillLeavesTheButton) {
    // The mode is on in the model while the button carries a marker text. If opening the page did
    // read the device, both the caption and the switch would change and give it away.
    model->testMode = true;
    window->open();
    window->unlock();
    b("btnSetTest")->setText(QStringLiteral("before"));
    model->setReady(false);
    c<QToolButton>("btnExpert")->click();
    ASSERT_TRUE(c("cardExpert")->isVisible());
    EXPECT_EQ(b("btnSetTest")->text(), QStringLiteral("before"));
    EXPECT_FALSE(b("swTest")->isChecked());

    model->setReady(true);
    // The mode is read when the page is entered, so becoming ready alone changes nothing. The test
    // goes to another page and comes back, then waits, because the reading is device work.
    c<QToolButton>("btnConnection")->click();
    c<QToolButton>("btnExpert")->click();
    settle();
    EXPECT_EQ(b("btnSetTest")->text(), QStringLiteral("Cancel test mode"));
    EXPECT_TRUE(b("swTest")->isChecked());
}

TEST_F(SettingsPageActionsTest, DrawerTestPassesTheSelectedKind) {
    // Without a selection the index is -1, which must not be passed on as a kind. A real selection
    // goes to the model as its plain index, so entry 3 arrives as 3.
    c<QComboBox>("comboDrawer")->setCurrentIndex(-1);
    press("btnTestDrawer");
    EXPECT_TRUE(model->drawerKinds.empty());
    c<QComboBox>("comboDrawer")->setCurrentIndex(3);
    press("btnTestDrawer");
    EXPECT_EQ(model->drawerKinds, std::vector<int>{3});
}

TEST_F(SettingsPageActionsTest, PrecisionListsFollowTheFormatSwitch) {
    // Sets a known start so that the following click surely turns the switch off. The lists are
    // then disabled, stay disabled when an unrelated switch is clicked, and come back only with
    // the format switch itself.
    b("swDefFormat")->setChecked(true);
    b("swDefFormat")->click();
    EXPECT_FALSE(c("CB_PdmJc")->isEnabled());
    EXPECT_FALSE(c("CB_PdmCount")->isEnabled());
    b("swDelEscI")->click();
    EXPECT_FALSE(c("CB_PdmJc")->isEnabled());
    b("swDefFormat")->click();
    EXPECT_TRUE(c("CB_PdmJc")->isEnabled());
    EXPECT_TRUE(c("CB_PdmCount")->isEnabled());
}

// --- receipt texts page -------------------------------------------------------------------

TEST_F(SettingsPageActionsTest, SequencesAreAppendedToTheMemoEnteredLast) {
    auto* header = c<QPlainTextEdit>("memoCustomHeader");
    auto* footer = c<QPlainTextEdit>("memoCustomFooter");
    auto* list = c<QComboBox>("comboCustomSeq");
    header->setPlainText(QStringLiteral("Vitajte"));
    e("editBoldFont")->setText(QStringLiteral("0x1B,0x21,0x08"));
    e("editCut")->setText(QStringLiteral("0x1D,0x56,0x00"));
    e("editOpenDrw")->setText(QStringLiteral("0x07"));
    // Setting the index from code does not raise the activated signal, which Qt sends only for a
    // user's choice. It is raised by hand after the index is set, as it would come from a real
    // choice.
    const auto choose = [&](int index) {
        list->setCurrentIndex(index);
        emit list->activated(index);
    };
    choose(1);  // BOLD
    // No memo has been entered yet, so the header is the target. The sequence follows the text
    // directly, with no space or line break put between them.
    EXPECT_EQ(header->toPlainText(), QStringLiteral("Vitajte0x1B,0x21,0x08"));
    // From here the footer is the target. Replacing its text does not change that, and its final
    // line break is kept, so the next sequence starts on a line of its own.
    enter(footer);
    footer->setPlainText(QStringLiteral("Dakujeme\n"));
    choose(8);  // CUTTER
    EXPECT_EQ(footer->toPlainText(), QStringLiteral("Dakujeme\n0x1D,0x56,0x00"));
    choose(7);  // OPEN DRW. STAR 4-5
    EXPECT_TRUE(footer->toPlainText().endsWith(QStringLiteral("0x1A")));
    choose(9);  // OPEN DRW. Custom
    EXPECT_TRUE(footer->toPlainText().endsWith(QStringLiteral("0x1A0x07")));
    EXPECT_EQ(header->toPlainText(), QStringLiteral("Vitajte0x1B,0x21,0x08"));
}

// --- pictures (label gui-x11; skipped offscreen) ------------------------------------------

class SettingsPageActionPictures : public IdentityPageTest {
protected:
    // A skip returns before the base SetUp has made a window or a model, yet googletest still
    // calls TearDown. That works because resetting an empty pointer does nothing; anything added
    // to TearDown has to cope with a null window too.
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (label gui-x11)";
        ASSERT_TRUE(QDir().mkpath(pictures));
        IdentityPageTest::SetUp();
        window->open();
        window->unlock();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void save(QWidget* w, const QString& name) {
        // Runs the event loop for a moment so that pending layout and paint events are done before
        // the window is grabbed.
        QTest::qWait(100);
        savePicture(w->grab(), pictures + "/" + name);
    }
    const QString pictures = QStringLiteral(ORVIK_BINARY_DIR "/artifacts/gui-x11/settings-page-actions");
};

TEST_F(SettingsPageActionPictures, ConnectionPageAfterAFailedTcpTest) {
    c<QToolButton>("btnConnection")->click();
    c<QToolButton>("btnTcpIp")->click();
    e("editTcpIp")->setText(QStringLiteral("127.0.0.1"));
    e("editTcpPort")->setText(QStringLiteral("9"));
    // The answer comes from the scripted model and not from the network, so the picture does not
    // depend on what the machine has on that port.
    model->testStatus = 14;
    press("btnTestTcp");
    ASSERT_EQ(lastBox(), QString::fromUtf8("Chyba v komunikacii s tlačiarňou"));
    save(window.get(), "connection-tcp-test-failed.png");
    // The box as the program shows it (the test's boxes are scripted).
    QMessageBox box(QMessageBox::Information, QStringLiteral("QK7300WS"), lastBox(), QMessageBox::Ok);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    save(&box, "connection-tcp-test-failed-box.png");
}

TEST_F(SettingsPageActionPictures, PeerList) {
    c<QToolButton>("btnListener")->click();
    c<QToolButton>("btnTcpServer")->click();
    for (const char* address : {"10.0.0.5", "192.168.1.20", "2001:db8::7"}) {
        // Chooses the edit by the first character. This holds for these three addresses only: an
        // IPv4 address beginning with 2 would end up in the IPv6 edit.
        e(address[0] == '2' ? "editTcpIpv6" : "editTcpIpv4")->setText(QString::fromLatin1(address));
        b("btnAddIp")->click();
    }
    auto* list = c<QTreeWidget>("listViewTcpServer");
    list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    // What the picture shows: the TCP server card in front, the three peers in the
    // order added, the second one refused.
    ASSERT_TRUE(list->isVisible());
    ASSERT_EQ(list->topLevelItemCount(), 3);
    const QString shown[3][2] = {{QString::fromUtf8("Áno"), QStringLiteral("10.0.0.5")},
                                 {QStringLiteral("Nie"), QStringLiteral("192.168.1.20")},
                                 {QString::fromUtf8("Áno"), QStringLiteral("2001:db8::7")}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list->topLevelItem(i)->text(0), shown[i][0]) << i;
        EXPECT_EQ(list->topLevelItem(i)->text(1), shown[i][1]) << i;
    }
    EXPECT_TRUE(e("editTcpIpv4")->text().isEmpty() && e("editTcpIpv6")->text().isEmpty());
    save(window.get(), "peer-list.png");
}

TEST_F(SettingsPageActionPictures, IdentityPageShowingTheTestIdentity) {
    model->type = 1;
    writeFiles();
    c<QToolButton>("btnEKasa")->click();
    c<QToolButton>("btnEkasaImport")->click();
    b("btnLoadImport")->click();
    // Reading the files is no device work, so the memo is filled when the click returns and no
    // wait is needed. The user page opened next then shows the identity just loaded.
    ASSERT_TRUE(c<QPlainTextEdit>("memoAuth")->toPlainText().contains(QString::fromLatin1(ekasatest::kCashRegisterCode)));
    save(window.get(), "identity-import.png");
    c<QToolButton>("btnEkasaUser")->click();
    save(window.get(), "identity-user.png");
}

}  // namespace
