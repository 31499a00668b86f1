// The QR payment and customer display pages, the mail test and the firmware update as
// the settings window runs them: buttons clicked on the window, the serial display a
// pseudo-terminal, the PD500 library a recording link, the file choice and the
// monitors scripted, the mail server tools/smtp_peer with STARTTLS and a test CA.
#include "GuiFakes.h"
#include "QrPagesFolder.h"
#include "WidgetInput.h"

#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "delivery/SmtpPeer.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "gui/qr/QrWindows.h"
#include "gui/common/QtMainThread.h"
#include "gui/settings/SettingsDisplayPage.h"
#include "gui/settings/SettingsWindow.h"
#include "qr/Pd500Display.h"
#include "qr/PtyPort.h"
#include "qr/QrConstants.h"
#include "qr/QrSettings.h"
#include "qr/SerialDisplay.h"
#include "qr/TDMQ.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <thread>

#include <atomic>

#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>

using namespace orvik::zk7300;
using namespace guitest;
using gui::Dialogs;
using gui::SettingsWindow;
namespace fs = std::filesystem;

namespace {

// Clicks and fills the settings window's widgets by object name, then checks what comes out: bytes
// on a pseudo-terminal, calls on the PD500 link, message boxes, the arguments of a started
// program, and the settings in memory. The fixture builds the QR module first, joins it to the
// terminal and the link, and only then builds the windows that refer to it. Settings live in two
// process-wide locators, so every test shares them and TearDown resets them. Link calls pile up
// until take() empties them, so a test drains the link before the click it wants to judge.
class RecordingLink final : public qr::IPd500Link {
public:
    struct Call {
        qr::Pd500Function f;
        std::vector<std::string> texts;
        std::vector<int32_t> numbers;
    };
    bool openComm(const std::string&, int32_t) override { return true; }
    void closeComm() override {}
    // The lock allows the driver to call from another thread than the one reading the list. Texts
    // and numbers are copied, so a test can compare them after the caller's vectors are gone.
    int32_t call(qr::Pd500Function f, const std::vector<std::string>& texts,
                 const std::vector<int32_t>& numbers) override {
        std::lock_guard<std::mutex> l(m);
        calls.push_back({f, texts, numbers});
        return 0;
    }
    // Swaps the list for an empty one in one locked step, so each call returns only what arrived
    // since the last one. Tests also use it with the result dropped, to forget calls made by SetUp
    // or an earlier button.
    std::vector<Call> take() {
        std::lock_guard<std::mutex> l(m);
        return std::exchange(calls, {});
    }
    std::mutex m;
    std::vector<Call> calls;
};

// Puts the PKCS#12 bytes as base64 into the Data element, the form in which the certificate tests
// write clientAuthData.xml.
std::string authData(const std::string& p12) {
    return "<?xml version=\"1.0\"?>\n<ClientAuthData><Data>" + testsupport::base64Of(p12) + "</Data></ClientAuthData>";
}

// The certificate is made with the same key that goes into the store, so the pair belongs together
// and a load can fail on the password alone. The role picks the key: the tests use 1 for the
// working file and 2 for a newly chosen one.
std::string issuedStore(const char* commonName, const char* password, int role) {
    auto key = testsupport::sharedRsaKey(role);
    testsupport::CertRequest setup;
    setup.subject = {{"C", "SK"}, {"CN", commonName}};
    auto cert = testsupport::makeCertificate(setup, key.get());
    return testsupport::makePkcs12(cert.get(), key.get(), password, testsupport::P12Cipher::Modern);
}

class SettingsQrPagesTest : public ::testing::Test {
protected:
    // The order matters: the module comes first, its PD500 driver is then replaced by one on the
    // recording link, and the settings name the pseudo-terminal before loadConfig() hands them on.
    // Windows are built last, when the module is ready.
    void SetUp() override {
        module = makeQrProgramFolder(folder);
        module->pd500 = qr::Pd500Display(link);
        qr::QrSettingsLocator::update([&](qr::QrSettings& s) {
            s.pd500.enable = true;
            s.pd500.port = pty.path();
            s.pd500.baud = 9600;
            s.showWindow = true;
        });
        module->loadConfig();  // nothing read again; PORT and BAUD handed to the PD500 driver
        // The port is written again after loadConfig(), in the settings and in the driver, so that
        // both name the pseudo-terminal whatever that call made of the path.
        qr::QrSettingsLocator::update([&](qr::QrSettings& s) { s.pd500.port = pty.path(); });
        module->pd500.port = pty.path();
        windows = std::make_unique<gui::QrWindows>(mt, *module);

        model = std::make_unique<ScriptedModel>([](const be::FullInfo&) {});
        SettingsWindow::Services s;
        s.mainThread = &mt;
        s.programFolder = folder.path().string();
        s.pages.qrPort = module.get();
        s.pages.files = &files;
        // The list is read from the fixture at each call, not copied here, so a test can change
        // the monitors while the window exists.
        s.pages.screens = [this] { return screens; };
        // The firmware test must use this port in its configuration, because an update to a port
        // outside the list is refused.
        s.pages.firmware.serialPorts = [] { return std::vector<std::string>{"/dev/ttyS0"}; };
        // Flattens a start into one list: the program, its arguments, then the working folder. Six
        // arguments therefore give eight entries. Answering true without starting anything keeps
        // the test free of a real process.
        s.pages.firmware.startDetached = [this](const std::string& program, const std::vector<std::string>& args,
                                                const std::string& workingFolder) {
            started.push_back(program);
            started.insert(started.end(), args.begin(), args.end());
            started.push_back(workingFolder);
            return true;
        };
        // The services are moved into the window, so every callback and pointer has to be set
        // before this line.
        window = std::make_unique<SettingsWindow>(std::move(s));
        window->setModel(model.get());
    }
    // Taken down against the order of building: the settings window and the QR windows were given
    // the module, so they go before it. The locators outlive the fixture, and without the resets
    // one test's settings would reach the next.
    void TearDown() override {
        window.reset();
        windows.reset();
        module.reset();
        qr::QrSettingsLocator::reset();
        ConfigLocator::reset();
    }

    template <typename T = QWidget>
    T* c(const char* name) {
        return guitest::namedChild<T>(*window, name);
    }
    // The assertion leaves only this helper. With a wrong button name the test is marked failed,
    // but its following lines still run.
    void click(const char* name) {
        auto* b = c<QPushButton>(name);
        ASSERT_NE(b, nullptr) << name;
        b->click();
    }
    // Replaces the whole text at once and sends no key events. The IBAN test therefore uses key
    // clicks instead, where the handling of each typed character is the point.
    void type(const char* name, const QString& text) { c<QLineEdit>(name)->setText(text); }
    fs::path authPath() const { return folder / "CERT" / "clientAuthData.xml"; }

    QtMainThread mt;
    ScriptedDialogs dialogs;
    testsupport::TempDir folder;
    qrtest::PtyPort pty;
    // Shared with the PD500 driver made in SetUp, so the test reads the very object the driver
    // calls.
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    std::unique_ptr<qr::TDMQ> module;
    std::unique_ptr<gui::QrWindows> windows;
    std::unique_ptr<ScriptedModel> model;
    std::unique_ptr<SettingsWindow> window;
    ScriptedChooser files;
    std::vector<QSize> screens;
    std::vector<std::string> started;
};

}  // namespace

TEST_F(SettingsQrPagesTest, DisplayCommandsReachTheSerialDisplayAndThePd500Link) {
    ASSERT_TRUE(pty.ok());
    click("ButtonDspClear");
    // Reads up to the last byte expected, and the comparison then covers the whole command, so
    // stray bytes in front of it fail the test too.
    EXPECT_EQ(pty.readUntil("\x0C"), "\x0C");
    click("ButtonRestart");
    EXPECT_EQ(pty.readUntil("\x55"), "\x02\x1D\xAA\x55");
    c<QComboBox>("ComboBoxBrightness")->setCurrentIndex(3);  // "100%"
    click("ButtonSetBright");
    EXPECT_EQ(pty.readUntil("\x04"), "\x1F\x58\x04");
    // The buttons above and SetUp may have left calls here. Without this the count of two below
    // would not belong to the code page button alone.
    link->take();
    click("ButtonSetCP");
    EXPECT_EQ(pty.readUntil("\x31"), "\x02\x43\x31");
    auto calls = link->take();
    // One click serves both displays: three bytes on the serial line, and on the link the
    // character set followed by the code page, in that order.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].f, qr::Pd500Function::SetCharset);
    EXPECT_EQ(calls[0].texts, std::vector<std::string>{"Czech"});
    EXPECT_EQ(calls[1].f, qr::Pd500Function::SetCodepage);
    EXPECT_EQ(calls[1].numbers, std::vector<int32_t>{1250});
    EXPECT_TRUE(dialogs.boxes.empty());

    // The test text goes to the port chosen on the page, not to PD500 PORT.
    qrtest::PtyPort other;
    // The second terminal is added at the end of the list and chosen by count() - 1, whatever
    // ports the page listed before.
    auto* port = c<QComboBox>("ComboBoxDspPort");
    port->addItem(QString::fromStdString(other.path()));
    port->setCurrentIndex(port->count() - 1);
    click("ButtonDspTest");
    const std::string test = "\x0C" + qr::displayTestText();
    EXPECT_EQ(other.readUntil(test), test);
    // The first terminal must stay silent. Without this check, a text sent to both ports would
    // pass.
    EXPECT_EQ(pty.drain(), "");
}

TEST_F(SettingsQrPagesTest, TextsGoAsACopyAndColoursNeedAPart) {
    // The comparisons with this object mean something only while an update puts a new settings
    // object in place and leaves this one as it was.
    const auto before = qr::QrSettingsLocator::get();
    type("EditDspHead", "Hlavicka");
    type("EditBodyLine1", "Riadok 1");
    type("EditBodyLine2", "Riadok 2");
    type("EditDspFooter", "Pata");
    type("EditCelkom", "Spolu");
    c<QCheckBox>("CheckBoxScroll")->setChecked(true);
    link->take();
    click("ButtonSetLines");
    auto calls = link->take();
    std::vector<std::string> sent;
    // Gathers the texts of all calls into one list, as the test asks only that each typed text was
    // sent, not by which function or in what order.
    for (const auto& call : calls) sent.insert(sent.end(), call.texts.begin(), call.texts.end());
    for (const char* t : {"Hlavicka", "Riadok 1", "Riadok 2", "Pata"})
        EXPECT_NE(std::find(sent.begin(), sent.end(), t), sent.end()) << t;
    EXPECT_EQ(*qr::QrSettingsLocator::get(), *before);  // the settings in memory stay

    // No part chosen (the state after filling): nothing stored, nothing sent.
    ASSERT_EQ(c<QComboBox>("ComboBoxColor")->currentIndex(), -1);
    type("EditColorText", "255");
    type("EditColorBkg", "65280");
    click("ButtonColor");
    EXPECT_TRUE(link->take().empty());
    EXPECT_EQ(*qr::QrSettingsLocator::get(), *before);

    // The body: the numbers stored as its colours, all six sent.
    c<QComboBox>("ComboBoxColor")->setCurrentIndex(1);
    // Choosing a part overwrites both boxes with its stored colours, so the numbers have to be
    // typed after the choice, not before it.
    type("EditColorText", "255");
    type("EditColorBkg", "65280");
    click("ButtonColor");
    EXPECT_EQ(qr::QrSettingsLocator::get()->pd500.ctBody, 255);
    EXPECT_EQ(qr::QrSettingsLocator::get()->pd500.cbBody, 65280);
    // Only the body's two colours changed, yet the link gets six calls, as the colours of the
    // other parts go out with them.
    EXPECT_EQ(link->take().size(), 6u);
    // Choosing the part shows its colours; a picked colour shows red in the lowest byte.
    c<QComboBox>("ComboBoxColor")->setCurrentIndex(0);
    // Going to part 0 and back is needed because a combo box reports no change when it is set to
    // the index it already has, and the boxes would not be filled again.
    c<QComboBox>("ComboBoxColor")->setCurrentIndex(1);
    EXPECT_EQ(c<QLineEdit>("EditColorText")->text(), "255");
    auto* picker = c<QComboBox>("ColorBoxBkg");
    // Pure blue has 255 in its third component, which lands in the highest of the three bytes: 255
    // * 65536 = 16711680, or 0xFF0000. With red and blue swapped the box would show 255.
    picker->setCurrentIndex(picker->findData(QColor(0, 0, 255)));
    EXPECT_EQ(c<QLineEdit>("EditColorBkg")->text(), QString::number(0xFF0000));
}

TEST_F(SettingsQrPagesTest, PicturePlaybackFilesAndBaudRate) {
    // Starts with the ten lowest bits set, so the 5 expected below also proves that unchecked
    // pictures lose their bits.
    qr::QrSettingsLocator::update([](qr::QrSettings& s) { s.pd500.picts = 1023; });
    auto* list = c<QListWidget>("CheckListBoxPict");
    // Each item stands for one bit by its position: items 0 and 2 give 1 + 4 = 5, the value
    // expected in the settings and as the first number of SetPlayed.
    for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(i == 0 || i == 2 ? Qt::Checked : Qt::Unchecked);
    type("EditTimeStandby", "30");
    type("EditTimeRotation", "5");
    link->take();
    click("ButtonSetPicture");
    const auto pd = qr::QrSettingsLocator::get()->pd500;
    EXPECT_EQ(pd.picts, 5);
    EXPECT_EQ(pd.timeStandby, 30);
    EXPECT_EQ(pd.timeInterval, 5);
    auto calls = link->take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].f, qr::Pd500Function::SetPlayed);
    EXPECT_EQ(calls[0].numbers.front(), 5);

    // "Show" of a logo or the file (numbers 11 to 13) shows nothing and says nothing.
    c<QComboBox>("cbbPicture")->setCurrentIndex(10);  // "Logo Head "
    click("ButtonShowPicture");
    EXPECT_TRUE(link->take().empty());
    EXPECT_TRUE(dialogs.boxes.empty());
    // The picture file: chosen from the program folder, then uploaded under the number.
    files.answer = QString::fromStdString((folder / "logo.bmp").string());
    click("ButtonGetPicture");
    EXPECT_EQ(files.asked.back().start.toStdString(), folder.path().string());
    EXPECT_EQ(files.asked.back().title, QString::fromUtf8("Nalistujte súbor s obrázkom."));
    EXPECT_EQ(c<QLineEdit>("EditPicture")->text(), *files.answer);
    // Index 2 is picture number 3, hence the name P3.jpg. The name on the display depends on the
    // number alone: the chosen file is a .bmp.
    c<QComboBox>("cbbPicture")->setCurrentIndex(2);
    click("ButtonSavePicture");
    calls = link->take();
    // The link was last emptied before the file was chosen, so exactly one call also shows that
    // choosing a file sends nothing by itself.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].f, qr::Pd500Function::UploadPicture);
    EXPECT_EQ(calls[0].texts, (std::vector<std::string>{"P3.jpg", files.answer->toStdString()}));
    // The baud rate: from the present rate to the chosen one; BAUD stays.
    const int32_t baud = qr::QrSettingsLocator::get()->pd500.baud;
    c<QComboBox>("ComboBoxDspBaud")->setCurrentIndex(0);
    c<QComboBox>("ComboBoxDspBaudNew")->setCurrentIndex(4);
    click("ButtonSetBaud");
    calls = link->take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].f, qr::Pd500Function::SetBaudrate);
    EXPECT_EQ(calls[0].numbers, std::vector<int32_t>{115200});
    EXPECT_EQ(qr::QrSettingsLocator::get()->pd500.baud, baud);
}

// The stored display number may lie beyond the monitors present, here 3 with two monitors. The
// list then shows entry 0, but the number changes only when the user picks an entry.
TEST_F(SettingsQrPagesTest, MonitorListKeepsTheActiveDisplayInRange) {
    screens = {QSize(1920, 1080), QSize(1280, 1024)};
    c<QSpinBox>("NumberBoxDisplay")->setValue(3);
    auto* tabs = c<QTabWidget>("pgcQr");
    // Showing the tab is what fills the list, so the monitors and the number have to be set before
    // it.
    tabs->setCurrentWidget(c("tsFormDisplay"));
    auto* list = c<QComboBox>("ComboBoxDisplay");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0), "0 - 1920 x 1080");
    EXPECT_EQ(list->itemText(1), "1 - 1280 x 1024");
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(c<QSpinBox>("NumberBoxDisplay")->value(), 3);  // the fill is no choice
    list->setCurrentIndex(1);
    EXPECT_EQ(c<QSpinBox>("NumberBoxDisplay")->value(), 1);
}

TEST_F(SettingsQrPagesTest, MonitorListIsCountedAgainEachTimeTheWindowTabComesBack) {
    window->show();
    window->unlock();
    c<QToolButton>("btnDisplay")->click();
    c<QTabWidget>("pgcQr")->setCurrentWidget(c("tsFormDisplay"));
    auto* list = c<QComboBox>("ComboBoxDisplay");
    // Set after the tab was opened, so the list was filled while there were no monitors. Each
    // round below must count again to see this one and the one it adds.
    screens = {QSize(1920, 1080)};
    // The tab stays chosen while the user leaves the page or the window.
    struct Return {
        const char* how;
        std::function<void()> back;
    };
    const Return returns[] = {
        {"another page and back",
         [&] {
             c<QToolButton>("btnQrCode")->click();
             c<QToolButton>("btnDisplay")->click();
         }},
        {"the window closed and opened again",
         [&] {
             // After reject() the window needs unlock() again, as at its first showing, before the
             // page button is used.
             window->reject();
             window->show();
             window->unlock();
             c<QToolButton>("btnDisplay")->click();
         }},
    };
    for (const auto& r : returns) {
        // One monitor more in each round gives 2 and then 3 entries, so a list left over from the
        // round before cannot pass. The last entry reads "1 - 1280 x 1024", then "2 - 1280 x
        // 1024".
        screens.push_back(QSize(1280, 1024));
        r.back();
        // The chosen tab never changes here, so the tab widget reports no change and the refill
        // has to follow from the page or the window being shown again.
        ASSERT_EQ(c<QTabWidget>("pgcQr")->currentWidget(), c("tsFormDisplay")) << r.how;
        EXPECT_EQ(list->count(), static_cast<int>(screens.size())) << r.how;
        EXPECT_EQ(list->itemText(list->count() - 1),
                  QStringLiteral("%1 - 1280 x 1024").arg(screens.size() - 1))
            << r.how;
    }
}

TEST_F(SettingsQrPagesTest, TheIbanBoxTakesTwoLettersThenDigitsAndLettersInCapitals) {
    struct Row {
        const char* typed;
        const char* shown;
        bool complete;  // the country letters are there
    };
    // The shown text and its completeness are separate. "12SK31" stays in the box but is not
    // acceptable, while "SK" alone already is, so the length is not judged here. The Maltese row
    // types 36 characters and loses the last two.
    const Row rows[] = {
        {"SK3112000000198742637541", "SK3112000000198742637541", true},
        {"sk31 1200 0000 1987 4263 7541", "SK3112000000198742637541", true},  // blanks and small letters
        {"GB82west12345698765432", "GB82WEST12345698765432", true},
        {"MT84MALT011000012345MTLCAST001SXYZ99", "MT84MALT011000012345MTLCAST001SXYZ", true},  // 34 at most
        {"12SK31", "12SK31", false},  // no letters where the country goes
        {"SK", "SK", true},
    };
    auto* iban = c<QLineEdit>("EditBankIban");
    for (const auto& row : rows) {
        iban->clear();
        iban->setCursorPosition(0);
        // Real key clicks pass through the box one character at a time, so blanks are dropped and
        // small letters raised as they would be for a user.
        QTest::keyClicks(iban, QString::fromLatin1(row.typed));
        EXPECT_EQ(iban->text(), QString::fromLatin1(row.shown)) << row.typed;
        EXPECT_EQ(iban->hasAcceptableInput(), row.complete) << row.typed;
    }
}

TEST_F(SettingsQrPagesTest, CertificateLoadTakesThePasswordOnlyWhenItOpens) {
    fs::create_directories(folder / "CERT");
    testsupport::writeFile(authPath(), authData(issuedStore("VAT SK1 POKL 1", "spravne", 1)));
    // Copied as a string, so it still holds the old password whatever happens to the settings
    // object afterwards.
    const std::string stored = qr::QrSettingsLocator::get()->authServer.password;
    type("EditPassword", "zle");
    click("ButtonLoadCertif");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Klientský certifikát nenačítaný."));
    EXPECT_EQ(dialogs.boxes[0].icon, Dialogs::Icon::Warning);
    // A password that does not open the store must not replace the stored one, or the next start
    // would try the wrong one.
    EXPECT_EQ(qr::QrSettingsLocator::get()->authServer.password, stored);
    EXPECT_FALSE(module->certificateLoaded());

    type("EditPassword", "spravne");
    click("ButtonLoadCertif");
    // The boxes are not cleared between the two attempts, so the second message is number 1 in a
    // list of two.
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].text, QString::fromUtf8("Klientský certifikát načítaný."));
    EXPECT_EQ(dialogs.boxes[1].caption, QString::fromUtf8("Načítanie certifikátu"));
    EXPECT_EQ(qr::QrSettingsLocator::get()->authServer.password, "spravne");
    EXPECT_TRUE(module->certificateLoaded());
}

TEST_F(SettingsQrPagesTest, ChosenAuthenticationFileReplacesTheWorkingOneOnlyWhenItOpens) {
    fs::create_directories(folder / "CERT");
    const std::string working = authData(issuedStore("VAT SK1 POKL 1", "stare", 1));
    testsupport::writeFile(authPath(), working);
    type("EditPassword", "nove");
    struct Case {
        const char* label;
        std::string file;
        bool replaces;
    };
    // The good file has to come last: after it the working file is no longer the one the first two
    // rows compare with. The first row breaks off inside the XML, the second is whole but has the
    // password "ine" while the page says "nove".
    const Case cases[] = {
        {"damaged XML", "<ClientAuthData><Data>QUJD", false},
        {"other password", authData(issuedStore("VAT SK2 POKL 2", "ine", 2)), false},
        {"good file", authData(issuedStore("VAT SK2 POKL 2", "nove", 2)), true},
    };
    for (const Case& c : cases) {
        dialogs.boxes.clear();
        const fs::path file = folder / "chosen" / "auth data.xml";
        fs::create_directories(file.parent_path());
        testsupport::writeFile(file, c.file);
        files.answer = QString::fromStdString(file.string());
        click("ButtonCert");
        EXPECT_EQ(files.asked.back().start.toStdString(), module->certFolder()) << c.label;
        // The path is shown even when the file is refused. Here this-> is needed, because the loop
        // variable c hides the fixture's lookup function of that name.
        EXPECT_EQ(this->c<QLineEdit>("EditCertPath")->text(), *files.answer) << c.label;
        EXPECT_EQ(testsupport::readFile(authPath()), c.replaces ? c.file : working) << c.label;
        ASSERT_EQ(dialogs.boxes.size(), 1u) << c.label;
        EXPECT_EQ(dialogs.boxes[0].icon, c.replaces ? Dialogs::Icon::Information : Dialogs::Icon::Warning) << c.label;
    }
    // The replaced file is kept beside the new one under the added ending .bak, with its former
    // content.
    EXPECT_EQ(testsupport::readFile(folder / "CERT" / "clientAuthData.xml.bak"), working);
    EXPECT_FALSE(module->certificateLoaded());  // loading is the other button's
    // Cancel changes nothing.
    files.answer.reset();
    dialogs.boxes.clear();
    click("ButtonCert");
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(SettingsQrPagesTest, QrTestShowsTheLinkInThePagesVersionOnTheDisplayWindow) {
    type("EditBankIban", "SK3112000000198742637541");
    type("EditBankVs", "1234");
    type("EditBankOwner", "Predajna");
    c<QComboBox>("ComboBoxPayMe")->setCurrentIndex(1);  // version 2.0
    c<QSpinBox>("NumberBoxLeft")->setValue(10);
    c<QSpinBox>("NumberBoxTop")->setValue(20);
    c<QSpinBox>("NumberBoxWidth")->setValue(500);
    c<QSpinBox>("NumberBoxHeigh")->setValue(300);
    c<QSpinBox>("NumberBoxDisplay")->setValue(0);
    click("ButtonTestQr");
    // The position and size typed on the page are in the settings in memory right after the click,
    // before the window is shown.
    auto s = qr::QrSettingsLocator::get();
    EXPECT_EQ((std::array<int32_t, 5>{s->screenLeft, s->screenTop, s->screenWidth, s->screenHeight, s->screenIndex}),
              (std::array<int32_t, 5>{10, 20, 500, 300, 0}));
    // The display window does not have to be up when click() returns. Pumping runs the work queued
    // for the main thread until it is visible, for ten seconds at most.
    pumpUntil(mt, [&] { return windows->display().isVisible(); }, std::chrono::milliseconds(10000));
    ASSERT_TRUE(windows->display().isVisible());
    testsupport::TempDir dir;
    const auto file = dir / "display.png";
    ASSERT_TRUE(windows->display().grab().save(QString::fromStdString(file.string())));
    // The window's picture is read back by the zbarimg program, which must be installed. This
    // checks the code as a phone would see it, not just the text handed to the drawing. The quotes
    // keep a path with blanks in one piece.
    const std::string decoded = commandOutput("zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null");
    // rfind with position 0 looks only at the start, so the link must begin with the base address
    // of version 2.
    EXPECT_EQ(decoded.rfind(std::string(qr::paymeLinkBaseV2M), 0), 0u) << decoded;
    EXPECT_NE(decoded.find("&AM=0.50"), std::string::npos) << decoded;
    // Called before TearDown, which destroys the QR windows while the module still exists.
    module->stopDisplayThread();
}

// Under a running QR payment the test buttons show nothing and say why.
TEST_F(SettingsQrPagesTest, QrTestsWaitForARunningPayment) {
    for (const char* button : {"ButtonTestQr", "ButtonDspFormTest"}) {
        SCOPED_TRACE(button);
        dialogs.boxes.clear();
        std::atomic<bool> held{false}, release{false};
        // The thread stands in for a payment by holding the module's operation lock. It sets held
        // only once it has the lock, so the click below cannot come too early.
        std::thread payment([&] {
            const auto hold = module->lockOperations();
            held = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!held) std::this_thread::yield();
        click(button);
        // Released only after click() has returned, so a button that waited for the lock would
        // hang the test instead of passing it.
        release = true;
        // Joined before the assertion below: leaving the test with the thread still joinable would
        // end the whole program.
        payment.join();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Prebieha QR platba, skúste neskôr."));
        // The condition is never true, so this pumps for the full 200 ms and gives a wrongly
        // queued window the time to appear.
        pumpUntil(mt, [] { return false; }, std::chrono::milliseconds(200));
        EXPECT_FALSE(windows->display().isVisible());
    }
}

TEST_F(SettingsQrPagesTest, MailTestUsesThePageWithoutKeepingIt) {
    const auto pki = testsupport::makeServerPki();
    testsupport::writeFile(folder / "ca.pem", testsupport::certificatePem(pki.ca.get()));
    // The stored host differs from the one typed below, so reaching the peer proves the page's
    // values are used. The CA is set only here, and the test connection needs it to accept the
    // peer's certificate.
    ConfigLocator::update([&](AppConfig& cfg) {
        cfg.email.caBundle = (folder / "ca.pem").string();
        cfg.email.host = "smtp.stored.test";
    });
    deliverytest::SmtpPeerOptions o;
    o.certPem = testsupport::certificatePem(pki.server.get());
    o.keyPem = testsupport::keyPem(pki.serverKey.get());
    o.user = "pokladna@shop.test";
    o.password = "heslo";
    o.requireAuth = true;
    deliverytest::SmtpPeer peer(o);
    // A full copy of the settings, to be compared after every click.
    const AppConfig before = *ConfigLocator::get();
    type("editMailHost", "127.0.0.1");
    type("editMailPort", QString::number(peer.port()));
    type("editMailTime", "30000");
    type("editMailUser", "pokladna@shop.test");
    c<QAbstractButton>("swUseSSL")->setChecked(true);
    c<QAbstractButton>("swUseAuth")->setChecked(true);
    struct Case {
        const char* password;
        bool extern_;
        const char* text;
    };
    // The third row has a wrong password and still reports OK: with the external client chosen no
    // connection is tried, which the unchanged session log confirms.
    for (const Case& r : {Case{"heslo", false, "Connection to mail server OK."},
                          Case{"zle", false, "Connection to mail server FAILED."},
                          Case{"zle", true, "Connection to mail server OK."}}) {
        dialogs.boxes.clear();
        const std::string log = peer.sessionsLog();
        type("editMailPass", r.password);
        c<QAbstractButton>("swUseExtern")->setChecked(r.extern_);
        click("BitBtnTestEmail");
        ASSERT_EQ(dialogs.boxes.size(), 1u) << r.password;
        EXPECT_EQ(dialogs.boxes[0].text, r.text) << r.password;
        if (r.extern_) {
            EXPECT_EQ(peer.sessionsLog(), log) << "no traffic for the external client";
        }
        EXPECT_EQ(ConfigLocator::get()->email.host, before.email.host);
        EXPECT_EQ(ConfigLocator::get()->email.pass, before.email.pass);
        EXPECT_EQ(ConfigLocator::get()->email.externClient, before.email.externClient);
        EXPECT_EQ(ConfigLocator::get()->email.SSL, before.email.SSL);
    }
}

TEST_F(SettingsQrPagesTest, FirmwareUpdateFromThePage) {
    fs::create_directories(folder / "CHDU7300_FW");
    testsupport::writeFile(folder / "CHDU7300_FW" / "CHDU7300_FWUPD.bat", "#!/bin/sh\n");
    // Read and write for the owner only. The script needs no execute right because a shell reads
    // it, and a right to write for others would have it refused.
    fs::permissions(folder / "CHDU7300_FW" / "CHDU7300_FWUPD.bat", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    const fs::path firmware = folder / "CHDU7300_FW" / "new firmware.orfw";
    testsupport::writeFile(firmware, "FW");
    // The port must be one that SetUp's list names. Port and speed come back as the script's first
    // two arguments.
    ConfigLocator::update([](AppConfig& cfg) {
        cfg.comPort = "/dev/ttyS0";
        cfg.baud = 57600;
    });
    files.answer = QString::fromStdString(firmware.string());
    click("ButtonFlashFile");
    EXPECT_EQ(files.asked.back().start.toStdString(), (folder / "CHDU7300_FW").string());
    EXPECT_EQ(c<QLineEdit>("LabeledEditFlash")->text(), *files.answer);
    // Status 14 makes the update ask whether to go on, and the Yes scripted on the next line lets
    // it.
    model->status = 14;
    dialogs.answers = {Dialogs::Button::Yes};
    const fs::path before = fs::current_path();
    {
        // The printer's status is read beside the main thread.
        HeldDeviceCall held(*model, "prepareChdu");
        const auto clicked = std::chrono::steady_clock::now();
        click("ButtonFlashFirmware");
        ASSERT_TRUE(mainThreadAnswers(mt, clicked));
        EXPECT_TRUE(started.empty());
        held.release();
        ASSERT_TRUE(pumpUntil(mt, [&] { return !window->deviceBusy(); }));
    }
    EXPECT_EQ(model->calls(), (std::vector<std::string>{"prepareChdu", "disconnectPrinter"}));
    // The shell reads the checked script from a descriptor; $0 is its path.
    ASSERT_EQ(started.size(), 8u);
    EXPECT_EQ(started[1], "-c");
    EXPECT_EQ(started[2].rfind(". /dev/fd/", 0), 0u) << started[2];
    EXPECT_EQ(std::vector<std::string>(started.begin() + 3, started.end()),
              (std::vector<std::string>{(folder / "CHDU7300_FW" / "CHDU7300_FWUPD.bat").string(), "/dev/ttyS0", "57600",
                                        firmware.string(), (folder / "CHDU7300_FW").string()}));
    EXPECT_EQ(fs::current_path(), before);
}
