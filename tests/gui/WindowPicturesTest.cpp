// Pictures of the cashier's dialogs, the settings window and the tray menu as an X
// server draws them (label gui-x11, run under xvfb-run), for a person to look at:
// real fonts and the Slovak letters, nothing clipped, the boxes as QtDialogs shows
// them. Under the offscreen platform (label gui) they skip.
#include "GuiFakes.h"
#include "PrinterStatusDocuments.h"
#include "WidgetInput.h"

#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "config/UserPasswords.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/HttpsPeer.h"
#include "foundation/Languages.h"
#include "gui/cashier/CashOperationsWindow.h"
#include "gui/cashier/CoinCounterWindow.h"
#include "gui/common/Dialogs.h"
#include "gui/common/FileChooser.h"
#include "gui/main/InfoWindow.h"
#include "gui/common/QtMainThread.h"
#include "gui/cashier/SalesOverviewWindow.h"
#include "gui/settings/SettingsWindow.h"
#include "gui/tray/TrayMenu.h"
#include "gui/main/WebInfoWindow.h"
#include "gui/main/WebPages.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace orvik::zk7300;
using namespace guitest;

namespace {

// Fixture for the picture tests. It supplies the output folder, a temporary folder for
// configuration and language files, a scripted device model and the helpers that photograph
// windows. Configuration, language and application directory belong to the whole process, so
// TearDown() puts them back for the next test.
class WindowPictures : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from this function, and googletest then leaves out the test body but
        // still runs TearDown().
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (label gui-x11)";
        ASSERT_TRUE(QDir().mkpath(folder));
        ConfigLocator::reset();
    }
    void TearDown() override {
        ConfigLocator::reset();
        Lang::setLanguage("");
        setApplicationDirectory("");
    }

    // The checks inside savePicture() are fatal only for that helper: after a bad picture the test
    // goes on to the next one.
    void save(const QPixmap& picture, const QString& name) { savePicture(picture, folder + "/" + name); }
    void shoot(QWidget& window, const QString& name) {
        // A window that is not yet exposed may not have been laid out and painted; the pause after
        // it lets late repaints settle.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(150);
        // grab() renders the widget itself, so other windows on top do not matter and the window
        // manager's frame is not in the picture.
        save(window.grab(), name);
    }
    // The part of the screen the widgets cover, as the X server shows it.
    void shootScreen(const std::vector<QWidget*>& widgets, const QString& name) {
        // Starts as a null rectangle, and uniting that with the first frame gives just that frame.
        // The result is the smallest rectangle around all the widgets.
        QRect area;
        for (QWidget* w : widgets) area = area.united(w->frameGeometry());
        save(QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()), name);
    }
    // Runs the step, which opens a modal box or dialog; it is pictured and closed.
    void shootNextBox(const std::function<void()>& step, const QString& name) {
        bool shot = false;
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // QMessageBox derives from QDialog, so message boxes and larger dialogs are both
            // caught here.
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box || shot || !box->isVisible()) return;
            // Set before the wait, because qWait() runs the event loop and the 50 ms timer fires
            // again during those 200 ms.
            shot = true;
            QTest::qWait(200);
            save(box->grab(), name);
            box->reject();
        });
        // Has to run before the step, which does not return while its box is open.
        poll.start();
        step();
        poll.stop();
        // Reports a step that opened no box, which would otherwise pass without leaving a picture.
        EXPECT_TRUE(shot) << name.toStdString() << ": no box";
    }

    const QString folder = QStringLiteral(ORVIK_BINARY_DIR "/artifacts/gui-x11/cashier-settings-tray");
    testsupport::TempDir dir;
    QtMainThread mt;
    ManualClock clock{Clock::SystemTime{std::chrono::seconds{1784014200}}};  // 2026-07-14 09:30 in Bratislava
    // Windows and the tray keep a plain pointer to this model. It outlives them, as they are
    // locals of a test or members of a derived fixture.
    ScriptedModel model{{}};
};

// --- the cashier's dialogs ---------------------------------------------------------------

TEST_F(WindowPictures, SalesOverviewCashOperationsCoinCounterAndInformation) {
    ScriptedDialogs dialogs;
    ConfigLocator::update([](AppConfig& c) {
        c.users[0].name = "Jana";
        c.users[1].name = "Peter";
        c.printerType = 1;
        c.tcpHost = "192.168.1.50";
        c.tcpPort = 9100;
        c.listenerType = 1;
        c.tcpListener.setHost("127.0.0.1");
        c.tcpListener.setPort(2121);
    });
    // The same type as printerType in the configuration above, so the windows find settings and
    // device in agreement.
    model.type = 1;
    // The model's texts are CP1250.
    model.tenders = {utf8ToCp1250("Hotovosť"), "Karta", utf8ToCp1250("Stravné lístky"), "", "", "", "", "", "", ""};
    model.chduInfo = "CHDU7301 1.3.4";
    model.chduId = "0A1B2C3D 4E5F6071";
    model.chduRecord.processorVersion = "2.07";
    model.vatRates = {23, 19, 5, 0, 0, 0, 0};
    model.printerInfo = "130";

    gui::SalesOverviewWindow overview(mt, clock);
    overview.setModel(&model);
    overview.show();
    // The window reads from the device after it is shown; a picture taken earlier could miss the
    // figures still to come.
    ASSERT_TRUE(pumpUntil(mt, [&] { return !overview.deviceBusy(); }));
    shoot(overview, "sales-overview.png");
    overview.hide();

    gui::CashOperationsWindow cash(clock);
    cash.setModel(&model);
    // prepare() chooses the kind of operation and comes before show(); the same window is prepared
    // again further down for an invoice payment.
    cash.prepare(gui::CashOperationsWindow::Deposit);
    cash.show();
    // Real key events go through the field's own input handling, which setText() would bypass.
    typeKeys(cash.editAmount(), QStringLiteral("30"));
    press(cash.editAmount(), Qt::Key_Return);
    cash.editDescription()->setText(QString::fromUtf8("Ranný vklad do pokladne"));
    cash.comboUser()->setCurrentIndex(0);
    EXPECT_EQ(cash.labelLeft()->text(), QStringLiteral("0,00"));
    shoot(cash, "cash-operations-deposit.png");
    cash.hide();
    cash.prepare(gui::CashOperationsWindow::InvoicePayment);
    cash.show();
    typeKeys(cash.editAmount(), QStringLiteral("99,90"));
    cash.editPaymentType()->setText(QString::fromUtf8("Odberateľ s.r.o."));
    cash.editIssueNum()->setText(QStringLiteral("FA2026/17"));
    cash.editValue()->setText(QStringLiteral("50"));
    // 99,90 due less 50 paid leaves 49,90.
    EXPECT_EQ(cash.labelLeft()->text(), QStringLiteral("49,90"));
    shoot(cash, "cash-operations-invoice.png");
    cash.hide();

    gui::CoinCounterWindow coins(clock);
    coins.setModel(&model);
    coins.show();
    // Fields are addressed by their value in cents: 3 pieces of 500 make 15,00 and 4 pieces of 20
    // make 0,80, together 15,80.
    coins.field(500)->setText(QStringLiteral("3"));
    coins.field(20)->setText(QStringLiteral("4"));
    EXPECT_EQ(coins.labelAmount()->text(), QStringLiteral("15,80"));
    shoot(coins, "coin-counter.png");
    // Enter from the last field reaches "Tlač" with the focus marked.
    coins.activateWindow();
    // The focus mark is drawn in the active window only, so the keys wait until the window manager
    // has activated this one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&coins));
    coins.field(50)->setFocus();
    press(coins.field(50), Qt::Key_Return);
    // Checks the focus before the picture, so that the picture is known to show the marked button.
    EXPECT_EQ(coins.focusWidget(), coins.buttonPrint());
    shoot(coins, "coin-counter-print-focused.png");
    coins.hide();

    gui::InfoWindow::Services s;
    s.clock = &clock;
    s.programFolder = "/opt/orvik";
    s.versionsPage = "https://127.0.0.1:9/verzie";
    // The page check and the link opener are stubs, so the picture depends on neither a network
    // nor a browser.
    s.pageCheck = [](const std::string&) { return false; };
    s.openUrl = [](const std::string&) {};
    gui::InfoWindow info(mt, std::move(s));
    info.setModel(&model);
    info.show();
    // Waits until the device data has been read, since the text is photographed right afterwards.
    ASSERT_TRUE(pumpUntil(mt, [&] { return !info.deviceBusy(); }));
    shoot(info, "information-window-top.png");
    // Moving the cursor to the end scrolls the text, so the second picture shows the part below
    // the first.
    info.memoInfo()->moveCursor(QTextCursor::End);
    shoot(info, "information-window-end.png");
    info.hide();
}

// The "Nalistuj" dialog in Slovak: the bill channel's input file (its journal beside it
// preselected under the text filter) and the identity import's XML file in the output
// folder.
TEST_F(WindowPictures, TheFileChooserInSlovak) {
    // The program's own language file is copied into the temporary folder, which then becomes the
    // application directory before the language is chosen.
    std::filesystem::copy_file(std::filesystem::path(ORVIK_SOURCE_DIR) / "lang" / "Slovak.lang", dir / "Slovak.lang");
    setApplicationDirectory(dir.path().string());
    Lang::setLanguage("Slovak");
    // Two text files and two XML files, so under either filter the dialog has something to list
    // and something to hide.
    for (const char* file : {"zurnal.txt", "doklad.txt", "autentifikacia.xml", "identifikacia.xml"})
        std::ofstream(dir / file) << "x";
    const QString journal = QString::fromStdString((dir / "zurnal.txt").string());
    // Titles are UTF-8 bytes and are converted when the dialog is made; `name` is the picture's
    // file name.
    struct Shot {
        const char* title;
        QString filter;
        const char* name;
    };
    const Shot shots[] = {
        {"Vstupná cesta", QString::fromUtf8("Textové súbory (*.txt)"), "file-chooser-text.png"},
        {"Cesta k identifikačnému XML súboru", QString::fromUtf8("Súbory XML (*.xml)"), "file-chooser-xml.png"},
    };
    for (const Shot& shot : shots) {
        const auto dialog = gui::makeFileDialog(nullptr, QString::fromUtf8(shot.title), journal, shot.filter);
        // show() rather than exec(): the call returns at once, and the loop keeps control to take
        // the picture.
        dialog->show();
        // Gives the dialog time to list the folder before shoot() adds its own shorter pause.
        QTest::qWait(300);
        shoot(*dialog, QString::fromLatin1(shot.name));
        dialog->hide();
    }
}

TEST_F(WindowPictures, WebInformationDockedLeftFromALoopbackPeer) {
    // Order matters for these locals: the server uses the keys held here, and the window's
    // callbacks refer to `pages`, so each is declared before its user and destroyed after it.
    testsupport::ServerPki pki = testsupport::makeServerPki();
    // WebPages gets this CA file below, so the HTTPS peer's certificate can be verified against
    // it.
    std::ofstream(dir / "ca.pem") << testsupport::certificatePem(pki.ca.get());
    HttpsPeer peer(pki.server.get(), pki.serverKey.get());
    peer.server().Get("/ekasa", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><h2>Novinky v pokladnici</h2><p>Nová verzia programu prináša rýchlejšie "
                        "odosielanie dokladov do systému eKasa a prehľad predaja podľa mesiacov.</p>"
                        "<p><a href=\"https://127.0.0.1/podrobnosti\">Podrobnosti</a></p></body></html>",
                        "text/html; charset=utf-8");
    });
    peer.start();
    gui::WebPages pages((dir / "ca.pem").string());
    auto view = std::make_unique<gui::TextBrowserWebView>(
        mt, [&pages](const std::string& url) { return pages.fetch(url); }, [](const std::string&) {});
    // Taken before the view is moved into the window; the wait below asks it whether the load has
    // ended.
    auto* textView = view.get();
    gui::WebInfoWindow window(mt, std::move(view), [&pages](const std::string& url) { return pages.available(url); });
    window.setUrl(peer.url("/ekasa"));
    std::optional<bool> answer;
    window.showWebInfo([&](bool shown) { answer = shown; });
    // Both conditions are needed: loading() is also false before the load has begun, and the
    // answer alone comes before the page is there.
    ASSERT_TRUE(pumpUntil(mt, [&] { return answer.has_value() && !textView->loading(); }, std::chrono::seconds(20)));
    ASSERT_EQ(answer, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Photographs the screen and not the widget, since the docking at the left edge is what the
    // picture is for. The left half is enough for the 350 pixel window: on a screen 1280 wide it
    // takes 640.
    save(QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, screen.width() / 2, screen.height()),
         "web-information-docked-left.png");
}

// --- the settings window's frame ----------------------------------------------------------

TEST_F(WindowPictures, SettingsLoginAndTheUnlockedWindow) {
    ScriptedDialogs dialogs;
    // The lowest round count keeps the three hashes here and the logins below quick.
    constexpr int kRounds = userpass::kMinIterations;
    // The file is written in one statement and closed at its end, before load() reads it. The keys
    // from listener to zt6300 open no section of their own and so belong to USER2.
    std::ofstream(dir / "config.ini")
        << "[GENERAL]\nlang=Slovak\n[USER0]\nname=Admin\npass=" << userpass::hashPassword("admin-heslo", kRounds)
        << "\n[USER1]\nname=Manager\npass=" << userpass::hashPassword("manager-heslo", kRounds)
        << "\n[USER2]\nname=User\npass=" << userpass::hashPassword("user-heslo", kRounds)
        << "\nlistener=0\nconnection=0\nekasa=0\ndph=0\nemail=0\nround=0\nusers=0\nexpert=0\nzt6300=0\n";
    // The captions of the login panel and the first page as a site's language file
    // gives them (a caption without an entry shows the control's name).
    std::ofstream(dir / "Slovak.lang") << utf8ToCp1250(
        "[TRANSLATION]\nlabelLogin=Prihlásenie do konfigurácie\nlabelLoginName=Používateľ\nlabelLoginPass=Heslo\n"
        "labelListener=Preberanie dokladov zo súboru\neditBillPath=Vstupný súbor\nbtnInputDial=Vybrať súbor\n"
        "editExtension=Prípona\neditOutputPath=Výstupný adresár\nbtnOutputDial=Vybrať adresár\n"
        "editInfoPath=Info adresár\nbtnInfoDial=Vybrať adresár\nlabelDelInput=Zmazať vstupný súbor\n"
        "labelReleaseInput=Uvoľniť vstupný súbor\nlabelCopyInput=Kopírovať vstupný súbor\n"
        "labelDelInfo=Zmazať info súbor\nlabelInputTimer=Čítanie vstupu\neditRepeatTime=Opakovanie (ms)\n"
        "labelStartUpDelay=Oneskorenie štartu\nbuttonLogin=Prihlásiť\nbtnListener=Preberanie tlače\n"
        "btnConnection=Pripojenie\nbtnEKasa=E-Kasa Aktivácia\nbtnDphEmail=DPH\nbtnUser=Užívatelia\n"
        "btnConfig=Konfigurácia\nbtnExpert=Expert\nbtnFiles=Súbory\nbtnTcpServer=TCP server\n"
        "btnSaveConfig=Ulož nastavenie\n");
    setApplicationDirectory(dir.path().string());
    Lang::setLanguage("Slovak");
    // The storage has to be handed to the locator before load(), which reads the configuration
    // through it.
    ConfigLocator::get(std::make_shared<FileConfigStorage>((dir / "config.ini").string()));
    ConfigLocator::load();
    model.type = 1;
    // A new window for each account, so the second login starts from a locked window and not from
    // the first one's session.
    for (const char* user : {"User", "Admin"}) {
        gui::SettingsWindow::Services s;
        s.mainThread = &mt;
        s.programFolder = dir.path().string();
        gui::SettingsWindow window(std::move(s));
        window.setModel(&model);
        window.applyLanguage();
        window.open();
        window.control<QComboBox>("comboLoginName")->setEditText(QString::fromLatin1(user));
        window.control<QLineEdit>("editLoginPass")
            ->setText(QString::fromLatin1(std::string_view(user) == "User" ? "user-heslo" : "admin-heslo"));
        // One picture of the login panel is enough, taken after the fields are filled and before
        // the click replaces the panel.
        if (std::string_view(user) == "User") shoot(window, "settings-login.png");
        window.control<QPushButton>("buttonLogin")->click();
        // loggedUser() is -1 while nobody is logged in. The assertion stops the test here, so no
        // locked window is saved under the name "unlocked".
        ASSERT_EQ(window.loggedUser() >= 0, true) << user;
        shoot(window, QStringLiteral("settings-unlocked-%1.png").arg(QString::fromLatin1(user).toLower()));
        window.close();
    }
}

// The accounts in this configuration have no pass entry, so the login click offers to set a first
// password instead of checking one. The box is cancelled, and nobody may be logged in afterwards.
TEST_F(WindowPictures, SettingsFirstPasswordOfAFreshAccount) {
    ScriptedDialogs dialogs;
    std::ofstream(dir / "config.ini") << "[GENERAL]\nlang=Slovak\n[USER0]\nname=Admin\n[USER1]\nname=Manager\n";
    setApplicationDirectory(dir.path().string());
    ConfigLocator::get(std::make_shared<FileConfigStorage>((dir / "config.ini").string()));
    ConfigLocator::load();
    gui::SettingsWindow::Services s;
    s.mainThread = &mt;
    s.programFolder = dir.path().string();
    gui::SettingsWindow window(std::move(s));
    window.setModel(&model);
    window.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.control<QComboBox>("comboLoginName")->setEditText(QStringLiteral("Admin"));
    // The click does not return until the box is closed, which shootNextBox() does from its timer.
    shootNextBox([&] { window.control<QPushButton>("buttonLogin")->click(); }, "settings-first-password.png");
    EXPECT_EQ(window.loggedUser(), -1) << "the offer was cancelled";
    window.close();
}

// --- the tray menu and its boxes ----------------------------------------------------------

class TrayPictures : public WindowPictures {
protected:
    void SetUp() override {
        WindowPictures::SetUp();
        // The skip in the base returns only from the base's SetUp(); without this line the tray
        // would be built on a platform that has no X server.
        if (IsSkipped()) return;
        setApplicationDirectory(dir.path().string());
        // Slovak captions as a site's language file gives them (CP1250).
        std::ofstream(dir / "Slovak.lang") << utf8ToCp1250(
            "[TRANSLATION]\ntrayCashOps=Hotovostné operácie\ntrayLastCopy=Kópia posledného dokladu\n"
            "trayshowCHDUInfo=Informácie o CHDU\ntrayInfo=Informácie\ntrayDrawer=Otvorenie zásuvky\n"
            "trayConfig=Konfigurácia\ntrayConnect=Pripojenie ZT6300\ntrayDepo=Vklad\ntrayWithdraw=Výber\n"
            "trayInvoice=Úhrada faktúry\ntrayInvoiceStorno=Storno faktúry\ntrayMincovka=Mincovka\n"
            "trayLoc=Poloha\ntraySend=Odoslanie správy\ntrayVerify=Overenie dokladu\n"
            "trayPrint=Tlač neodoslaných správ\nexternPrg=Externé programy\ntrayXU=Priebežná uzávierka\n"
            "traySalesOverview=Prehľady\n");
        // "none" is a language without captions of its own; the menu then shows its English
        // defaults.
        std::ofstream(dir / "none.lang") << "";
        Lang::setLanguage("none");
        // Configuration, model and the displayInfo() call below all name printer type 2, so the
        // menu is built for one consistent device.
        ConfigLocator::update([](AppConfig& c) { c.printerType = 2; });
        model.type = 2;
        model.setReady(true);
        gui::TrayMenu::Services t;
        t.mainThread = &mt;
        // The services are stubs around the fixture: the model is the scripted one, nothing is
        // loading, errors are dropped and each question is answered with no.
        t.model = [this]() -> bll::ModelPort* { return &model; };
        t.loading = [] { return false; };
        t.error = [](const FmException&) {};
        t.ask = [](const std::string&) { return false; };
        tray = std::make_unique<gui::TrayMenu>(std::move(t), &menu, nullptr, &window);
        tray->displayInfo(2);
    }
    void TearDown() override {
        // The tray goes first, while the configuration and language that the base resets are still
        // in place. After a skipped SetUp() it is null, and the reset does nothing.
        tray.reset();
        WindowPictures::TearDown();
    }
    // The menu at the bottom right, as a tray at the screen's foot opens it, with one
    // submenu open.
    void shootMenu(const char* submenuName, const QString& name) {
        QMenu* sub = menu.findChild<QMenu*>(QString::fromLatin1(submenuName));
        // Leaves the helper before the null pointer is used, for instance after a submenu's object
        // name was changed.
        ASSERT_NE(sub, nullptr) << submenuName;
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // popup() returns at once, unlike exec(). The menu's lower edge lies 40 pixels above the
        // screen's foot: with a height of 1024 and a menu of 300 its top is at 684. The 420 pixels
        // to the right leave room for the submenu.
        menu.popup(QPoint(screen.width() - 420, screen.height() - 40 - menu.sizeHint().height()));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        // Making the submenu's entry the active one opens the submenu, as hovering over it would.
        menu.setActiveAction(sub->menuAction());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sub));
        QTest::qWait(300);
        // Menu and submenu are separate windows, so the part of the screen around both is taken
        // and not a grab of either.
        shootScreen({&menu, sub}, name);
        sub->hide();
        menu.hide();
        // Lets the X server take both windows away before the next menu is opened in the same
        // place.
        QTest::qWait(50);
    }

    // Menu and window are declared before the tray, which holds pointers to them, so they are
    // destroyed after it.
    QMenu menu;
    QWidget window;
    std::unique_ptr<gui::TrayMenu> tray;
};

TEST_F(TrayPictures, TheMenuWithItsSubmenusInSlovakAndWithEnglishDefaults) {
    // The same tray serves both rounds and only the language changes, so the Slovak pictures also
    // show that an existing menu takes over new captions.
    for (const char* language : {"none", "Slovak"}) {
        Lang::setLanguage(language);
        const QString suffix = std::string_view(language) == "none" ? QStringLiteral("english-defaults")
                                                                   : QStringLiteral("slovak");
        shootMenu("EKasa1", QStringLiteral("tray-menu-ekasa-%1.png").arg(suffix));
        shootMenu("Summaries7k", QStringLiteral("tray-menu-sales-overview-%1.png").arg(suffix));
        shootMenu("Hotovostnopercie1", QStringLiteral("tray-menu-cash-operations-%1.png").arg(suffix));
    }
}

TEST_F(TrayPictures, TheChduInformationAndPrinterStatusBoxes) {
    // The real dialogs are wanted here, because their boxes are what is pictured; the fixture's
    // window serves as their parent.
    gui::QtDialogs dialogs([this]() -> QWidget* { return &window; });
    gui::Dialogs::set(&dialogs);
    model.fiscalAnswer = R"({"name":"CHDU","type":"T1","version":"2","serialNumber":"S9","spaceTotal":"100",)"
                         R"("spaceFree":"60","lastReceipt":"77","lastProcDate":"2025-01-02","certifValid":"2026",)"
                         R"("errorReceipt":"0","offlineCount":"3"})";
    // The device commands run on the tray's worker: their boxes come once it has ended.
    auto run = [&](QAction* item) {
        // The wait belongs to the step: the box opens from the events pumped below, so
        // shootNextBox() must still be polling then.
        item->trigger();
        EXPECT_TRUE(pumpUntil(mt, [&] { return !tray->deviceCommandRunning(); }));
    };
    shootNextBox([&] { run(tray->items().CHDUInfo1); }, "box-chdu-information.png");
    // Set before the command is triggered, since the worker reads the model once it runs.
    model.realTimeStatus = kFullStatus;
    shootNextBox([&] { run(tray->items().printerStatus); }, "box-printer-status.png");
    // `dialogs` is a local, so the global pointer to it is cleared before it is destroyed.
    gui::Dialogs::set(nullptr);
}

}  // namespace
