// The POS's commands through the real message channel: a model made of fakes on the
// Qt dispatcher, the tray's command handler installed as the program installs it,
// and a client of the same user on the message socket.
#include "GuiFakes.h"

#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "foundation/Files.h"
#include "foundation/Languages.h"
#include "foundation/UserInterface.h"
#include "gui/common/QtMainThread.h"
#include "gui/tray/TrayMenu.h"
#include "intake/IntakeTestSupport.h"
#include "intake/MessageTestClient.h"
#include "model/OrvikModel.h"
#include "model/ScriptedPrinter.h"
#include "support/TempDir.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace orvik::zk7300;
using namespace guitest;
using gui::TrayMenu;
using intaketest::MessageTestClient;
using orvik::zk7300::dal::MessageFrame;

namespace {

// The user interface of the bills: a bill may be held at its start.
class HoldingUi final : public UserInterface {
public:
    HoldingUi() { UiLocator::set(this); }
    ~HoldingUi() override { UiLocator::set(nullptr); }
    void asyncNotify(const std::string&) override {}
    void notify(const std::string&) override {}
    bool ask(const std::string&) override { return false; }
    void error(const FmException& e) override { errors.push_back(e.code()); }
    bool start() override {
        ++starts;
        while (hold) std::this_thread::sleep_for(1ms);
        return true;
    }
    void end() override {}
    std::atomic<bool> hold{false};
    std::atomic<int> starts{0};
    std::vector<int> errors;
};

class TrayChannelTest : public ::testing::Test {
protected:
    TrayChannelTest() {
        setApplicationDirectory(dir.path().string());
        std::ofstream(dir / "none.lang") << "";
        Lang::setLanguage("none");
        ConfigLocator::reset();
        ConfigLocator::get(std::make_shared<FileConfigStorage>((dir / "config.ini").string()));
        ConfigLocator::load();
        ConfigLocator::update([&](AppConfig& c) {
            c.appDelay = 0;
            c.printerType = 1;
            c.paths.debugPath = dir.path().string();
            c.paths.infoPath = dir.path().string();
            c.listenerType = 1;
            c.tcpListener.setPort(0);
        });
        MainThreadLocator::set(&mt);
    }
    ~TrayChannelTest() override {
        tray.reset();
        if (model) model->setWindowCommandHandler({});
        model.reset();
        MainThreadLocator::release(&mt);
        ConfigLocator::reset();
        setApplicationDirectory("");
    }
    // MESSAGES use with the input-file channel: the model stays not ready.
    void messageMode() {
        ConfigLocator::update([&](AppConfig& c) {
            c.messages.use = true;
            c.listenerType = 0;
            c.paths.inputPath = (dir / "blocek.txt").string();
            c.timerListener.fileDelay = 0;
            c.timerListener.interval = 20;
        });
    }
    void make() {
        bll::ModelServices services;
        auto script = printerScript;
        services.createPrinter = [script](const PrinterConfig*, Clock& clock) {
            return std::make_unique<modeltest::ScriptedPrinter>(script, &clock);
        };
        model = std::make_unique<bll::OrvikModel>([](const be::FullInfo&) {}, std::move(services));
        model->createPrinter();
        TrayMenu::Services t;
        t.mainThread = &mt;
        t.model = [this]() -> bll::ModelPort* { return model.get(); };
        t.loading = [] { return false; };
        t.error = [this](const FmException& e) { trayErrors.push_back(e.code()); };
        t.ask = [](const std::string&) { return false; };
        t.printerConnected = [this] { ++connected; };
        t.loadCaption = [this](const std::string&) { ++captions; };
        t.windows.info = [this]() -> QWidget* {
            ++infoOpened;
            return nullptr;
        };
        tray = std::make_unique<TrayMenu>(std::move(t), &menu, nullptr, &window);
        model->setWindowCommandHandler([this](uint32_t c) { return tray->windowCommand(c); });
    }
    std::string socketPath() const { return (dir / "QK7300W").string(); }
    MessageFrame next(MessageTestClient& client) {
        std::optional<MessageFrame> got;
        EXPECT_TRUE(pumpUntil(mt, [&] { return (got = got ? got : client.tryReceive()).has_value(); })) << "no answer";
        return got.value_or(MessageFrame{0xDEAD, -1});
    }
    void registerClient(MessageTestClient& client) {
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(0, 1));
        ASSERT_EQ(next(client), (MessageFrame{0, 0}));
    }
    // The status query's answer marks that everything sent before it was served; the
    // tray's device commands then end on their worker.
    void settle(MessageTestClient& client) {
        ASSERT_TRUE(client.send(0xFF08, 0));
        MessageFrame f = next(client);
        EXPECT_EQ(f.wParam, 0xFF08u);
        ASSERT_TRUE(pumpUntil(mt, [&] { return !tray->deviceCommandRunning(); }));
    }

    testsupport::TempDir dir;
    intaketest::RecordingLog log;
    QtMainThread mt;
    ScriptedDialogs dialogs;
    HoldingUi ui;
    QMenu menu;
    QWidget window;
    std::shared_ptr<modeltest::ScriptedPrinter::Script> printerScript = std::make_shared<modeltest::ScriptedPrinter::Script>();
    std::unique_ptr<bll::OrvikModel> model;
    std::unique_ptr<TrayMenu> tray;
    std::vector<int> trayErrors;
    std::atomic<int> connected{0};  // told on the tray's device worker
    int infoOpened = 0;
    std::atomic<int> captions{0};  // the welcome caption of an offline sending
};

TEST_F(TrayChannelTest, NotReadyOnlyTheConnectRunsTheRestReachesTheModel) {
    messageMode();
    make();
    ASSERT_FALSE(model->isReady());
    MessageTestClient client(socketPath());
    registerClient(client);
    for (uint32_t command : {0xFF01u, 0xFF02u, 0xFF03u, 0xFF04u, 0xFF06u, 0xFF07u}) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(client.send(command, 0));
        EXPECT_EQ(next(client), (MessageFrame{command, 0})) << "answered by the model";
    }
    EXPECT_EQ(infoOpened, 0);
    EXPECT_TRUE(dialogs.boxes.empty());
    ASSERT_TRUE(client.send(0xFF05, 0));
    settle(client);
    EXPECT_EQ(connected.load(), 1) << "the connect runs even when not ready";
    EXPECT_TRUE(trayErrors.empty());
}

TEST_F(TrayChannelTest, ReadyTheTraysCommandsRunAndTheStatusIsStillTheModels) {
    make();
    model->setReady(true);
    ASSERT_TRUE(model->isReady());
    MessageTestClient client(socketPath());
    registerClient(client);
    ASSERT_TRUE(client.send(0xFF07, 0));
    ASSERT_TRUE(client.send(0xFF03, 0));  // the question, answered No by its default
    ASSERT_TRUE(client.send(0xFF06, 0));  // the CHDU information
    settle(client);
    EXPECT_EQ(infoOpened, 1);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Vykonať dennú uzávierku?"));
    // The scripted printer is of the fiscal line: its CHDU report (no document: empty values).
    EXPECT_TRUE(dialogs.boxes[1].text.startsWith(QString::fromUtf8("   *** Stav chráneného datového úložiska ***")));

    // 0xFF03 with the daily item hidden is consumed and does nothing.
    dialogs.boxes.clear();
    tray->items().DSummary->setVisible(false);
    ASSERT_TRUE(client.send(0xFF03, 0));
    settle(client);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(TrayChannelTest, ReadyTheCopyTheIntermediateReportAndTheOfflineSendingAreTheTrays) {
    make();
    model->setReady(true);
    MessageTestClient client(socketPath());
    registerClient(client);
    int intermediate = 0;
    QObject::connect(tray->items().XSummary, &QAction::triggered, [&] { ++intermediate; });
    // Each is consumed by the tray: the model answers none of them (the status query
    // after them is the first answer).
    ASSERT_TRUE(client.send(0xFF01, 0));
    ASSERT_TRUE(client.send(0xFF02, 0));
    ASSERT_TRUE(client.send(0xFF04, 0));
    settle(client);
    EXPECT_EQ(printerScript->copies.load(), 1) << "0xFF01 printed the copy of the last receipt";
    EXPECT_EQ(intermediate, 1) << "0xFF02 ran the intermediate report's item";
    // Nothing stored offline: the sending asked and started nothing.
    tray->joinWorkers();
    EXPECT_EQ(captions.load(), 0);

    // With the intermediate item hidden, 0xFF02 is consumed and does nothing.
    tray->items().XSummary->setVisible(false);
    ASSERT_TRUE(client.send(0xFF02, 0));
    settle(client);
    EXPECT_EQ(intermediate, 1);
}

TEST_F(TrayChannelTest, ConnectDuringABillIsRefusedAsBusy) {
    messageMode();
    make();
    auto* before = model->currentPrinter();
    ui.hold = true;
    std::ofstream((dir / "blocek.txt")) << "\x1b" "b text \x1b" "e";
    MessageTestClient client(socketPath());
    registerClient(client);
    ASSERT_TRUE(client.send(1, 0));
    ASSERT_TRUE(pumpUntil(mt, [&] { return ui.starts == 1; }));
    ASSERT_TRUE(client.send(0xFF05, 0));
    EXPECT_EQ(next(client), (MessageFrame{0xFF05, 0}));
    ASSERT_TRUE(pumpUntil(mt, [&] { return !tray->deviceCommandRunning(); }));
    EXPECT_EQ(connected.load(), 0) << "the tray's connect did not run under the bill";
    EXPECT_TRUE(log.contains(-510, "Printer is busy"));
    EXPECT_EQ(model->currentPrinter(), before);
    ui.hold = false;
    ASSERT_TRUE(pumpUntil(mt, [&] { return !model->isProcessing(); }));
}

}  // namespace
