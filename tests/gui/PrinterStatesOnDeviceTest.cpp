// The windows in the printer's states, over the real model on the device simulator's
// CHDU line, wired as the windowed program wires them: the main window (its tray state,
// its error boxes, the readiness it sets), the tray's commands and its retry of
// "connect the printer" on a manual clock, the sales overview, and the shipped Slovak
// language file. The printer goes, a sale is refused, the cashier presses "connect"
// or does not, and the printer comes back.
#include "GuiFakes.h"
#include "WidgetInput.h"

#include "app/StoppableClock.h"

#include "devices/ChduHandler.h"
#include "devices/support/TestClock.h"
#include "foundation/CodePage.h"
#include "foundation/Languages.h"
#include "gui/cashier/SalesOverviewWindow.h"
#include "gui/common/QtMainThread.h"
#include "gui/main/MainWindow.h"
#include "gui/main/ProgressWindow.h"
#include "gui/main/StoppingNotice.h"
#include "gui/tray/TrayMenu.h"
#include "intake/TcpBillListener.h"
#include "model/ModelFixture.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QDir>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTest>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace orvik::zk7300;
using namespace std::chrono_literals;
using gui::TrayState;

namespace {

// Two items paid in cash: a sale the bill's own checks pass.
const std::string kSale =
    "\x1B" "b^t\r\n"
    "^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n"
    "^DKniha^k^Q1^k\x1B" "3NNN 5.00\r\n"
    "\x1B" "k 6.20\r\n"
    "\x1B" "P1 6.20\r\n"
    "\x1B" "e";

// What the cashier reads (UTF-8): the language file's texts and the model's own.
const char* const kNoPrinterText =
    "Tlačiareň nie je pripojená alebo nie je vybratý spôsob jej pripojenia. Skontrolujte pripojenie a napájanie "
    "tlačiarne a zvoľte Pripojenie tlačiarne.";
const char* const kRefusedSaleText = "Doklad nebol spracovaný: tlačiareň nepracuje";
const char* const kCopyUnreachable = "Kópia dokladu sa nevytlačila: tlačiareň nie je dostupná";

class PrinterStates : public modeltest::ModelTest {
protected:
    PrinterStates() {
        makeChdu7301(sim);
        attachSimulator(sim);
        port = static_cast<int>(ConfigLocator::get()->tcpPort);
        // No eKasa service: a registration fails at once on loopback (the sale is kept
        // offline); the shipped Slovak texts.
        configure([](AppConfig& c) { c.eet.serverPath = "https://127.0.0.1:9/"; });
        std::filesystem::copy_file(std::filesystem::path(ORVIK_SOURCE_DIR) / "lang" / "Slovak.lang", dir / "Slovak.lang");
        Lang::setLanguage("Slovak");
        // The program's main thread is Qt's: the bill channel and the windows run on it.
        MainThreadLocator::set(&qt);

        progress = std::make_unique<gui::ProgressWindow>(qt);
        gui::MainWindow::Services s;
        s.mainThread = &qt;
        s.progress = progress.get();
        s.programFolder = dir.path().string();
        s.trayAvailable = false;
        s.makeModel = [this](bll::ModelPort::InfoCallback info) -> std::unique_ptr<bll::ModelPort> {
            modeltest::ModelServices services;
            services.clock = &deviceClock;
            services.mainThread = &qt;
            auto made = std::make_unique<modeltest::OrvikModel>(std::move(info), std::move(services));
            model = made.get();
            return made;
        };
        window = std::make_unique<gui::MainWindow>(std::move(s));

        gui::TrayMenu::Services t;
        t.mainThread = &qt;
        t.clock = &retryClock;
        t.printerWanted = [this] { return model.load() && model.load()->printerWanted(); };
        t.model = [this] { return window->model(); };
        t.loading = [this] { return window->loaderRunning(); };
        t.error = [this](const FmException& e) { window->error(e); };
        t.ask = [this](const std::string& q) { return window->ask(q); };
        t.printerConnected = [this] { window->onPrinterConnected(); };
        t.windows.salesOverview = [this]() -> QWidget* { return &overview; };
        tray = std::make_unique<gui::TrayMenu>(std::move(t), &menu, nullptr, window.get());

        window->formActivate();
        EXPECT_TRUE(guitest::pumpUntil(qt, [&] { return !window->loaderRunning(); }, 60000ms));
        // The CHDU holds its last receipt (240131000123) printed: a copy has it to print.
        sim.with([](devsim::SimState& st) {
            st.chdu.records["BO:202401310000000123"] = std::string(4, '\0') + "Doklad 123";
        });
        if (model.load()) {
            model.load()->setBillWaitingHandler([this] { tray->tryPrinterNow(); });
            overview.setModel(model.load());
        }
    }
    ~PrinterStates() override {
        if (auto* m = model.load()) m->setBillWaitingHandler({});
        overview.setModel(nullptr);
        tray.reset();
        window->shutDown(&stopClock);
        window.reset();
        std::ofstream(dir / "none.lang") << "";
        Lang::setLanguage("none");
        MainThreadLocator::release(&qt);
    }

    void SetUp() override {
        ASSERT_NE(model.load(), nullptr) << "the loader made no model";
        ASSERT_TRUE(model.load()->printerConnected());
        ASSERT_EQ(window->trayState(), TrayState::Normal);
        ASSERT_TRUE(model.load()->isReady());
        dialogs.boxes.clear();
        dialogs.closeAll();
    }

    uint16_t channelPort() {
        auto* tcp = dynamic_cast<dal::TcpBillListener*>(model.load()->billListener());
        return tcp ? tcp->boundPort() : 0;
    }
    // A sale from the POS over the bill channel, waited for until the model answered it;
    // the errCode the POS read.
    std::string sell() {
        std::filesystem::remove(dir / "info.json");
        intaketest::PosClient pos(channelPort());
        EXPECT_TRUE(pos.connected());
        pos.send(kSale);
        EXPECT_TRUE(guitest::pumpUntil(
            qt, [&] { return std::filesystem::exists(dir / "info.json") && !model.load()->isProcessing(); }, 60000ms));
        const std::string info = testsupport::readFile(dir / "info.json");
        const auto at = info.find("\"errCode\":");
        return at == std::string::npos ? std::string() : info.substr(at + 10, info.find(',', at) - at - 10);
    }
    // A tray command run to its end (its boxes shown).
    void run(QAction* item) {
        item->trigger();
        ASSERT_TRUE(guitest::pumpUntil(qt, [&] { return !tray->deviceCommandRunning(); }, 60000ms));
    }
    // "Connect the printer" pressed while the printer is away: it fails, the model holds
    // no printer and is not ready.
    void pressConnectInVain() {
        run(tray->items().PripojenieZT63001);
        ASSERT_FALSE(model.load()->printerConnected());
        ASSERT_FALSE(model.load()->isReady());
        dialogs.boxes.clear();
    }
    void printerBack() { ASSERT_EQ(sim.listenTcp(port), port); }
    int copiesPrinted() {
        int n = 0;
        sim.with([&](devsim::SimState& s) {
            for (const auto& slip : s.chdu.slips)
                n += slip.command == "BT" && slip.data.find("KOPIA DOKLADU") != std::string::npos;
        });
        return n;
    }
    std::vector<std::string> boxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : dialogs.boxes) texts.push_back(box.text.toStdString());
        return texts;
    }

    devsim::Simulator sim;
    int port = 0;
    chdutest::ScaledClock deviceClock{20};  // the secure store's pauses pass faster
    ManualClock retryClock;
    StoppableClock stopClock;
    QtMainThread qt;
    guitest::ScriptedDialogs dialogs;
    QMenu menu;
    gui::SalesOverviewWindow overview{qt, deviceClock};
    std::unique_ptr<gui::ProgressWindow> progress;
    std::unique_ptr<gui::MainWindow> window;
    std::atomic<modeltest::OrvikModel*> model{nullptr};
    std::unique_ptr<gui::TrayMenu> tray;
};

}  // namespace

// A sale refused while the printer is away, with a failed "connect" before or none; the
// printer comes back and nobody presses anything: within one retry period (the manual
// clock) and one connection the model is ready and the tray green, and the next sale
// gets past the printer's check.
TEST_F(PrinterStates, AfterARefusedSaleThePrinterBackIsTakenByTheRetryAlone) {
    struct Case {
        const char* name;
        bool pressed;
    };
    for (const Case& c : {Case{"nothing pressed before", false}, Case{"connect pressed in vain before", true}}) {
        SCOPED_TRACE(c.name);
        sim.stop();
        EXPECT_EQ(sell(), "-510");
        EXPECT_EQ(window->trayState(), TrayState::Error);
        EXPECT_TRUE(model.load()->printerWanted());
        if (c.pressed) {
            ASSERT_NO_FATAL_FAILURE(pressConnectInVain());
        }

        ASSERT_NO_FATAL_FAILURE(printerBack());
        const int attempts = tray->printerAttempts();
        retryClock.waitForSleepers(1);
        retryClock.advance(bll::PrinterRetry::kInterval);
        EXPECT_TRUE(guitest::pumpUntil(
            qt, [&] { return window->trayState() == TrayState::Normal && model.load()->isReady(); }, 60000ms))
            << "tray " << static_cast<int>(window->trayState()) << ", ready " << model.load()->isReady();
        EXPECT_EQ(tray->printerAttempts(), attempts + 1) << "the interval's one attempt";
        EXPECT_TRUE(model.load()->printerConnected());
        EXPECT_FALSE(model.load()->printerWanted());
    }
    // (The simulator's CHDU holds no identification: the sale is refused after the
    // printer's check, not for want of a printer.)
    EXPECT_NE(sell(), "-510") << "the next sale gets past the printer's check";
}

// The printer back after a refused sale, before the retry's interval ends: the tray
// copy reconnects the link, prints the CHDU's last receipt (no "no printed copy in the
// CHDU") and that reconnect ends the error state.
TEST_F(PrinterStates, ATrayCopyAfterARefusedSalePrintsTheLastReceiptAndEndsTheErrorState) {
    sim.stop();
    EXPECT_EQ(sell(), "-510");
    ASSERT_EQ(window->trayState(), TrayState::Error);
    ASSERT_NO_FATAL_FAILURE(printerBack());
    dialogs.boxes.clear();
    const int before = copiesPrinted();
    ASSERT_NO_FATAL_FAILURE(run(tray->items().Kopiaposledndoklad1));
    EXPECT_TRUE(boxTexts().empty()) << boxTexts().front();
    EXPECT_EQ(copiesPrinted(), before + 1);
    EXPECT_TRUE(guitest::pumpUntil(
        qt, [&] { return window->trayState() == TrayState::Normal && model.load()->isReady(); }, 10000ms));
    EXPECT_EQ(tray->printerAttempts(), 0) << "no retry was needed";
}

// The copy's three outcomes: the last receipt printed; a CHDU without a printed copy
// told as such (-1120); a CHDU whose information read gets no answer told as the
// unreachable printer, never as a missing copy.
TEST_F(PrinterStates, TheTrayCopyTellsAMissingCopyOnlyWhenTheChduHoldsNone) {
    struct Case {
        const char* name;
        std::function<void(devsim::SimState&)> device;
        int printed;
        const char* told;  // UTF-8 start of the box; empty: none
    };
    const Case cases[] = {
        {"the last receipt held", [](devsim::SimState&) {}, 1, ""},
        {"no receipt held",
         [](devsim::SimState& s) {
             s.faults.commandNaks["BO"] = {1, "EN"};
             s.faults.commandNaks["BN"] = {1, "EN"};
         },
         0,
         "Tlačená kópia dokladu neexistuje v CHDU"},
        {"the information read unanswered", [](devsim::SimState& s) { s.faults.silence = 3; }, 0, kCopyUnreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.boxes.clear();
        sim.with(c.device);
        const int before = copiesPrinted();
        ASSERT_NO_FATAL_FAILURE(run(tray->items().Kopiaposledndoklad1));
        sim.with([](devsim::SimState& s) { s.faults = devsim::Faults(); });
        EXPECT_EQ(copiesPrinted(), before + c.printed);
        if (std::string(c.told).empty()) {
            EXPECT_TRUE(dialogs.boxes.empty()) << boxTexts().front();
        } else {
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(boxTexts()[0].rfind(c.told, 0), 0u) << boxTexts()[0];
        }
    }
}

// The refused sale's box left open, as a cashier away from the till leaves it (a box
// whose caller would wait on it as on the real one): the refusal is written within
// the bill's wait, the retry takes the printer back and the tray turns green, the
// tray's menu opens with "connect" usable, and the next sale is processed, all while
// the box is still open.
TEST_F(PrinterStates, ARefusalsBoxLeftOpenHoldsNoBillNorThePrintersReturnNorTheTrayMenu) {
    dialogs.leftOpenFor = 40s;
    const auto bound = 5s + 10s;  // the bill's wait for the printer, then the bill's own time
    sim.stop();
    auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(sell(), "-510");
    EXPECT_LT(std::chrono::steady_clock::now() - sent, bound) << "the refusal's result waited for its box";
    ASSERT_EQ(dialogs.boxes.size(), 1u) << "the refusal's box";
    const QString refusal = dialogs.boxes[0].text;
    EXPECT_EQ(dialogs.boxes[0].icon, gui::Dialogs::Icon::Error);
    const auto stillOpen = [&] {
        return std::any_of(dialogs.stillOpen.begin(), dialogs.stillOpen.end(),
                           [&](const auto& box) { return box.text == refusal; });
    };
    EXPECT_TRUE(stillOpen()) << refusal.toStdString();

    ASSERT_NO_FATAL_FAILURE(printerBack());
    retryClock.waitForSleepers(1);
    retryClock.advance(bll::PrinterRetry::kInterval);
    EXPECT_TRUE(guitest::pumpUntil(
        qt, [&] { return window->trayState() == TrayState::Normal && model.load()->isReady(); }, 30000ms))
        << "tray " << static_cast<int>(window->trayState()) << ", ready " << model.load()->isReady();
    EXPECT_TRUE(tray->items().PripojenieZT63001->isEnabled()) << "connect can be pressed";
    menu.popup(QPoint(0, 0));
    EXPECT_TRUE(guitest::pumpUntil(qt, [&] { return menu.isVisible(); }, 5000ms)) << "the tray's menu opens";
    menu.hide();

    sent = std::chrono::steady_clock::now();
    const std::string next = sell();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, bound);
    // (The simulator's CHDU holds no identification: the sale is refused after the
    // printer's check, not for want of a printer.)
    EXPECT_NE(next, "-510") << "the next sale got past the printer's check";
    EXPECT_NE(next, "") << "the next sale has its result";
    EXPECT_TRUE(stillOpen()) << "the refusal's box is still open";
    dialogs.closeAll();
}

// After a failed "connect" with the printer still away, every refusal the cashier meets
// comes in an error box with its Slovak text, never the developer's English.
TEST_F(PrinterStates, InTheNoPrinterStateEveryRefusalHasItsSlovakBox) {
    sim.stop();
    ASSERT_NO_FATAL_FAILURE(pressConnectInVain());
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* told;  // UTF-8 start of the box
    };
    const Case cases[] = {
        {"the tray's copy", [&] { run(tray->items().Kopiaposledndoklad1); }, kNoPrinterText},
        {"the sales overview's copy",
         [&] {
             overview.editCopyNum()->setText(QStringLiteral("24013100123"));
             overview.btnPrintCopyClick();
             ASSERT_TRUE(guitest::pumpUntil(qt, [&] { return !overview.deviceBusy(); }, 60000ms));
         },
         kNoPrinterText},
        {"a sale from the POS", [&] { EXPECT_EQ(sell(), "-510"); }, kRefusedSaleText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.boxes.clear();
        c.act();
        ASSERT_EQ(dialogs.boxes.size(), 1u) << "one box";
        EXPECT_EQ(boxTexts()[0].rfind(c.told, 0), 0u) << boxTexts()[0];
        EXPECT_EQ(dialogs.boxes[0].icon, gui::Dialogs::Icon::Error) << "the same kind of box for every refusal";
        EXPECT_EQ(window->trayState(), TrayState::Error);
        EXPECT_FALSE(model.load()->isReady()) << "the next sale waits for the printer again";
    }
}

// The same states on a real X display (label gui-x11), pictured for a person to look at
// in <build>/artifacts/gui-x11/printer-states: the real message boxes of the three
// refusals in the no-printer state, the copy's box while the CHDU does not answer, and
// the tray icon red after the refused sale and green once the retry took the printer
// back, and the notice of a slow stop.
class PrinterStatesPictures : public PrinterStates {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (label gui-x11)";
        PrinterStates::SetUp();
        ASSERT_TRUE(QDir().mkpath(folder));
        gui::Dialogs::set(&boxes);
    }
    void TearDown() override { gui::Dialogs::set(&dialogs); }

    // Runs the step, which shows a box (a question, modal, or a box that only tells,
    // left open); the box is pictured and closed.
    void shootNextBox(const std::function<void()>& step, const QString& name) {
        bool shot = false;
        const auto shoot = [&] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box && !boxes.openBoxes().empty()) box = boxes.openBoxes().back();
            if (!box || shot || !box->isVisible()) return;
            shot = true;
            QTest::qWait(200);
            guitest::savePicture(box->grab(), folder + "/" + name);
            box->reject();
        };
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, shoot);
        poll.start();
        step();
        poll.stop();
        shoot();
        EXPECT_TRUE(shot) << name.toStdString() << ": no box";
    }
    // The tray icon as the tray shows it, with the window's tooltip beside it.
    void shootTrayIcon(const QString& name) {
        auto* icon = window->findChild<QSystemTrayIcon*>(QStringLiteral("trayIcon"));
        ASSERT_NE(icon, nullptr);
        QPixmap picture(360, 48);
        picture.fill(QColor(0x30, 0x30, 0x38));
        QPainter paint(&picture);
        paint.drawPixmap(8, 8, icon->icon().pixmap(32, 32));
        paint.setPen(Qt::white);
        paint.drawText(QRect(52, 0, 300, 48), Qt::AlignVCenter, icon->toolTip());
        paint.end();
        guitest::savePicture(picture, folder + "/" + name);
    }

    const QString folder = QStringLiteral(ORVIK_BINARY_DIR "/artifacts/gui-x11/printer-states");
    gui::QtDialogs boxes{[this]() -> QWidget* { return window.get(); }};
};

TEST_F(PrinterStatesPictures, TheBoxesOfTheNoPrinterStateAndTheTrayBackToGreen) {
    sim.stop();
    shootNextBox([&] { EXPECT_EQ(sell(), "-510"); }, "box-sale-refused-printer-gone.png");
    shootTrayIcon("tray-icon-after-refused-sale.png");
    shootNextBox([&] { run(tray->items().PripojenieZT63001); }, "box-connect-failed.png");
    shootNextBox([&] { run(tray->items().Kopiaposledndoklad1); }, "box-tray-copy-no-printer.png");
    shootNextBox(
        [&] {
            overview.editCopyNum()->setText(QStringLiteral("24013100123"));
            overview.btnPrintCopyClick();
            ASSERT_TRUE(guitest::pumpUntil(qt, [&] { return !overview.deviceBusy(); }, 60000ms));
        },
        "box-overview-copy-no-printer.png");
    shootNextBox([&] { EXPECT_EQ(sell(), "-510"); }, "box-sale-refused-after-failed-connect.png");

    ASSERT_NO_FATAL_FAILURE(printerBack());
    retryClock.waitForSleepers(1);
    retryClock.advance(bll::PrinterRetry::kInterval);
    EXPECT_TRUE(guitest::pumpUntil(
        qt, [&] { return window->trayState() == TrayState::Normal && model.load()->isReady(); }, 60000ms));
    shootTrayIcon("tray-icon-printer-back.png");

    sim.with([](devsim::SimState& st) { st.faults.silence = 3; });
    shootNextBox([&] { run(tray->items().Kopiaposledndoklad1); }, "box-tray-copy-chdu-unanswered.png");
    sim.with([](devsim::SimState& st) { st.faults = devsim::Faults(); });

    // The notice of a stop that takes more than a moment.
    gui::StoppingNotice stopping(0ms);
    ASSERT_TRUE(guitest::pumpUntil(qt, [&] { return stopping.window() != nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(stopping.window()));
    QTest::qWait(150);
    guitest::savePicture(stopping.window()->grab(), folder + "/stopping-notice.png");
}
